#!/usr/bin/env bash
# The load generator against a real server that is killed (-9) and started again under it: every save
# the generator logged as acknowledged must be in the database afterwards, and the check of the log must
# catch a save that is missing, a record that was damaged and a board that does not hold together.
#   tests/bench/load_smoke.sh SERVER LOAD
set -euo pipefail
server=$1
load=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/hv-load-smoke.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -9 "$server_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "load smoke: $*" >&2
  exit 1
}

# Starts the server on $1 (0: any free port) and sets $port and $server_pid.
start_server() {
  "$server" --listen "127.0.0.1:$1" --database "sqlite:$dir/db.sqlite3" --session-key-file "$dir/key" \
    --trusted-proxies 127.0.0.1 >"$dir/out" 2>>"$dir/err" &
  server_pid=$!
  for _ in $(seq 1 200); do
    grep -q "listening on" "$dir/out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q "listening on" "$dir/out" || fail "the server did not start: $(cat "$dir/err")"
  port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$dir/out")
}

start_server 0
"$load" --port "$port" --players 40 --pace 0.1 --warmup 0.5 --seconds 4 --threads 2 --log "$dir/acks" \
  >"$dir/report" 2>"$dir/load.err" &
load_pid=$!
# The kill comes once saves are being acknowledged, however slowly the machine runs.
for _ in $(seq 1 200); do
  [ -s "$dir/acks" ] && break
  sleep 0.05
done
sleep 0.3
acked_before=$(wc -l <"$dir/acks")
kill -9 "$server_pid"
{ wait "$server_pid"; } 2>/dev/null || true
start_server "$port"
wait "$load_pid" || fail "the generator failed: $(cat "$dir/load.err")"
kill "$server_pid"
wait "$server_pid" || true
server_pid=

acked=$(wc -l <"$dir/acks")
[ "$acked_before" -gt 0 ] || fail "nothing was acknowledged before the kill"
[ "$acked" -gt "$acked_before" ] || fail "nothing was acknowledged after the restart"
grep -q '"saves_per_s"' "$dir/report" || fail "no report: $(cat "$dir/report")"

"$load" verify --log "$dir/acks" --database "sqlite:$dir/db.sqlite3" >"$dir/verify" 2>&1 ||
  fail "acknowledged saves were lost: $(cat "$dir/verify")"

# A save acknowledged later than anything stored must count as lost.
read -r player custom level stamp acked_at < <(tail -n 1 "$dir/acks")
cp "$dir/acks" "$dir/acks.more"
echo "$player $custom $level $((stamp + 1000000000)) $acked_at" >>"$dir/acks.more"
if "$load" verify --log "$dir/acks.more" --database "sqlite:$dir/db.sqlite3" >"$dir/verify" 2>&1; then
  fail "a lost save went unnoticed"
fi
grep -q '"lost":1' "$dir/verify" || fail "the lost save was not counted: $(cat "$dir/verify")"

# A record changed behind the server's back is damage, not a save.
sqlite3 "$dir/db.sqlite3" "UPDATE player_data SET value = value || 'x' WHERE player_id = '$player'"
if "$load" verify --log "$dir/acks" --database "sqlite:$dir/db.sqlite3" >"$dir/verify" 2>&1; then
  fail "a damaged record went unnoticed"
fi
grep -q '"damaged":1' "$dir/verify" || fail "the damaged record was not counted: $(cat "$dir/verify")"

# A level on the board above the player's stored record is a board that does not hold together.
other=$(sqlite3 "$dir/db.sqlite3" "SELECT player_id FROM statistics WHERE player_id <> '$player' LIMIT 1")
[ -n "$other" ] || fail "no other player stands on the board"
sqlite3 "$dir/db.sqlite3" "UPDATE statistics SET value = 1000000 WHERE player_id = '$other'"
"$load" verify --log "$dir/acks" --database "sqlite:$dir/db.sqlite3" >"$dir/verify" 2>&1 || true
grep -q '"bad_board":1' "$dir/verify" || fail "the board above the record was not counted: $(cat "$dir/verify")"
# A server named by --server-pid that ends while the players log in ends the run with an error, instead
# of players reconnecting to nothing until the time limits run out.
start_server 0
"$load" --port "$port" --server-pid "$server_pid" --players 500 --connect-rate 20 --warmup 0 --seconds 600 \
  --threads 1 >"$dir/report" 2>"$dir/load.err" &
load_pid=$!
sleep 0.5
kill -9 "$server_pid"
{ wait "$server_pid"; } 2>/dev/null || true
server_pid=
for _ in $(seq 1 400); do
  kill -0 "$load_pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$load_pid" 2>/dev/null; then
  kill "$load_pid"
  fail "the generator went on after its server ended"
fi
status=0
wait "$load_pid" || status=$?
[ "$status" -eq 3 ] || fail "the generator ended with $status, not 3, after its server ended"
grep -q "server process ended" "$dir/load.err" || fail "no word of the server's end: $(cat "$dir/load.err")"

echo "load smoke: $acked acknowledged saves, none lost across a kill -9"
