#!/usr/bin/env bash
# Checks the Windows packages of a Windows build (made by scripts/windows_build.sh BUILD_DIR):
# CPack makes the installer and the zip; the zip holds what it should, and its
# tarnwick-cli.exe needs no DLL that Windows lacks. Then, under Wine in a prefix of its own,
# the installer installs silently and its uninstaller takes everything away again, three
# times over: with the prefix's PATH (the installed program runs, by its folder and through
# the PATH entry the installer added, and the uninstaller puts the PATH back), with a PATH
# that names the folder already, and with one too long for the installer's strings (both left
# as they were).
# Usage: scripts/windows_package_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        wineserver -k >/dev/null 2>&1 || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== windows package: $*"; }
fail() {
    echo "windows package check failed: $*" >&2
    exit 1
}
# $1 expected, $2 got, $3 what
same() { [ "$1" = "$2" ] || fail "$3: expected '$1', got '$2'"; }

step "building the installer and the zip"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
project_version=${version%%+*}
mark=${version#*+}
name=tarnwick-$version-win64
installer=$build/package/$name.exe
zip=$build/package/$name.zip
if [ ! -f "$installer" ] || [ ! -f "$zip" ]; then
    fail "cpack made no $name.exe and .zip: $(ls "$build/package")"
fi

step "the zip"
same "$name/LICENSE.txt $name/bin/tarnwick-cli.exe $name/doc/tarnwick-cli.html " \
    "$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')" "the zip's files"
unzip -q "$zip" -d "$work/zip"
program=$work/zip/$name/bin/tarnwick-cli.exe
# A DLL that mingw-w64 or the build's libraries ship is one a Windows machine does not have.
for dll in $(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    shipped=$(find /usr/x86_64-w64-mingw32 /usr/lib/gcc/x86_64-w64-mingw32 "$build/deps" \
        -iname "$dll" -print -quit 2>/dev/null)
    [ -z "$shipped" ] || fail "tarnwick-cli.exe needs $dll beside it ($shipped)"
done
grep -q '<title>tarnwick-cli(1)</title>' "$work/zip/$name/doc/tarnwick-cli.html" ||
    fail "doc/tarnwick-cli.html is no manual page"
grep -q '^License: ' "$work/zip/$name/LICENSE.txt" || fail "LICENSE.txt names no licence"

# Wine in a prefix of its own, with a home of its own: no Mono or Gecko installer asked for,
# no menu entries written for this machine's desktop from the Start menu's shortcuts.
export HOME=$work/home WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME" "$WINEPREFIX"
# wineserver first, its output to a file (it reports at length on some closes), and up before
# any wine starts one of its own.
wineserver -f -p >"$work/wineserver.log" 2>&1 &
server=$!
# Its socket: in a folder named by the prefix's device and inode, under /tmp/.wine-UID, or with
# Debian's Wine in a private temporary folder whose name the prefix's file "wineserver" holds.
server_socket() {
    local device inode folder
    read -r device inode < <(stat -c '%d %i' "$WINEPREFIX")
    folder=server-$(printf '%x-%x' "$device" "$inode")
    if [ -f "$WINEPREFIX/wineserver" ]; then
        echo "${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver")/$folder/socket"
    else
        echo "/tmp/.wine-$(id -u)/$folder/socket"
    fi
}
for _ in $(seq 300); do
    [ -S "$(server_socket)" ] && break
    kill -0 "$server" 2>/dev/null || fail "wineserver ended: $(cat "$work/wineserver.log")"
    sleep 0.1
done
[ -S "$(server_socket)" ] || fail "wineserver did not start"
# $1 names the output files; the program's output goes to files, never to a pipe.
win() {
    local out=$work/$1
    shift
    wine "$@" >"$out.out" 2>"$out.err" </dev/null
}
win boot cmd /c exit || fail "the Wine prefix: $(cat "$work/boot.err")"

drive_c=$WINEPREFIX/drive_c
folder='C:\Program Files\Tarnwick'
installed=$drive_c/Program\ Files/Tarnwick
menu=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Tarnwick
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
# The machine's PATH as the registry holds it.
machine_path() {
    win path reg query "$environment_key" /v Path || fail "reg query Path: $(cat "$work/path.err")"
    sed -n 's/^    Path    REG_\(EXPAND_\)\{0,1\}SZ    //p' "$work/path.out" | tr -d '\r'
}
set_machine_path() {
    win set_path reg add "$environment_key" /v Path /t REG_EXPAND_SZ /d "$1" /f ||
        fail "reg add Path: $(cat "$work/set_path.err")"
}
# One installation and its removal. $1 what, $2 the PATH before (empty: the prefix's), $3 the
# PATH expected while installed, in which "BEFORE" stands for the PATH before; $4 "run" to run
# the installed program too.
install_round() {
    local what=$1 before=$2 expected=$3 run=${4:-}
    step "installing silently with $what"
    [ -z "$before" ] || set_machine_path "$before"
    before=$(machine_path)
    expected=${expected//BEFORE/"$before"}
    win install "$installer" /S || fail "$name.exe /S: $(cat "$work/install.err")"
    for file in bin/tarnwick-cli.exe doc/tarnwick-cli.html LICENSE.txt Uninstall.exe; do
        [ -f "$installed/$file" ] || fail "not installed: $folder\\$file"
    done
    cmp -s "$program" "$installed/bin/tarnwick-cli.exe" ||
        fail "the installer's tarnwick-cli.exe is not the zip's"
    [ -f "$menu/tarnwick-cli manual.lnk" ] || fail "no Start menu entry for the manual"
    same "$expected" "$(machine_path)" "the PATH while installed"
    win entry reg query "$uninstall_key" /v DisplayVersion ||
        fail "no uninstall entry: $(cat "$work/entry.err")"
    grep -q "DisplayVersion    REG_SZ    $version" "$work/entry.out" ||
        fail "the uninstall entry's version: $(cat "$work/entry.out")"
    if [ "$run" = run ]; then
        win version "$folder\\bin\\tarnwick-cli.exe" --version ||
            fail "tarnwick-cli.exe --version: $(cat "$work/version.err")"
        same "tarnwick-cli $project_version (build $mark)" "$(tr -d '\r' <"$work/version.out")" \
            "the installed tarnwick-cli.exe --version"
        # A new process takes the machine's PATH from the registry.
        win on_path cmd /c "tarnwick-cli --version" ||
            fail "tarnwick-cli through the PATH: $(cat "$work/on_path.out" "$work/on_path.err")"
        same "tarnwick-cli $project_version (build $mark)" "$(tr -d '\r' <"$work/on_path.out")" \
            "tarnwick-cli --version through the PATH"
        win ports "$folder\\bin\\tarnwick-cli.exe" ports ||
            fail "tarnwick-cli.exe ports: $(cat "$work/ports.out" "$work/ports.err")"
    fi
    # The uninstaller runs from a copy of itself and returns at once; the folder goes last.
    win uninstall "$folder\\Uninstall.exe" /S || fail "Uninstall.exe /S: $(cat "$work/uninstall.err")"
    for _ in $(seq 600); do
        [ -e "$installed" ] || break
        sleep 0.1
    done
    [ ! -e "$installed" ] || fail "left after uninstalling: $(cd "$installed" && find . | tr '\n' ' ')"
    [ ! -e "$menu" ] || fail "the Start menu folder is left after uninstalling"
    same "$before" "$(machine_path)" "the PATH after uninstalling"
    if win entry reg query "$uninstall_key"; then
        fail "the uninstall entry is left: $(cat "$work/entry.out")"
    fi
}

install_round "the prefix's PATH" "" "BEFORE;$folder\\bin" run
install_round "the folder on the PATH already" \
    'C:\windows\system32;c:\program files\tarnwick\BIN;C:\windows' 'BEFORE'
long_path='C:\windows\system32'
for n in $(seq 80); do
    long_path+=";C:\\Tools\\folder$n"
done
install_round "a PATH too long for the installer" "$long_path" 'BEFORE'

echo "== windows package: $name.exe and $name.zip checked"
