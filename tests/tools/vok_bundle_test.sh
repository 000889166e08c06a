#!/usr/bin/env bash
# `vok bundle` on small fixtures whose bundle hashes were worked out by hand from the bundle
# format (CBOR bytes written out with printf and hashed with b3sum).
# Usage: vok_bundle_test.sh path/to/vok
set -euo pipefail

tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

check() { # check <name> <expected> <actual>
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    fi
}

# One file in the configured launch directory: {1: {"index.html": {2: BLAKE3("hello\n")}}}.
mkdir -p "$work/one/public"
printf '{}' >"$work/one/package.json"
printf 'hello\n' >"$work/one/public/index.html"
check "one file" "14beb7d4337f29e22b8bb09cf3b96500b9e1b0b7df7bd727377964c32cacf9a3
1
6" "$("$tool" bundle "$work/one" --directory public)"
check "absolute directory" "14beb7d4337f29e22b8bb09cf3b96500b9e1b0b7df7bd727377964c32cacf9a3
1
6" "$("$tool" bundle /nonexistent --directory "$work/one/public")"

# Two files with equal content: one part. The hash depends on the order the file system lists
# the two names in (ls -U keeps that order).
mkdir -p "$work/two"
printf 'same\n' >"$work/two/one.txt"
printf 'same\n' >"$work/two/two.txt"
if [ "$(ls -U "$work/two" | head -n 1)" == one.txt ]; then
    hash=122e34a7ab0cf82630899b1c8920f679090d94c013f2925b9bb92fe3efb83faf
else
    hash=66ba1236d119d8c7208e01e8b9911a191209bb13c92e3d81f13817609dc360a4
fi
check "equal contents" "$hash
1
5" "$("$tool" bundle "$work/two")"

# An empty folder: {1: {}}, the bytes a1 01 a0.
mkdir -p "$work/empty"
check "empty folder" "e4bc40084756125e048ad0fb2b270e44d3d59ac55628111bfb8ed765448c1a21
0
0" "$("$tool" bundle "$work/empty")"

# A configured directory that does not exist: status 1 and the launch's message.
set +e
output=$("$tool" bundle "$work/one" --directory dist 2>&1)
status=$?
set -e
check "missing directory status" 1 "$status"
check "missing directory message" 'vok: Configured launch directory "dist" does not exist. Please build your project or update vok.directory in package.json.' "$output"

# Wrong usage: status 2, one line on standard error.
set +e
output=$("$tool" bundle 2>&1 >/dev/null)
status=$?
set -e
check "usage status" 2 "$status"
check "usage message" "vok: bundle takes one project folder" "$output"
set +e
"$tool" bundle "$work/one" "$work/two" >/dev/null 2>&1
status=$?
set -e
check "two folders status" 2 "$status"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
