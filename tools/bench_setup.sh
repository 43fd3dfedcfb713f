#!/usr/bin/env bash
# Set-up of bench/run: the packages its measurements use, then the Release build of every program.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh
haverloo_install "${HAVERLOO_PACKAGES[@]}" valgrind python3
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(haverloo_jobs)" >&2
