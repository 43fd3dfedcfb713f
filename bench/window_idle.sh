#!/usr/bin/env bash
# The window on a real X server without a GPU (Xvfb; SDL draws through Mesa's software OpenGL, as on
# many laptops and virtual machines): the farm left idle in winter, and the farm while the pig is
# tapped ten times a second. Prints the idle farm's share of one core and the longest gap between
# frames while tapping (less the time the game's loop stood ready while other work had the cores, and
# on the wall clock), with the targets they are held to.
#   bench/window_idle.sh [BUILD_DIR] [WIDTHxHEIGHT] [SECONDS]
# Needs xvfb and xdotool (Debian packages). Exits non-zero when a figure misses its target.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
size=${2:-720x1280}
seconds=${3:-20}
game=$build/src/app/haverloo
sim=$build/haverloo-sim
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "window_idle: $tool is missing (apt-get install xvfb xdotool)" >&2; exit 2; }
done
[ -x "$game" ] && [ -x "$sim" ] || { echo "window_idle: build $game and $sim first" >&2; exit 2; }
width=${size%x*}
height=${size#*x}

work=$(mktemp -d)
xvfb=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=""
for n in $(seq 140 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  display=":$n"
  break
done
[ -n "$display" ] || { echo "window_idle: no free X display" >&2; exit 2; }
Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# A farm past the tutorial, in December. Each run opens a copy of it at the same time: a run on a
# folder that an earlier run played on would find its clock turned back, which the game punishes
# with the block screen.
"$sim" --data-dir "$work/played" --backend local --now "2026-12-24 12:00:00" --screen 1 >/dev/null <<'SCRIPT'
set lvl int 5
set language string en
set pigs float 150000
set moneyTime float 37
set isWinter string true
frames 2
quit
SCRIPT

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
start_game() {  # stats-file
  rm -rf "$work/data"
  cp -a "$work/played" "$work/data"
  DISPLAY=$display SDL_AUDIODRIVER=dummy "$game" --data-dir "$work/data" --now "2026-12-24 12:00:10" \
    --screen 1 --size "$size" --frame-stats "$1" >"$work/game.log" 2>&1 &
  pid=$!
  sleep 5  # the start-up: the loading overlay goes, the art is read
}
stop_game() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# The idle farm.
start_game "$work/idle.txt"
before=$(cpu_ticks "$pid")
t0=$(date +%s.%N)
sleep "$seconds"
after=$(cpu_ticks "$pid")
t1=$(date +%s.%N)
stop_game
idle=$(awk -v a="$after" -v b="$before" -v t0="$t0" -v t1="$t1" -v hz="$ticks" \
  'BEGIN { printf "%.1f", 100 * (a - b) / hz / (t1 - t0) }')

# Tapping the pig (the middle of the canvas's pig) ten times a second.
start_game "$work/tap.txt"
px=$((width / 2))
py=$((height * 890 / 1920))
DISPLAY=$display xdotool mousemove "$px" "$py"
taps=$((seconds * 10))
for _ in $(seq "$taps"); do
  DISPLAY=$display xdotool click 1
  sleep 0.1
done
stop_game
gap=$(awk '/^longest_gap_ms/ {print $2}' "$work/tap.txt")
own=$(awk '/^longest_gap_less_core_waits_ms/ {print $2}' "$work/tap.txt")
drawn=$(awk '/drawn/ {print $2}' "$work/idle.txt")
frames=$(awk '/^frames/ {print $2}' "$work/idle.txt")

echo "window idle farm in winter at $size, Xvfb, software OpenGL"
echo "  idle CPU:                   $idle % of one core (target at most 15 % at 720x1280)"
echo "  idle frames drawn:          $drawn of $frames"
echo "  longest frame gap tapping:  $own ms less waits for a core, $gap ms on the wall clock (target at most 34 ms, less waits)"
ok=1
if [ "$size" = "720x1280" ]; then
  awk -v v="$idle" 'BEGIN { exit !(v > 15) }' && ok=0
fi
# The machine may be shared: what the game holds to is its own, the time its loop stood ready
# without a core left out (the wall clock's figure is printed beside it).
[ "${own:-999}" -gt 34 ] && ok=0
[ "$ok" = 1 ] || { echo "window_idle: a figure misses its target" >&2; exit 1; }
