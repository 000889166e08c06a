# Shared by the shell tests: sourced, not run.

# fail MESSAGE...: records a failure and carries on; the test exits with $failed at its end.
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# wait_for SECONDS COMMAND...: polls until the command succeeds; status 1 when time runs out.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.05
    done
}
