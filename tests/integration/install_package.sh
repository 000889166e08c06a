#!/usr/bin/env bash
# The installed tree and the Debian package: `cmake --install` into a temporary prefix gives
# valid desktop and AppStream files, the icons, and executables that find their library through
# their run path; the package made by CPack, unpacked with dpkg -x into a temporary root, runs:
# `vok --help` exits 0, and the window starts (offscreen) and ends with status 0 on SIGTERM.
set -uo pipefail
build=$1
tmp=$(mktemp -d)
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
unset LD_LIBRARY_PATH
source "$(dirname "$0")/script_support.sh"
# check_tree ROOT PREFIX: the installed files under ROOT/PREFIX.
check_tree() {
    local dir=$1$2
    desktop-file-validate "$dir/share/applications/dev.trenno.vok.desktop" ||
        fail "desktop-file-validate"
    appstreamcli validate --no-net "$dir/share/metainfo/dev.trenno.vok.metainfo.xml" ||
        fail "appstreamcli validate"
    [ -f "$dir/share/icons/hicolor/scalable/apps/dev.trenno.vok.svg" ] || fail "no SVG icon"
    for size in 16 22 24 32 48 64 128 256 512; do
        local png="$dir/share/icons/hicolor/${size}x${size}/apps/dev.trenno.vok.png"
        [ -s "$png" ] || fail "no ${size}x${size} icon"
    done
    "$dir/bin/vok" --help >/dev/null || fail "$dir/bin/vok --help"
    "$dir/bin/vok-host" help >/dev/null || fail "$dir/bin/vok-host help"
    [ -f "$dir/lib/systemd/system/vok-host.service" ] || fail "no vok-host.service"
    [ -f "$dir/lib/systemd/system/vok-host.socket" ] || fail "no vok-host.socket"
    [ -f "$dir/lib/sysusers.d/vok-host.conf" ] || fail "no sysusers entry for vok-host"
    [ -f "$dir/share/vok-host/vok-host.conf" ] || fail "no nginx site for vok-host"
    [ -f "$dir/share/vok-host/vok-host-api.conf" ] || fail "no nginx site for vok-host's API"
    [ -f "$dir/share/vok-host/Caddyfile" ] || fail "no Caddy site for vok-host"
    [ -f "$dir/share/vok-host/vok-host.cfg" ] || fail "no haproxy configuration for vok-host"
    # The window: a home, a runtime folder and a session of its own.
    local home="$tmp/home$RANDOM"
    mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
        DBUS_SESSION_BUS_ADDRESS= "$dir/bin/vantre-vok" 2>"$home/app.log" &
    app_pid=$!
    # It listens for later starts once it handles SIGTERM.
    if ! wait_for 30 test -S "$home/runtime/dev.trenno.vok.socket"; then
        fail "$dir/bin/vantre-vok did not start: $(cat "$home/app.log")"
        return
    fi
    kill -TERM "$app_pid"
    wait "$app_pid"
    local status=$?
    app_pid=
    [ "$status" -eq 0 ] || fail "$dir/bin/vantre-vok: SIGTERM gave status $status"
}

echo "cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null || fail "cmake --install"
check_tree "$tmp/prefix" ""

echo "The Debian package"
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1) ||
    { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/package/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "no package"
else
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # Computed from the binaries: the Qt and library packages they link.
    for package in libqt6core6 libqt6widgets6 libqt6network6 libc6; do
        grep -q "$package" <<<"$depends" || fail "Depends lacks $package"
    done
    dpkg -x "$deb" "$tmp/root" || fail "dpkg -x"
    check_tree "$tmp/root" /usr
fi

[ "$failed" -eq 0 ] && echo "install and package: all passed"
exit $failed
