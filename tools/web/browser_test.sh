#!/usr/bin/env bash
# The web build end to end in real Chromium: serves DIST (default build/web/dist, made by
# tools/web/build.sh) from a throwaway haverloo-server on 127.0.0.1 with a fresh database, and plays it
# with tests/web/browser_test.js (playwright-core from npm, driving Debian's chromium).
#   tools/web/browser_test.sh SERVER [DIST]
#   HAVERLOO_WEB_SCREENSHOT=FILE   also saves the farm as the phone shows it
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source tools/setup.sh
haverloo_install "${HAVERLOO_WEB_TEST_PACKAGES[@]}"
command -v npm >/dev/null || haverloo_install nodejs npm
server=$1
dist=${2:-build/web/dist}

# playwright-core only: it drives the machine's browser and downloads none.
playwright_version=1.66.1
npm_dir=${HAVERLOO_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/haverloo-web}/npm-$playwright_version
if [ ! -f "$npm_dir/node_modules/playwright-core/package.json" ]; then
  mkdir -p "$npm_dir"
  npm install --prefix "$npm_dir" --no-save --no-audit --no-fund --silent "playwright-core@$playwright_version" >&2
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
"$server" --listen 127.0.0.1:0 --database "sqlite:$work/server.sqlite3" --session-key-file "$work/session.key" \
  --web "$dist" >"$work/out" 2>"$work/err" &
pid=$!
url=
for _ in $(seq 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/out" || true)
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "browser test: the server did not start:" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "browser test: the game served at $url" >&2
NODE_PATH="$npm_dir/node_modules" HAVERLOO_WEB_URL=$url HAVERLOO_SERVER=$server \
  HAVERLOO_DATABASE="sqlite:$work/server.sqlite3" node --test --test-reporter=tap tests/web/browser_test.js
