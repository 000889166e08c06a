#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a gnome-keyring daemon whose login
# keyring is unlocked, so that it talks to a real Secret Service and never to the user's.
set -euo pipefail
if [ -z "${VOK_IN_KEYRING_SESSION:-}" ]; then
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
    export XDG_RUNTIME_DIR="$home/run"
    mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    VOK_IN_KEYRING_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
# Inside the session: the daemon creates the login keyring with this password and leaves it
# unlocked (an empty password would make it ask for one through a prompt). It ends with the
# session's bus.
printf 'vok-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
