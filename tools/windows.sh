# Shared by build-windows.sh: the cross compiler, Wine and Qt 6 for 64-bit Windows, built once from
# Debian's own qt6-base source and kept outside the clone. Sourced, not run.

WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64
                  qt6-base-dev qt6-base-dev-tools cmake ninja-build perl python3 dpkg-dev xvfb
                  nsis zip unzip librsvg2-bin icoutils msitools wixl xdotool osslsigncode openssl)

# The Qt modules and features the program uses; the rest is switched off. The options name the
# cache folder, so a change of them builds a new Qt beside the old one.
QT_WINDOWS_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_tabletevent=OFF -DFEATURE_icu=OFF
    -DFEATURE_schannel=ON -DFEATURE_openssl=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF)

KORVEX_CACHE="${KORVEX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvex}"

sudo_if_needed() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# apt-get source needs deb-src entries; they are made from the system's own deb entries.
ensure_deb_src() {
    if apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then return 0; fi
    local made=0
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types: .*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            sudo_if_needed tee /etc/apt/sources.list.d/korvex-deb-src.sources >/dev/null
        made=1
    fi
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list |
            sudo_if_needed tee /etc/apt/sources.list.d/korvex-deb-src.list >/dev/null
        made=1
    fi
    [ "$made" -eq 1 ] || { echo "No Debian package source found to add a deb-src entry to." >&2; return 1; }
    sudo_if_needed apt-get update -qq
}

install_windows_packages() {
    local missing=()
    for package in "${WINDOWS_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        sudo_if_needed apt-get update -qq
        DEBIAN_FRONTEND=noninteractive sudo_if_needed apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    ensure_deb_src
}

# The host Qt's version, which the Windows Qt must match (its tools build the Windows Qt).
host_qt_version() {
    dpkg-query -W -f='${Version}' qt6-base-dev-tools | sed -e 's/^[0-9]*://' -e 's/[+~-].*//'
}

# The Windows Qt's prefix: named by Qt's version, Debian's package version and a digest of the
# options.
qt_windows_prefix() {
    local version debian_version digest
    version="$(host_qt_version)"
    debian_version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
    digest="$(printf '%s\n' "$debian_version" "${QT_WINDOWS_OPTIONS[@]}" | sha256sum | cut -c1-12)"
    echo "$KORVEX_CACHE/qt-$version-win64-$digest"
}

# Builds Qt for Windows into the cache unless it is there already; links $KORVEX_CACHE/qt6-win64 to it.
build_qt_windows() {
    local prefix work
    prefix="$(qt_windows_prefix)"
    mkdir -p "$KORVEX_CACHE"
    if [ ! -f "$prefix/.complete" ]; then
        echo "Building Qt $(host_qt_version) for Windows into $prefix (once; about 20 minutes on two idle cores)"
        work="$KORVEX_CACHE/work-$(basename "$prefix")"
        rm -rf "$work" "$prefix"
        mkdir -p "$work"
        # Debian's source with Debian's patches applied.
        (cd "$work" && apt-get source -qq --download-only "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)" &&
            dpkg-source -x qt6-base_*.dsc src >/dev/null) || return 1
        cmake -S "$work/src" -B "$work/build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/tools/windows/mingw.cmake" \
            -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
            "${QT_WINDOWS_OPTIONS[@]}" > "$work/configure.log" 2>&1 ||
            { tail -50 "$work/configure.log"; return 1; }
        cmake --build "$work/build" --parallel "$(nproc)" > "$work/build.log" 2>&1 || { tail -80 "$work/build.log"; return 1; }
        cmake --install "$work/build" > "$work/install.log" 2>&1 || { tail -30 "$work/install.log"; return 1; }
        touch "$prefix/.complete"
        rm -rf "$work"
    fi
    ln -sfn "$prefix" "$KORVEX_CACHE/qt6-win64"
}

WINDOWS_BUILD="${WINDOWS_BUILD:-$ROOT/build-windows}"

# The Debian build's write_outputs, which the Windows build's outputs are compared with.
build_debian_outputs_writer() {
    [ -f "$ROOT/build/build.ninja" ] || cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$ROOT/build" --target write_outputs
}

# KORVEX, its tests and benchmarks for Windows, in build-windows/.
build_korvex_windows() {
    cmake -S "$ROOT" -B "$WINDOWS_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/tools/windows/toolchain.cmake" -DKORVEX_QT_WINDOWS="$KORVEX_CACHE/qt6-win64" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/tools/windows/wine-run.sh" \
        -DKORVEX_DEBIAN_WRITE_OUTPUTS="$ROOT/build/write_outputs"
    cmake --build "$WINDOWS_BUILD"
}

# The DLLs a Windows program or library imports, by name, read from its import table.
imported_dlls() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

# The plugins the program loads: the Windows platform, its widget style and the TLS backend.
KORVEX_PLUGINS=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll)

# The program's folder for Windows: korvex.exe, the plugins it loads, and every DLL that they import
# from Qt or the MinGW run-time, found through the import tables. A DLL that is neither the system's
# nor found fails the build.
deploy_korvex_windows() {
    local folder="$WINDOWS_BUILD/korvex" qt gcc_dlls pthread_dlls
    qt="$(readlink -f "$KORVEX_CACHE/qt6-win64")"
    gcc_dlls="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
    pthread_dlls="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")"
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$WINDOWS_BUILD/korvex.exe" "$folder/"
    local plugin
    for plugin in "${KORVEX_PLUGINS[@]}"; do
        mkdir -p "$folder/$(dirname "$plugin")"
        cp "$qt/plugins/$plugin" "$folder/$plugin"
    done
    # Breadth-first over the import tables.
    local queue=("$folder/korvex.exe") dll found dir
    for plugin in "${KORVEX_PLUGINS[@]}"; do queue+=("$folder/$plugin"); done
    while [ ${#queue[@]} -gt 0 ]; do
        local file="${queue[0]}"
        queue=("${queue[@]:1}")
        while read -r dll; do
            [ -n "$dll" ] || continue
            [ -e "$folder/$dll" ] && continue
            found=""
            for dir in "$qt/bin" "$gcc_dlls" "$pthread_dlls"; do
                [ -f "$dir/$dll" ] && { found="$dir/$dll"; break; }
            done
            if [ -z "$found" ]; then
                if is_system_dll "$dll"; then continue; fi
                echo "deploy: $dll, imported by $(basename "$file"), is neither a system DLL nor found" >&2
                return 1
            fi
            cp "$found" "$folder/$dll"
            queue+=("$folder/$dll")
        done < <(imported_dlls "$file")
    done
    # Without their symbols the DLLs are about half the size.
    find "$folder" -iname '*.dll' -o -iname '*.exe' | xargs x86_64-w64-mingw32-strip --strip-unneeded
    # Signed when the README's variables name a certificate (tools/windows/sign.sh).
    "$ROOT/tools/windows/sign.sh" "$folder/korvex.exe"
    cp "$ROOT/LICENSE" "$folder/LICENSE.txt"
    # The group policy templates of the school's central settings (config/policy.h).
    mkdir -p "$folder/policy"
    cp -R "$ROOT/packaging/windows/policy/." "$folder/policy/"
}

# DLLs that every Windows has (the system's own and its API sets), as the build's Wine prefix has
# them.
is_system_dll() {
    local name="${1,,}"
    case "$name" in
        api-ms-win-*|ext-ms-*) return 0 ;;
    esac
    [ -f "${KORVEX_WINEPREFIX:?prepare_wine_prefix first}/drive_c/windows/system32/$name" ]
}

# A Wine prefix of the build's own with QT_QPA_PLATFORM=offscreen in its environment.
prepare_wine_prefix() {
    export KORVEX_WINEPREFIX="$WINDOWS_BUILD/wine"
    if [ ! -f "$KORVEX_WINEPREFIX/system.reg" ]; then
        WINEPREFIX="$KORVEX_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" \
            wineboot --init >/dev/null 2>&1
        # Qt's test logger writes to the debugger, not to standard output, unless told to. The
        # offscreen platform on Windows reads fonts from one folder: Debian's, as on Debian.
        local fonts="$KORVEX_WINEPREFIX/drive_c/korvex-fonts" variable
        mkdir -p "$fonts"
        cp /usr/share/fonts/truetype/liberation/*.ttf /usr/share/fonts/truetype/dejavu/*.ttf "$fonts/"
        for variable in QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1 'QT_QPA_FONTDIR=C:\korvex-fonts'; do
            WINEPREFIX="$KORVEX_WINEPREFIX" WINEDEBUG=-all \
                wine reg add 'HKCU\Environment' /v "${variable%%=*}" /d "${variable#*=}" /f >/dev/null 2>&1
        done
        WINEPREFIX="$KORVEX_WINEPREFIX" wineserver -w
    fi
}

# The program's own tests under Wine, and the comparison with the Debian build. The end-to-end test
# gets a central server (php -S) started here, as a Windows program cannot start Debian's PHP.
run_windows_tests() {
    export KORVEX_QT_WINDOWS KORVEX_TEST_CENTRAL_SERVER
    KORVEX_QT_WINDOWS="$(readlink -f "$KORVEX_CACHE/qt6-win64")"
    local docroot port php status=0
    docroot="$(mktemp -d)"
    cp -R "$ROOT/server/korvex.php" "$ROOT/server/lib" "$docroot/"
    port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    php -S "127.0.0.1:$port" -t "$docroot" >/dev/null 2>&1 &
    php=$!
    KORVEX_TEST_CENTRAL_SERVER="$port|Z:$docroot"
    # One wine server for all the tests, with Wine's own services already started: programs that
    # start side by side then share it, and the first of them does not wait at its end for the
    # services it started.
    WINEPREFIX="$KORVEX_WINEPREFIX" wineserver -k 2>/dev/null || true
    WINEPREFIX="$KORVEX_WINEPREFIX" wineserver -w
    WINEPREFIX="$KORVEX_WINEPREFIX" wineserver -p
    WINEPREFIX="$KORVEX_WINEPREFIX" WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1 || true
    (cd "$WINDOWS_BUILD" && ctest --output-on-failure -j2 "$@") || status=$?
    WINEPREFIX="$KORVEX_WINEPREFIX" wineserver -k || true
    kill "$php" 2>/dev/null || true
    rm -rf "$docroot"
    return "$status"
}

# On a real display: typing into the window after every change of its style and into the birth
# date, with Qt's windows platform in a Wine virtual desktop on Xvfb and keys from the X server
# (xdotool); then the start-up figures against a minimal Qt Widgets program, at 100 % and 150 %,
# both started from a copy of the deployed folder as a school's PC starts them. After
# run_windows_tests: the display's scale is a setting of the prefix, which the offscreen tests must
# not see change.
run_windows_display_tests() {
    local status=0 folder
    folder="$(mktemp -d)"
    cp -r "$WINDOWS_BUILD/korvex" "$folder/"
    cp "$WINDOWS_BUILD/bench/korvex_bench_startup.exe" "$WINDOWS_BUILD/bench/korvex_startup_floor.exe" "$folder/korvex/"
    x86_64-w64-mingw32-strip --strip-unneeded "$folder/korvex/korvex_bench_startup.exe" "$folder/korvex/korvex_startup_floor.exe"
    WINEPREFIX="$KORVEX_WINEPREFIX" KORVEX_QT_WINDOWS="$(readlink -f "$KORVEX_CACHE/qt6-win64")" \
        KORVEX_WINE="$ROOT/tools/windows/wine-run.sh" \
        python3 "$ROOT/tests/display/real_display.py" wine "$WINDOWS_BUILD/test_typing.exe" || status=$?
    # The window on screens too small for it at their scale, with Wine's own frame and task bar:
    # 1366 x 768 at 125 % and 1024 x 768 at 150 %.
    local screen
    for screen in 1366x768:120 1024x768:144; do
        echo "The window on a display of ${screen%%:*} at $((${screen#*:} * 100 / 96)) %:"
        WINEPREFIX="$KORVEX_WINEPREFIX" KORVEX_QT_WINDOWS="$(readlink -f "$KORVEX_CACHE/qt6-win64")" \
            KORVEX_WINE="$ROOT/tools/windows/wine-run.sh" KORVEX_DISPLAY_SIZE="${screen%%:*}" \
            KORVEX_WINE_DPI="${screen#*:}" KORVEX_SCREEN=system \
            python3 "$ROOT/tests/display/real_display.py" wine "$WINDOWS_BUILD/test_screen_fit.exe" || status=$?
    done
    # At 100 % and 150 % (KORVEX_WINE_DPI chooses one: 96, 144).
    local dpi
    for dpi in ${KORVEX_WINE_DPI:-96 144}; do
        echo "Start-up under Wine on a display at $((dpi * 100 / 96)) %:"
        WINEPREFIX="$KORVEX_WINEPREFIX" KORVEX_WINE_DPI="$dpi" \
            python3 "$ROOT/tests/display/real_display.py" wine "$folder/korvex/korvex_bench_startup.exe" ||
            echo "Start-up benchmark: no figures (it prints figures and decides nothing)"
    done
    WINEPREFIX="$KORVEX_WINEPREFIX" wineserver -k 2>/dev/null || true
    rm -rf "$folder"
    return "$status"
}

# The MSI package of the deployed folder, for deployment tools that take MSI only:
#   make_korvex_msi VERSION OUTPUT.msi
# VERSION is the program's, or an older one for the upgrade test (packaging/windows/test_packages.sh).
# Each version has a product code of its own, made from it: the same version built twice is the
# same product, a newer one replaces it (korvex.wxs: the upgrade code).
make_korvex_msi() {
    local version="$1" output="$2" lists="$WINDOWS_BUILD/packaging/windows" product_code
    product_code="$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID("6B0E8C52-3D47-4E1A-9F2B-7C51A2D4E8F3"), "KORVEX " + sys.argv[1])).upper())' "$version")"
    mkdir -p "$lists"
    (cd "$WINDOWS_BUILD" && find korvex -type f | LC_ALL=C sort |
        wixl-heat --var var.SourceDir -p korvex/ --directory-ref INSTALLDIR --component-group KorvexFiles --win64) \
        > "$lists/files.wxs"
    # wixl finds the files by paths relative to the current folder only.
    (cd "$WINDOWS_BUILD" && wixl -a x64 -D Version="$version.0" -D ProductCode="$product_code" -D Win64=yes \
        -D SourceDir=korvex -D Icon=packaging/windows/korvex.ico \
        -D RunningCheck=packaging/windows/korvex_running_check.dll \
        -o "$output" "$ROOT/packaging/windows/korvex.wxs" "$lists/files.wxs")
}

# The portable zip, the setup program and the MSI package, from the deployed folder, into
# build-windows/.
package_korvex_windows() {
    local version folder="$WINDOWS_BUILD/korvex" lists="$WINDOWS_BUILD/packaging/windows"
    version="$(cat "$WINDOWS_BUILD/korvex-version.txt")"
    rm -f "$WINDOWS_BUILD/korvex-$version-win64.zip" "$WINDOWS_BUILD/korvex-$version-setup.exe" \
        "$WINDOWS_BUILD/korvex-$version-win64.msi"
    (cd "$WINDOWS_BUILD" && zip -qr -X "korvex-$version-win64.zip" korvex)

    # The setup program's lists of files: what it installs and, in reverse, what its uninstaller
    # removes (the folders last, and only when empty).
    mkdir -p "$lists"
    local file dir
    {
        while read -r dir; do
            echo "SetOutPath \"\$INSTDIR${dir:+\\${dir//\//\\}}\""
            while read -r file; do
                echo "File \"$folder/$file\""
            done < <(cd "$folder" && find "./$dir" -mindepth 1 -maxdepth 1 -type f | sed 's|^\./||; s|^/||' | sort)
        done < <(cd "$folder" && find . -type d | sed 's|^\./\?||' | sort)
        echo "SetOutPath \"\$INSTDIR\""
    } > "$lists/files.nsh"
    {
        while read -r file; do
            echo "Delete \"\$INSTDIR\\${file//\//\\}\""
        done < <(cd "$folder" && find . -type f | sed 's|^\./||' | sort)
        while read -r dir; do
            echo "RMDir \"\$INSTDIR\\${dir//\//\\}\""
        done < <(cd "$folder" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r)
    } > "$lists/unfiles.nsh"
    # With a certificate the uninstaller that the setup program writes is signed too, as makensis
    # makes it.
    local sign_uninstaller=()
    [ -z "${KORVEX_SIGN_CERTIFICATE:-}" ] || sign_uninstaller=(-DSIGN="$ROOT/tools/windows/sign.sh")
    makensis -V2 -INPUTCHARSET UTF8 \
        -DVERSION="$version" -DSOURCE="$folder" -DOUTFILE="$WINDOWS_BUILD/korvex-$version-setup.exe" \
        -DICON="$WINDOWS_BUILD/packaging/windows/korvex.ico" \
        -DFILES="$lists/files.nsh" -DUNFILES="$lists/unfiles.nsh" "${sign_uninstaller[@]}" \
        "$ROOT/packaging/windows/korvex.nsi"
    make_korvex_msi "$version" "$WINDOWS_BUILD/korvex-$version-win64.msi"
    "$ROOT/tools/windows/sign.sh" "$WINDOWS_BUILD/korvex-$version-setup.exe" "$WINDOWS_BUILD/korvex-$version-win64.msi"
    echo "Windows packages: build-windows/korvex-$version-win64.zip, build-windows/korvex-$version-setup.exe," \
         "build-windows/korvex-$version-win64.msi"
}
