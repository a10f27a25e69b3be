#!/usr/bin/env bash
# The whole sample game in the window, on a display of its own (the test runs this under
# xvfb-run): a click at the notice panel's OK button reaches the panel's script and the game
# runs to its end with status 0; a second run hides and shows the window (pause, resume in
# the game's scripts) and quits from the window's close button with status 0; a screenshot run
# ends once its picture is written, unless --keep-running.
# Usage: window-sample.sh BUILD-DIR
set -euo pipefail
build=$1
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
server_pid=""
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; echo "--- host output" >&2; cat "$work/out" >&2 || true; exit 1; }
# Waits up to $2 seconds for the text $1 in the host's output.
wait_for() {
  for _ in $(seq 1 $(( $2 * 10 ))); do grep -qF -- "$1" "$work/out" && return 0; sleep 0.1; done
  fail "no '$1' within $2 s"
}

"$build/brimble-pack" sample/game --config sample/brimble.json --content "$work/content" --server "$work/server" >/dev/null
"$build/brimble-devserver" --root "$work/server" --config sample/brimble.json --port 0 \
  --port-file "$work/port" --domain gate.brimble.test --domain res.brimble.test 2> "$work/devserver.log" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { cat "$work/devserver.log" >&2; fail "the development server did not start"; }
sed "s/\"DPlusAddress\": *\"[^\"]*\"/\"DPlusAddress\": \"127.0.0.1:$(cat "$work/port")\"/" sample/brimble.json > "$work/brimble.json"

# start_host [OPTION...]: the host in the window, in the background.
start_host() {
  : > "$work/out"
  "$build/brimble" --window --verbose --config "$work/brimble.json" --data-root "$work/data" --content "$work/content" \
    --auto-confirm 3 --max-seconds 150 "$@" < /dev/null > "$work/out" 2>&1 &
  host_pid=$!
}
# Waits at most $1 seconds for the host to end and puts its exit status in $status.
wait_host() {
  for _ in $(seq 1 $(( $1 * 10 ))); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$host_pid" 2>/dev/null && echo "the host did not end within $1 s" >&2
  status=0
  wait "$host_pid" || status=$?
  host_pid=""
}

echo "== a window that cannot open: a clear error and status 4, before anything runs"
sed 's/^{/{"Window": {"FontFile": "\/no\/such\/font.ttf"},/' "$work/brimble.json" > "$work/nofont.json"
status=0
"$build/brimble" --window --verbose --config "$work/nofont.json" --data-root "$work/data0" --content "$work/content" \
  < /dev/null > "$work/out" 2>&1 || status=$?
[ "$status" = 4 ] || fail "a missing font ended with status $status"
grep -qF "brimble: --window: the font file '/no/such/font.ttf' does not exist" "$work/out" || fail "no clear error for the font"
grep -qF "Main: the scripts are running" "$work/out" && fail "the scripts ran without a window"

echo "== run 1: click OK on the notice panel, the game runs to its end"
start_host
wait_for "NoticePanel is open" 120
window=$(xdotool search --sync --name '^Brimble$' | head -1)
xdotool mousemove --window "$window" 640 510 click 1
wait_for "Ok clicked on NoticePanel" 10
wait_host 120
[ "$status" = 0 ] || fail "run 1 ended with status $status"
grep -qE "Game: ([0-9]+) of \1 steps worked" "$work/out" || fail "run 1: not every step of the game worked"

echo "== run 2: hide and show the window, then its close button (the logo was seen in run 1)"
start_host --skip-logo
wait_for "NoticePanel is open" 120
window=$(xdotool search --sync --name '^Brimble$' | head -1)
xdotool windowunmap --sync "$window"
wait_for "Game: paused" 10
xdotool windowmap --sync "$window"
wait_for "Game: resumed" 10
"$build/brimble-test-xclose" "$window"
wait_host 30
[ "$status" = 0 ] || fail "run 2 ended with status $status"
grep -qF "window: the close button quits" "$work/out" || fail "run 2 did not quit from the close button"
grep -qF "Game: the application quits" "$work/out" || fail "run 2: the scripts were not told of the quit"
grep -qE "Game: [0-9]+ of [0-9]+ steps worked" "$work/out" && fail "run 2 ran to its end before the close button"
echo "== --screenshot: the run ends with status 0 once the picture is written; --keep-running goes on"
status=0
"$build/brimble" --config "$work/brimble.json" --data-root "$work/data" --content "$work/content" --skip-logo \
  --screenshot "$work/shot.png" --screenshot-frame 30 --max-seconds 60 < /dev/null > "$work/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "a screenshot run ended with status $status"
[ -s "$work/shot.png" ] || fail "no picture"
rm -f "$work/shot.png"
status=0
"$build/brimble" --config "$work/brimble.json" --data-root "$work/data" --content "$work/content" --skip-logo \
  --screenshot "$work/shot.png" --screenshot-frame 30 --keep-running --max-seconds 3 < /dev/null > "$work/out" 2>&1 || status=$?
[ "$status" = 3 ] || fail "a screenshot run with --keep-running ended with status $status, not at --max-seconds"
[ -s "$work/shot.png" ] || fail "no picture with --keep-running"
echo "== passed"
