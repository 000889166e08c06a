# Shared by scripts/run and scripts/test: the build folders and the configure step.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${VOK_JOBS:-2}
# Compiler cache hits also across clones in other folders (CI builds a fresh clone): paths are
# taken relative to the clone, and the folder is left out of the hash that debug information
# would otherwise put in (the objects then name the folder of the clone that built them first).
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

configure() { # configure <build dir> [cmake options...]
    local dir=$1
    shift
    # A build folder made with another compiler is made anew.
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-16' "$dir/CMakeCache.txt"; then
        rm -rf "$dir"
    fi
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 "$@" >/dev/null
}

# The build with AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests run there
# again, and the fuzz targets are made of its objects.
asan="$root/build-asan"
configure_asan() {
    configure "$asan" -DCMAKE_BUILD_TYPE=Debug -DVOK_SANITIZE=ON -DVOK_BUILD_BENCH=OFF
}

# The fuzz targets of tests/fuzz, one per source there.
fuzz_targets() {
    local source
    for source in "$root"/tests/fuzz/*_fuzz.cpp; do
        basename "$source" .cpp
    done
}

build() { # build <build dir> [cmake --build options...]
    local dir=$1
    shift
    # Two builds at once would fight over the two cores (and several working copies share this
    # machine): a build waits for the one in progress.
    flock "${VOK_BUILD_LOCK:-/tmp/vok-build.lock}" cmake --build "$dir" -j"$jobs" "$@"
}
