#!/usr/bin/env bash
# Shared set-up of ./run and ./test: installs the Debian packages the build needs.
set -euo pipefail

HAVERLOO_PACKAGES=(build-essential cmake pkg-config git libsqlite3-dev sqlite3 nlohmann-json3-dev
  libssl-dev libpq-dev postgresql libicu-dev libboost-dev
  libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-ttf-dev libsdl2-image-dev libsdl2-mixer-dev fontconfig libfontconfig-dev fonts-dejavu-core
  clang-format clang-tidy clang libclang-rt-14-dev
  xvfb xdotool python3)

# The web build (tools/web/build.sh) and its browser test.
HAVERLOO_WEB_BUILD_PACKAGES=(emscripten dpkg-dev brotli libsdl2-dev libsdl2-image-dev)
HAVERLOO_WEB_TEST_PACKAGES=(chromium)

haverloo_missing_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  echo "${missing[@]:-}"
}

haverloo_install() {
  local missing
  missing=$(haverloo_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2 || true
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >&2
  else
    echo "Some packages are missing. Run this once as root, then try again:" >&2
    echo "  apt-get install -y --no-install-recommends $missing" >&2
    exit 1
  fi
}

haverloo_jobs() { nproc 2>/dev/null || echo 2; }
