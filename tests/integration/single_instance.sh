#!/usr/bin/env bash
# One window per user, with the real executable: a second start hands over to the running
# instance and exits 0; a start beside a hung instance says so and exits 1; two starts at once
# leave one; the socket and lock that a killed instance left behind do not block the next start.
# Every start has its own HOME and runtime folder, so this runs beside other tests and never
# meets the user's own instance.
set -uo pipefail
app=$1
home=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -m 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime"
export QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
socket="$XDG_RUNTIME_DIR/dev.trenno.vok.socket"
lock="$XDG_RUNTIME_DIR/dev.trenno.vok.lock"
source "$(dirname "$0")/script_support.sh"
running() { kill -0 "$1" 2>/dev/null; }
# second_start LOG: a start that must hand over and exit 0 within 20 seconds.
second_start() {
    timeout 20 "$app" 2>"$1"
    local status=$?
    [ "$status" -eq 0 ] || fail "a second start ended with status $status: $(cat "$1")"
}
stop() { # stop PID: SIGTERM must end it with status 0
    kill -TERM "$1"
    wait "$1"
    local status=$?
    [ "$status" -eq 0 ] || fail "SIGTERM: status $status"
}

echo "A second start hands over to the running instance"
"$app" 2>"$home/first.log" &
first=$!
pids+=("$first")
wait_for 30 test -S "$socket" || fail "the first instance does not listen"
second_start "$home/second.log"
running "$first" || fail "the first instance ended"
wait_for 10 grep -q "bringing its window to the front" "$home/first.log" ||
    fail "the first instance was not asked to show its window"

echo "A second start with a folder hands the folder over to the running instance"
mkdir -p "$home/handed-over"
echo '{"name": "handed-over"}' >"$home/handed-over/package.json"
timeout 20 "$app" "$home/handed-over" 2>"$home/second-folder.log" ||
    fail "a second start with a folder failed: $(cat "$home/second-folder.log")"
wait_for 10 grep -q "$home/handed-over" "$XDG_CONFIG_HOME/dev.trenno/vok.ini" ||
    fail "the running instance did not list the folder handed over"

echo "An instance that hangs is not joined by a second one"
kill -STOP "$first"
timeout 30 "$app" 2>"$home/hung.log"
status=$?
kill -CONT "$first"
[ "$status" -eq 1 ] || fail "a start beside a hung instance ended with status $status"
grep -q "already running (process $first) but does not answer" "$home/hung.log" ||
    fail "a start beside a hung instance did not say why: $(cat "$home/hung.log")"

echo "A killed instance leaves its socket and lock; the next start takes them over"
kill -KILL "$first"
wait "$first" 2>/dev/null
[ -S "$socket" ] && [ -e "$lock" ] || fail "the killed instance left no socket and lock to test with"
"$app" 2>"$home/third.log" &
third=$!
pids+=("$third")
# The old socket file is still there, so the lock tells when the new instance has taken over.
wait_for 30 bash -c "head -n1 '$lock' 2>/dev/null | grep -qx $third" ||
    fail "the start after the killed one did not take the lock"
second_start "$home/fourth.log"
running "$third" || fail "the start after the killed one ended: $(cat "$home/third.log")"
wait_for 10 grep -q "bringing its window to the front" "$home/third.log" ||
    fail "the start after the killed one does not listen"
grep -q "does not answer" "$home/third.log" && fail "the stale socket delayed the start"
stop "$third"

echo "Two starts at once leave one instance"
"$app" 2>"$home/a.log" &
a=$!
"$app" 2>"$home/b.log" &
b=$!
pids+=("$a" "$b")
wait_for 30 bash -c "! kill -0 $a 2>/dev/null || ! kill -0 $b 2>/dev/null" ||
    fail "both simultaneous starts kept running"
if running "$a"; then survivor=$a ended=$b; else survivor=$b ended=$a; fi
wait "$ended"
status=$?
[ "$status" -eq 0 ] || fail "the start that handed over ended with status $status"
running "$survivor" || fail "no instance is left"
stop "$survivor"

[ "$failed" -eq 0 ] && echo "single instance: all passed"
exit $failed
