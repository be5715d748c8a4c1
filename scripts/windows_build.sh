#!/usr/bin/env bash
# Cross-builds the Windows programs (tarnwick-cli.exe and the core's tests) with Debian's
# mingw-w64 into BUILD_DIR, with Wine to run them. Installs what is missing, builds the
# libraries Debian has no Windows build of (GoogleTest from /usr/src/googletest, libsodium
# and cpp-httplib's single header from their source packages) into BUILD_DIR/deps once.
# Usage: scripts/windows_build.sh BUILD_DIR [extra cmake options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift
mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=$build/deps
host=x86_64-w64-mingw32

wanted=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 autoconf automake libtool
        googletest libcli11-dev nlohmann-json3-dev cmake ninja-build pkg-config
        scdoc mandoc nsis unzip)
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
export DEBIAN_FRONTEND=noninteractive
if ((${#missing[@]})); then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$deps/src"
# Source packages: apt-get source needs the deb-src lines of the release in use.
fetch_source() {
    local package=$1 pattern=$2
    if ! compgen -G "$deps/src/$pattern" >/dev/null; then
        if ! (cd "$deps/src" && apt-get source --download-only "$package" >/dev/null 2>&1 </dev/null); then
            # The release's deb-src lines, from the mirror its deb lines already name.
            local suite uri
            suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
            uri=$(awk '$1 == "URIs:" {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)
            if [ -z "$uri" ]; then
                uri=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
            fi
            cat >/etc/apt/sources.list.d/tarnwick-src.sources <<SOURCES
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
            apt-get update -qq
            (cd "$deps/src" && apt-get source --download-only "$package" >/dev/null 2>&1 </dev/null)
        fi
    fi
}
fetch_source libsodium 'libsodium_*.orig.tar.*'
fetch_source cpp-httplib 'cpp-httplib_*.orig.tar.*'

if [ ! -f "$deps/lib/libsodium.a" ]; then
    rm -rf "$deps/src/libsodium"
    mkdir -p "$deps/src/libsodium"
    tar -xf "$deps"/src/libsodium_*.orig.tar.* -C "$deps/src/libsodium" --strip-components=1
    (cd "$deps/src/libsodium" && ./autogen.sh -s >/dev/null 2>&1 &&
        ./configure -q --host=$host CC=$host-gcc-posix --disable-shared --enable-static \
            --enable-minimal --prefix="$deps" >/dev/null &&
        make -s -j"$(nproc)" install >/dev/null 2>&1)
fi

if [ ! -f "$deps/include/httplib.h" ]; then
    mkdir -p "$deps/include" "$deps/lib/pkgconfig"
    tar -xf "$deps"/src/cpp-httplib_*.orig.tar.* -C "$deps/include" --wildcards --strip-components=1 \
        '*/httplib.h'
    # The single header with its code inline; Winsock is the one library it needs here.
    cat >"$deps/lib/pkgconfig/cpp-httplib.pc" <<PC
Name: cpp-httplib
Description: cpp-httplib as a single header
Version: 0.11.4
Cflags: -I$deps/include
Libs: -lws2_32
PC
fi

# Header-only libraries: their headers and CMake files copied, so that no folder of the
# build machine's own headers comes before the compiler's.
for lib in CLI11:CLI nlohmann_json:nlohmann; do
    config=${lib%%:*} headers=${lib##*:}
    if [ ! -d "$deps/share/cmake/$config" ]; then
        mkdir -p "$deps/share/cmake" "$deps/include"
        cp -r "/usr/share/cmake/$config" "$deps/share/cmake/"
        cp -r "/usr/include/$headers" "$deps/include/"
    fi
done

if [ ! -f "$deps/lib/libgtest.a" ]; then
    cmake -S /usr/src/googletest -B "$deps/src/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$deps" -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$deps/src/googletest" -j"$(nproc)" --target install >/dev/null
fi

# Wine in a prefix of this build's own, quiet; tests and programs run through it.
cat >"$build/wine_run" <<RUN
#!/bin/sh
export WINEPREFIX="\${WINEPREFIX:-$build/wineprefix}" WINEDEBUG="\${WINEDEBUG:--all}"
# Wine hands file names over in the locale's encoding: names outside ASCII need UTF-8.
export LC_ALL=C.UTF-8
exec wine "\$@"
RUN
# The tests' runner: a test program that ends in failure without a word on either stream never
# started (a test says at least which tests it runs): Wine lost its server as it started. It
# is run once more, and the build's wine_restarts.log says so; a second silent failure stands.
cat >"$build/wine_test_run" <<'RUN'
#!/bin/sh
here=$(dirname "$0")
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$here/wine_run" "$@" >"$out" 2>"$err"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "$(date -u +%FT%TZ) status $status without output, run again: $*" >>"$here/wine_restarts.log"
    "$here/wine_run" "$@" >"$out" 2>"$err"
    status=$?
fi
cat "$out"
cat "$err" >&2
exit "$status"
RUN
chmod +x "$build/wine_run" "$build/wine_test_run"

export TARNWICK_WINDOWS_DEPS=$deps PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig PKG_CONFIG_PATH=
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$build/wine_test_run" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
