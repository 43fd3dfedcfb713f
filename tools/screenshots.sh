#!/usr/bin/env bash
# Renders the reference screenshots in docs/screens/ from games played by the driver.
# Run after a build: tools/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
sim=$build/haverloo-sim
game=$build/src/app/haverloo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# A farm at level 5 that has bought a few upgrades of each shop.
prepare() {  # folder language now
  "$sim" --data-dir "$1" --backend local --now "$3" --screen 1 >/dev/null <<SCRIPT
set lvl int 5
set language string $2
set pigs float 1500000
set moneyPigs float 42
set isWinter string false
frames 2
tap ToClickButton
frames 2
tap UpClick1Button
tap UpClick1Button
tap UpClick1Button
tap UpClick2Button
tap UpClick3Button
frames 2
tap ToMenuButton
frames 2
tap ToTimeButton
frames 2
tap UpTime1Button
tap UpTime1Button
tap UpTime2Button
frames 2
tap ToMenuButton
frames 2
quit
SCRIPT
}

shot() {  # folder screen file now
  "$game" --data-dir "$1" --screen "$2" --now "$4" --screenshot "$3" --after 1.5 2>/dev/null
}

prepare "$work/en" en "2026-06-01 12:00:00"
shot "$work/en" 1 docs/screens/farm_en.png "2026-06-01 12:00:02"
shot "$work/en" 3 docs/screens/click_shop_en.png "2026-06-01 12:00:02"
prepare "$work/ua" ua "2026-06-01 12:00:00"
shot "$work/ua" 2 docs/screens/time_shop_ua.png "2026-06-01 12:00:02"
prepare "$work/ru" ru "2026-12-23 12:00:00"
"$sim" --data-dir "$work/ru" --now "2026-12-23 12:00:01" >/dev/null <<'SCRIPT'
set isWinter string true
quit
SCRIPT
shot "$work/ru" 1 docs/screens/farm_winter_ru.png "2026-12-23 12:00:02"
echo "screenshots written to docs/screens/"
