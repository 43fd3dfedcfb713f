#!/usr/bin/env bash
# Builds the game for the browser into build/web/dist: the libraries (tools/web/deps.sh, cached), the
# game with emcmake, the home-screen icons, then the served layout (tools/web/package.py).
#   tools/web/build.sh [OUT]      OUT defaults to build/web/dist
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source tools/setup.sh
haverloo_install "${HAVERLOO_WEB_BUILD_PACKAGES[@]}"
out=${1:-build/web/dist}
jobs=$(haverloo_jobs)
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

prefix=$(tools/web/deps.sh)
emcmake cmake -S web -B build/web/game -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_ROOT_PATH="$prefix" >/dev/null
cmake --build build/web/game -j"$jobs" >&2

# The icons: the pig of the game's art, drawn by the desktop's SDL_image.
mkdir -p build/web/icons
# shellcheck disable=SC2046
c++ -O1 -o build/web/svg_png tools/web/svg_png.cpp $(pkg-config --cflags --libs sdl2 SDL2_image)
for size in 192 512; do build/web/svg_png assets/art/pig.svg "build/web/icons/icon-$size.png" "$size"; done

python3 tools/web/package.py --build build/web/game --shell web/shell --icons build/web/icons --out "$out" >&2
