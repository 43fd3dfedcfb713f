#!/usr/bin/env bash
# The abusers of bench/abuse, one round each, against a real server while the load generator plays
# beside them: every abusive request must get its refusal and change nothing, and the players' saves
# must all be kept. Timing is bench/run --faults's: here only the statuses and the data count.
#   tests/bench/abuse_smoke.sh SERVER LOAD ABUSE
set -euo pipefail
server=$1
load=$2
abuse=$3
dir=$(mktemp -d "${TMPDIR:-/tmp}/hv-abuse-smoke.XXXXXX")
server_pid=
load_pid=
cleanup() {
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -9 "$server_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "abuse smoke: $*" >&2
  exit 1
}

"$server" --listen 127.0.0.1:0 --database "sqlite:$dir/db.sqlite3" --session-key-file "$dir/key" \
  --trusted-proxies 127.0.0.1 --max-connections-per-address 20 --request-timeout 1 \
  >"$dir/out" 2>>"$dir/err" &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q "listening on" "$dir/out" 2>/dev/null && break
  sleep 0.05
done
grep -q "listening on" "$dir/out" || fail "the server did not start: $(cat "$dir/err")"
port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$dir/out")

"$load" --port "$port" --players 40 --pace 0.2 --warmup 0.5 --seconds 6 --threads 1 --log "$dir/acks" \
  >"$dir/report" 2>"$dir/load.err" &
load_pid=$!
for _ in $(seq 1 200); do
  [ -s "$dir/acks" ] && break
  sleep 0.05
done
if ! "$abuse" --port "$port" --key-file "$dir/key" --slowloris 50 --cap 20 --request-timeout 1 \
  >"$dir/abuse" 2>&1; then
  fail "an abusive request was not refused as it should be, or changed something: $(cat "$dir/abuse")"
fi
wait "$load_pid" || fail "the generator failed: $(cat "$dir/load.err")"
load_pid=
kill "$server_pid"
wait "$server_pid" || fail "the server did not stop cleanly: $(cat "$dir/err")"
server_pid=

grep -q '"saves_per_s"' "$dir/report" || fail "no report from the generator: $(cat "$dir/report")"
python3 - "$dir/report" "$dir/abuse" <<'PY' || fail "$(cat "$dir/report") $(cat "$dir/abuse")"
import json, sys
load = json.load(open(sys.argv[1]))
abuse = json.load(open(sys.argv[2]))
assert load["saves"] > 0, "the players saved nothing"
bad = {k: v for k, v in load["errors"].items() if k not in ("closed",)}
assert not bad, "the players were refused: %s" % bad
assert abuse["victim_unchanged"], "the victim changed"
assert abuse["slowloris"]["refused_at_once"] > 0 and abuse["slowloris"]["cut_off"] > 0, abuse["slowloris"]
PY
"$load" verify --log "$dir/acks" --database "sqlite:$dir/db.sqlite3" >"$dir/verify" 2>&1 ||
  fail "acknowledged saves were lost: $(cat "$dir/verify")"
echo "abuse smoke: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["requests"])' "$dir/abuse") abusive requests refused, nothing changed"
