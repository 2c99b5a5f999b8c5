# Shared set-up of scripts/play and scripts/test; sourced, not run.
# Installs the missing Debian packages (as root) and configures and builds the
# project in build/.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
JOBS="${JOBS:-$(nproc)}"

# Packages of scripts/packages.txt whose purpose is one of the arguments.
packages_for() {
    local wanted=" $* "
    local name purpose rest
    while read -r name purpose rest; do
        [[ -z "$name" || "$name" == \#* ]] && continue
        [[ "$wanted" == *" $purpose "* ]] && echo "$name"
    done < "$ROOT/scripts/packages.txt"
}

missing_packages() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
    done
}

apt_lists_present() {
    compgen -G '/var/lib/apt/lists/*_Packages' > /dev/null
}

# Installs what is missing of the packages for the given purposes; without
# root, prints the command that would do it and stops.
ensure_packages() {
    local missing
    missing=$(missing_packages $(packages_for "$@"))
    [[ -z "$missing" ]] && return 0
    missing=$(echo $missing)
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing Debian packages. Install them as root with:" >&2
        echo "  apt-get install -y $missing" >&2
        exit 1
    fi
    echo "Installing: $missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    local install=(apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 $missing)
    if ! apt_lists_present; then
        apt-get update -q < /dev/null
    fi
    if ! "${install[@]}" < /dev/null; then
        # The package lists may be stale: refresh them once and try again.
        apt-get update -q < /dev/null
        "${install[@]}" < /dev/null
    fi
}

configure() {
    cmake -S "$ROOT" -B "$BUILD" "$@"
}

build() {
    cmake --build "$BUILD" -j "$JOBS" "$@"
}

# The sanitizer and fuzzing trees are built by clang, which builds them about
# twice as fast as GCC does and brings libFuzzer.
clang_compilers() {
    echo "-DCMAKE_C_COMPILER=$(command -v clang-14)" "-DCMAKE_CXX_COMPILER=$(command -v clang++-14)"
}

# One tree serves the AddressSanitizer and UndefinedBehaviorSanitizer test run
# and the fuzz targets, so CI compiles the project under them only once.
ASAN_BUILD="$ROOT/build-asan"
configure_asan_tree() {
    cmake -S "$ROOT" -B "$ASAN_BUILD" $(clang_compilers) -DSANITIZE=address,undefined -DBUILD_FUZZERS=ON \
        -DWARNINGS_AS_ERRORS=OFF -DBUILD_BENCHMARKS=OFF > /dev/null
}
