#!/usr/bin/env bash
# Starts the app as a user would (offscreen here), then ends it with SIGTERM and with SIGINT:
# both must end the process at once with status 0.
set -uo pipefail
app=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_RUNTIME_DIR="$home/runtime"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
failed=0
for sig in TERM INT; do
    "$app" &
    pid=$!
    # Give start-up time to install its handlers; the app writes nothing to tell us.
    sleep 3
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the app ended before SIG$sig"
        failed=1
        continue
    fi
    kill -s "$sig" "$pid"
    wait "$pid"
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "SIG$sig: exit status $status, expected 0"
        failed=1
    else
        echo "SIG$sig: exit status 0"
    fi
done
exit $failed
