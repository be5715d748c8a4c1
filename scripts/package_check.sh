#!/usr/bin/env bash
# The Debian package of a built tree, proved to work with nothing from the build tree:
# CPack makes it, lintian checks it (an error fails), and it is unpacked into a scratch
# root whose programs run in a clean environment (an empty HOME, a PATH of the scratch root
# and the system): their versions and build mark, a unit identified through the installed
# simulated unit, the manual pages, the desktop entry and AppStream metadata, the udev
# rule, bash completion, the station's systemd unit (systemd-analyze verify), its user and
# folders made by the package's maintainer scripts in a scratch root, and an updater built
# from the installed window that programs a unit under Xvfb. Last, the programs' build is
# configured without Google Benchmark.
# Usage: scripts/package_check.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== package: $*"; }
fail() {
    echo "package check failed: $*" >&2
    exit 1
}
# $1 expected, $2 got, $3 what
same() { [ "$1" = "$2" ] || fail "$3: expected '$1', got '$2'"; }

step "building the Debian package"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$build"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
project_version=${version%%+*}
mark=${version#*+}
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"

step "lintian"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

step "unpacking into a scratch root"
root=$work/root
dpkg-deb -x "$deb" "$root"
home=$work/home
mkdir -p "$home" "$work/updater"
# Nothing but the scratch root and the system: no build tree, no settings of this user, the
# empty HOME as the working folder.
clean_env=(env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" LANG=C.UTF-8)
clean() {
    (cd "$home" && exec "${clean_env[@]}" "$@")
}
# The same in the background; the program itself (not a shell around it) is in pids.
clean_background() {
    (cd "$home" && exec "${clean_env[@]}" "$@") &
    pids+=($!)
}
for program in "$root"/usr/bin/* "$root"/usr/libexec/tarnwick/*; do
    if readelf -d "$program" 2>/dev/null | grep -qE 'RPATH|RUNPATH'; then
        fail "$program searches libraries in a path of its own"
    fi
done

step "the window's real executable carries the build mark"
window=$(readlink -f "$root/usr/bin/tarnwick")
same "$root/usr/libexec/tarnwick/${mark}_tarnwick" "$window" "tarnwick leads to"

step "--version"
same "tarnwick-cli $project_version (build $mark)" "$(clean tarnwick-cli --version)" "tarnwick-cli"
same "tarnwick-unitsim $project_version (build $mark)" "$(clean tarnwick-unitsim --version)" \
    "tarnwick-unitsim"
same "tarnwick $project_version (build $mark)" "$(clean tarnwick --version)" "tarnwick"

step "tarnwick-cli ports and identify against the installed tarnwick-unitsim"
ports=$home/.config/tarnwick/ports
clean_background tarnwick-unitsim --preset atmega128 --hw-key 0x1010 --customer 5 \
    --fuses 2efcffc8 --com 1 >"$work/unitsim.out" 2>&1
for _ in $(seq 100); do
    [ -L "$ports/COM1" ] && break
    sleep 0.1
done
[ -L "$ports/COM1" ] || fail "tarnwick-unitsim did not register COM1: $(cat "$work/unitsim.out")"
clean tarnwick-cli ports >"$work/ports.out" || fail "ports: $(cat "$work/ports.out")"
grep -q "^COM1[[:space:]]" "$work/ports.out" || fail "ports does not list COM1: $(cat "$work/ports.out")"
clean tarnwick-cli --port COM1 --wait 20 identify >"$work/identify.out" ||
    fail "identify: $(cat "$work/identify.out")"
grep -q "0x1010" "$work/identify.out" || fail "identify shows no hardware key 0x1010"
cat "$work/identify.out"

step "an updater built from the installed window programs a unit in a clean environment"
# An updater's firmware name carries no customer suffix; the sample fits hardware key 0x1010.
cp "$here/samples/261201A_dci2_5.hex" "$work/updater/261201a_dci2.hex"
updater=$(clean tarnwick-cli build-updater "$work/updater/261201a_dci2.hex")
same "$work/updater/261201a_dci2_uploader.exe" "$updater" "build-updater without --host"
same "tarnwick $project_version (build $mark)" "$(clean "$updater" --version)" "the updater"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.2
done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=:$(head -n1 "$work/display")
clean_background DISPLAY="$display" QT_QPA_PLATFORM=xcb "$updater" >"$work/updater.out" 2>&1
caption="/build:$mark/ +\\(included: 261201a_dci2\\.hex\\)" # a regular expression
shown=
for _ in $(seq 100); do
    shown=$(DISPLAY=$display xdotool search --onlyvisible --name "$caption" 2>/dev/null || true)
    [ -n "$shown" ] && break
    sleep 0.2
done
[ -n "$shown" ] || fail "the updater shows no window captioned '$caption': $(cat "$work/updater.out")"
# F11, grabbed by the updater on the root window, presses its one button.
sleep 0.5
DISPLAY=$display xdotool key F11
records=$home/.local/state/tarnwick/records.jsonl
for _ in $(seq 600); do
    grep -q '"Command":"upload"' "$records" 2>/dev/null && break
    sleep 0.1
done
grep '"Command":"upload"' "$records" 2>/dev/null | grep -q '"ResultCode":0' ||
    fail "the updater's upload: $(cat "$records" 2>/dev/null) $(cat "$work/updater.out")"
# Once it has let the port go, the unit holds the included firmware.
identified=
for _ in $(seq 50); do
    if clean tarnwick-cli --port COM1 --wait 5 identify >"$work/identify2.out" 2>&1; then
        identified=yes
        break
    fi
    sleep 0.2
done
[ -n "$identified" ] || fail "identify after the updater: $(cat "$work/identify2.out")"
grep -q "^Booting flag: Go to run (stable HEX loaded)" "$work/identify2.out" &&
    grep -q "^Time/Ver of HEX: 261201a_" "$work/identify2.out" ||
    fail "the unit does not hold the updater's firmware: $(cat "$work/identify2.out")"

step "manual pages"
for page in tarnwick tarnwick-cli tarnwick-unitsim; do
    file=$root/usr/share/man/man1/$page.1.gz
    [ -f "$file" ] || fail "no manual page $page(1)"
    MANWIDTH=80 man --warnings -l "$file" >"$work/man.out" 2>"$work/man.err" || fail "man -l $file"
    [ ! -s "$work/man.err" ] || fail "man -l $file: $(cat "$work/man.err")"
    grep -q "^NAME" "$work/man.out" || fail "$page(1) has no NAME"
    MANPATH=$root/usr/share/man man "$page" | grep -q "^ *$page - " || fail "man $page"
done

step "desktop entry, icon and AppStream metadata"
desktop=$root/usr/share/applications/org.tarnwick.Tarnwick.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
same "Exec=tarnwick" "$(grep '^Exec=' "$desktop")" "the desktop entry's command"
[ -x "$root/usr/bin/tarnwick" ] || fail "the desktop entry's command is not installed"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/org.tarnwick.Tarnwick.svg" ] || fail "no icon"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml" ||
    fail "appstreamcli validate"

step "udev rule"
rule=$root/usr/lib/udev/rules.d/70-tarnwick.rules
[ -f "$rule" ] || fail "no udev rule"
if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rule" || fail "udevadm verify"
elif unshare --mount true 2>/dev/null; then
    # udev before 253 has no verify: the rule is read by `udevadm test` from a private
    # mount of the rules folder, and udev's own parser reports every line it rejects.
    mkdir "$work/rules"
    cp "$rule" "$work/rules/"
    unshare --mount sh -c 'mount --bind "$1" /etc/udev/rules.d && udevadm test --action=add /sys/class/tty/ptmx' \
        sh "$work/rules" >"$work/udev.log" 2>&1 || fail "udevadm test: $(cat "$work/udev.log")"
    grep -q "Reading rules file: /etc/udev/rules.d/70-tarnwick.rules" "$work/udev.log" ||
        fail "udevadm test did not read the rule: $(cat "$work/udev.log")"
    if grep "70-tarnwick.rules:" "$work/udev.log"; then
        fail "udev rejects lines of the rule"
    fi
else
    echo "udev rule not checked: this udevadm has no verify and no private mount is allowed"
fi

step "the station's systemd service, its user, folders and options file"
unit=$root/lib/systemd/system/tarnwick-station.service
sysusers=$root/usr/lib/sysusers.d/tarnwick-station.conf
tmpfiles=$root/usr/lib/tmpfiles.d/tarnwick-station.conf
defaults=$root/etc/default/tarnwick-station
for file in "$unit" "$sysusers" "$tmpfiles" "$defaults"; do
    [ -f "$file" ] || fail "not in the package: ${file#"$root"}"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/default/tarnwick-station ||
    fail "/etc/default/tarnwick-station is not a conffile"
grep -q '^TARNWICK_STATION_OPTIONS="--all-ports' "$defaults" || fail "the options file sets no options"
# A scratch system root: the package's files, this system's own units, users and groups.
sysroot=$work/sysroot
dpkg-deb -x "$deb" "$sysroot"
mkdir -p "$sysroot/etc" "$sysroot/usr/lib/systemd"
cp -a /lib/systemd/system "$sysroot/usr/lib/systemd/"
cp /etc/passwd /etc/group "$sysroot/etc/"
# systemd-analyze finds there every unit the station's unit needs and the program it runs; its
# manual page is the package's. Anything it says is a fault (an unknown key or value is only
# a warning to it).
MANPATH=$root/usr/share/man systemd-analyze verify --root="$sysroot" tarnwick-station.service \
    >"$work/verify.out" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.out")"
[ ! -s "$work/verify.out" ] || fail "systemd-analyze verify: $(cat "$work/verify.out")"
# The folders the unit may write are the ones its tmpfiles entry makes.
for path in $(sed -n 's/^ReadWritePaths=//p' "$unit"); do
    grep -q "^d $path " "$tmpfiles" || fail "ReadWritePaths=$path is not made by tmpfiles.d"
done
# The package's own maintainer script, run as dpkg runs it for another root (DPKG_ROOT),
# makes the user, in the group of the serial devices, and its folders.
dpkg-deb -e "$deb" "$work/control"
DPKG_ROOT=$sysroot DPKG_MAINTSCRIPT_PACKAGE=tarnwick sh "$work/control/postinst" configure \
    >"$work/postinst.out" 2>&1 || fail "postinst: $(cat "$work/postinst.out")"
grep -q '^tarnwick-station:[^:]*:[0-9]*:[0-9]*:[^:]*:/var/lib/tarnwick:' "$sysroot/etc/passwd" ||
    fail "no user tarnwick-station: $(cat "$work/postinst.out")"
dialout=$(grep '^dialout:' "$sysroot/etc/group") || fail "no group dialout"
[[ ",${dialout##*:}," == *,tarnwick-station,* ]] || fail "tarnwick-station is not in dialout: $dialout"
if [ "$(id -u)" -eq 0 ]; then
    uid=$(awk -F: '$1 == "tarnwick-station" { print $3 }' "$sysroot/etc/passwd")
    for folder in var/lib/tarnwick var/log/tarnwick; do
        same "$uid" "$(stat -c %u "$sysroot/$folder" 2>/dev/null || true)" "the owner of /$folder"
    done
    [ -d "$sysroot/etc/tarnwick/station/ports" ] || fail "no port map folder for the station"
else
    echo "tmpfiles.d entry not tried: making its folders' owners takes root"
fi
DPKG_ROOT=$sysroot DPKG_MAINTSCRIPT_PACKAGE=tarnwick sh "$work/control/postrm" purge \
    >"$work/postrm.out" 2>&1 || fail "postrm purge: $(cat "$work/postrm.out")"

step "bash completion"
completion=$root/usr/share/bash-completion/completions/tarnwick-cli
mkdir "$work/map"
ln -s /dev/null "$work/map/COM3"
ln -s /dev/null "$work/map/COM12"
touch "$work/map/notes"
complete_line() {
    # shellcheck disable=SC2016
    clean TARNWICK_PORT_DIR="$work/map" bash -c '
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _tarnwick_cli tarnwick-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' sh "$completion" "$@"
}
same "upload " "$(complete_line tarnwick-cli up)" "completion of a command"
same "ee-read ee-write " "$(complete_line tarnwick-cli e)" "completion of commands"
same "--json " "$(complete_line tarnwick-cli --js)" "completion of a global option"
same "--yes " "$(complete_line tarnwick-cli upload --y)" "completion of a command's option"
same "--port " "$(complete_line tarnwick-cli identify --po)" "a global option after the command"
same "--version " "$(complete_line tarnwick-cli --vers)" "completion of --version"
same "COM12 COM3 " "$(complete_line tarnwick-cli --port "")" "completion of the port map"
same "COM3 " "$(complete_line tarnwick-cli identify --port COM3)" "completion of one port"

step "the programs alone configure and build without Google Benchmark"
# A packager builds with -DBUILD_TESTING=OFF; benchmark's CMake package is hidden, so a
# find_package of it fails the configure and a target linking it fails the generate. The
# dry run proves every program's build is complete without compiling it.
programs=$work/programs
cmake -S "$here" -B "$programs" -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON --no-warn-unused-cli >"$work/programs.log" 2>&1 ||
    fail "configure with -DBUILD_TESTING=OFF: $(cat "$work/programs.log")"
ninja -C "$programs" -n tarnwick-cli tarnwick-unitsim tarnwick >"$work/programs.log" 2>&1 ||
    fail "the programs' build: $(cat "$work/programs.log")"
if ninja -C "$programs" -t targets all | grep -E '^[^:]*bench[^:/]*:'; then
    fail "-DBUILD_TESTING=OFF still builds benchmarks"
fi

echo "== package: $(basename "$deb") checked"
