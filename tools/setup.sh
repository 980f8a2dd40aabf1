# Shared by run.sh and test.sh: installs the Debian packages that are missing and builds.
# Sourced, not run.

# xvfb and xdotool run the typing test on a display of its own, with keys from the X server.
# clang and its runtime libraries (libFuzzer, the sanitizers) build the fuzz targets of tests/fuzz.
# nginx, apache2, php-fpm, openssl and apache2-utils (htpasswd) run the server package's nginx and
# Apache examples in the tests of the database behind a teacher's login.
# postgresql, php-pgsql and haproxy run the server's PostgreSQL store, its web nodes and their
# balancer in the server's tests; strace holds flushes longer in the server's benchmarks; patroni
# and etcd-server run its automatic failover in the server's tests.
PACKAGES=(g++ cmake ninja-build qt6-base-dev qt6-base-private-dev libgl-dev fonts-liberation fonts-dejavu-core
          php-cli php-sqlite3 curl poppler-utils desktop-file-utils appstream lintian dpkg-dev file xvfb python3-xlib xdotool
          clang libclang-rt-14-dev nginx apache2 php-fpm openssl apache2-utils
          postgresql php-pgsql haproxy strace patroni etcd-server nftables)

install_missing_packages() {
    local missing=()
    for package in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_korvex() {
    cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$ROOT/build"
}

# The statistics test alone with ThreadSanitizer in build-tsan: the load's threads.
build_statistics_under_tsan() {
    cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DKORVEX_SANITIZE_THREAD=ON
    cmake --build "$ROOT/build-tsan" --target test_statistics
}

# The fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz.
build_fuzz_targets() {
    cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DKORVEX_FUZZ=ON -DKORVEX_SANITIZE=ON
    cmake --build "$ROOT/build-fuzz" --target fuzz_targets
}
