#!/usr/bin/env bash
# scripts/demo --check with the executables of a build folder, its data and project in a
# temporary folder and on free ports: the newcomer's one command still ends with a live site.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ports=$(/usr/bin/python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
VOK_DEMO_BUILT=$build VOK_DEMO_DATA=$tmp/data VOK_DEMO_PROJECT=$tmp/site VOK_DEMO_PORTS=$ports \
    HOME=$tmp "$(dirname "$0")/../../scripts/demo" --check
