#!/usr/bin/env bash
# Set-up of bench/run: the packages its measurements use, then the Release build of every program.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh
# nginx-light is the HTTP reference of the server figures; pgbench (postgresql-client) the database's.
haverloo_install "${HAVERLOO_PACKAGES[@]}" valgrind python3 nginx-light postgresql-client
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(haverloo_jobs)" >&2
