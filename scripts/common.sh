# Shared by scripts/run and scripts/test: the build folders and the configure step.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${VOK_JOBS:-2}

configure() { # configure <build dir> [cmake options...]
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}
