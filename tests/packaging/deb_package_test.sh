#!/bin/sh
# Builds the Debian package with CPack, unpacks it into a scratch root and
# checks it as an installed system would see it: control fields, files,
# libraries, desktop entry, icons, udev rule, example settings, the tools and
# the command line with its manual page and bash completion, the window's
# manual page, and the program started from its desktop entry writing its log.
#
# Usage: deb_package_test.sh <cpack> <build-dir> <version> <kinetrace> <kinetrace-passwd>
#        <kinetrace-badge> <kinetrace-cli>
set -eu

cpack=$1
build=$2
version=$3
shift 3
for program in "$@"; do
    if [ ! -x "$program" ]; then
        echo "SKIP: $program is not built"
        exit 77
    fi
done
for tool in dpkg-deb dpkg-query dpkg-shlibdeps desktop-file-validate ldd od; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "FAIL: $tool is missing (scripts/install-deps installs it)"
        exit 1
    }
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
app=""
cleanup() {
    if [ -n "$app" ]; then
        kill "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- the package ---------------------------------------------------------
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
set -- "$work"/out/kinetrace_"$version"_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    ls -l "$work/out"
    echo "FAIL: expected one kinetrace_${version}_<arch>.deb"
    exit 1
fi
deb=$1
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kinetrace ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Section)" ] || fail "no Section"
case "$(field Maintainer)" in
*@*) ;;
*) fail "Maintainer '$(field Maintainer)' has no address" ;;
esac
[ -n "$(field Description)" ] || fail "no Description"

# Runtime dependencies: the Qt 5 and Crypto++ libraries and the SQLite driver
# of the encounters store, each a package that exists (the build machine has
# every one of them installed); the PostgreSQL driver recommended.
depends=$(field Depends)
echo "Depends: $depends"
for lib in libqt5core5a libqt5gui5 libqt5widgets5 libqt5serialport5 libqt5sql5-sqlite \
    'libcrypto\+\+[0-9]+'; do
    echo "$depends" | grep -Eq "(^|[ ,|])$lib( |,|$)" || fail "Depends lacks $lib"
done
field Recommends | grep -Eq "(^|[ ,|])libqt5sql5-psql( |,|$)" || fail "Recommends lacks libqt5sql5-psql"
echo "$depends" | tr ',' '\n' | while IFS= read -r alternatives; do
    name=$(echo "$alternatives" | sed 's/|.*//; s/(.*//; s/ //g')
    dpkg-query -W "$name" >/dev/null 2>&1 || echo "FAIL: Depends names $name, which is no installed package"
done | tee "$work/depfail"
[ -s "$work/depfail" ] && failures=$((failures + 1))

dpkg-deb -e "$deb" "$work/control"
if [ ! -x "$work/control/postinst" ]; then
    fail "postinst is missing or not executable"
elif ! sh -n "$work/control/postinst"; then
    fail "postinst is not valid sh"
fi

# --- the installed files -------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/share/applications/kinetrace.desktop usr/lib/udev/rules.d/60-kinetrace.rules \
    usr/share/doc/kinetrace/README.md usr/share/doc/kinetrace/kinetrace.ini.example \
    usr/share/doc/kinetrace/copyright usr/share/doc/kinetrace/changelog.gz \
    usr/share/man/man1/kinetrace-cli.1.gz usr/share/man/man1/kinetrace.1.gz \
    usr/share/man/man1/kinetrace-passwd.1.gz usr/share/man/man1/kinetrace-badge.1.gz \
    usr/share/bash-completion/completions/kinetrace-cli usr/share/kinetrace/postgresql-roles.sql; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
done
for program in kinetrace kinetrace-passwd kinetrace-badge kinetrace-cli; do
    if [ ! -x "$root/usr/bin/$program" ]; then
        fail "/usr/bin/$program is missing or not executable"
    elif ldd "$root/usr/bin/$program" | grep -q 'not found'; then
        ldd "$root/usr/bin/$program" | grep 'not found'
        fail "/usr/bin/$program needs a library that is not found"
    fi
done

# The desktop entry: valid, its program and icon installed.
desktop=$root/usr/share/applications/kinetrace.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects kinetrace.desktop"
desktop_value() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
[ "$(desktop_value TryExec)" = kinetrace ] || fail "TryExec is not kinetrace"
icon=$(desktop_value Icon)
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 "x" (($5 * 256 + $6) * 256 + $7) * 256 + $8 }'; }
for size in 16 22 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
    if [ ! -f "$png" ]; then
        fail "no ${size}x$size icon $icon.png"
    elif [ "$(png_size "$png")" != "${size}x$size" ]; then
        fail "$icon.png for ${size}x$size is $(png_size "$png")"
    fi
done

grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" 2>/dev/null || fail "no scalable icon $icon.svg"

# The udev rule: the badge's port gets uaccess and is hidden from ModemManager,
# and so is the USB device, where ModemManager also looks.
rules=$root/usr/lib/udev/rules.d/60-kinetrace.rules
grep -v '^[[:space:]]*#' "$rules" >"$work/rules"
has_all() {
    line_pattern=$1
    shift
    grep -F "$line_pattern" "$work/rules" >"$work/matching" || return 1
    for part in "$@"; do
        grep -F "$part" "$work/matching" >"$work/matching.next" || return 1
        mv "$work/matching.next" "$work/matching"
    done
}
has_all 'SUBSYSTEM=="tty"' 'ATTRS{idVendor}=="03eb"' 'ATTRS{idProduct}=="2404"' 'TAG+="uaccess"' \
    'ENV{ID_MM_DEVICE_IGNORE}="1"' || fail "no tty rule for 03eb:2404 with uaccess and ID_MM_DEVICE_IGNORE"
has_all 'SUBSYSTEM=="usb"' '=="03eb"' '=="2404"' 'ENV{ID_MM_DEVICE_IGNORE}="1"' ||
    fail "no usb device rule for 03eb:2404 with ID_MM_DEVICE_IGNORE"

# The example settings: every key explained, none given a value.
example=$root/usr/share/doc/kinetrace/kinetrace.ini.example
for key in administratorPassword superUserPassword endUserPassword unlockKey unlockPassphrase devicePort; do
    grep -q "^;$key=" "$example" || fail "the example settings do not show $key"
done
if grep -Ev '^[[:space:]]*(;|\[General\]$|$)' "$example"; then
    fail "the example settings set a value"
fi

# --- the installed programs ----------------------------------------------
password="pkg-test-$$-password"
hash=$(printf '%s\n' "$password" | "$root/usr/bin/kinetrace-passwd" 2>"$work/passwd.err") || {
    cat "$work/passwd.err"
    fail "kinetrace-passwd failed"
}
echo "$hash" | grep -Eq '^pbkdf2-sha256\$[0-9]+\$[A-Za-z0-9+/]+=*\$[A-Za-z0-9+/]+=*$' ||
    fail "kinetrace-passwd printed '$hash', not a password hash"

if "$root/usr/bin/kinetrace-badge" --help >"$work/badge-help" 2>&1; then
    [ -s "$work/badge-help" ] || fail "kinetrace-badge --help printed nothing"
else
    cat "$work/badge-help"
    fail "kinetrace-badge --help failed"
fi

# The command line: help for each command, with the exit codes; a manual page
# that man reads without complaint.
for command in "" ports download config watch; do
    # shellcheck disable=SC2086
    if "$root/usr/bin/kinetrace-cli" $command --help >"$work/cli-help" 2>&1; then
        grep -q 'Exit codes:' "$work/cli-help" || fail "kinetrace-cli $command --help lists no exit codes"
    else
        cat "$work/cli-help"
        fail "kinetrace-cli $command --help failed"
    fi
done
for page in kinetrace kinetrace-cli kinetrace-passwd kinetrace-badge; do
    if command -v man >/dev/null 2>&1; then
        man_warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
        [ -z "$man_warnings" ] || fail "the manual page of $page has warnings: $man_warnings"
    fi
    gzip -dc "$root/usr/share/man/man1/$page.1.gz" | head -n 1 | grep -qF "\"Kinetrace $version\"" ||
        fail "the manual page of $page does not name version $version"
done
# Every page the command line's page points to is in the package.
gzip -dc "$root/usr/share/man/man1/kinetrace-cli.1.gz" | sed -n 's/^\.BR \([-a-z\\]*\) (1).*/\1/p' |
    sed 's/\\//g' | while IFS= read -r page; do
    [ -f "$root/usr/share/man/man1/$page.1.gz" ] || echo "$page"
done >"$work/missing-pages"
[ -s "$work/missing-pages" ] && fail "kinetrace-cli(1) points to pages the package lacks: $(cat "$work/missing-pages")"

# The completion, as bash runs it for a line typed so far: commands, a
# command's options, and the configuration keys from the installed program.
complete_line() {
    bash -c '. "$1"; COMP_WORDS=("$2"); COMP_LINE="$2 $3"; COMP_POINT=${#COMP_LINE}
             _kinetrace_cli; printf "%s\n" "${COMPREPLY[@]}"' _ \
        "$root/usr/share/bash-completion/completions/kinetrace-cli" "$root/usr/bin/kinetrace-cli" "$1" | sort | tr '\n' ' '
}
[ "$(complete_line '')" = "config download ports store trace watch " ] ||
    fail "completion of a command gives '$(complete_line '')'"
[ "$(complete_line 'store ')" = "audit import people prune stats " ] ||
    fail "completion of the store's steps gives '$(complete_line 'store ')'"
[ "$(complete_line 'config apply --dr')" = "--dry-run " ] ||
    fail "completion of config's options gives '$(complete_line 'config apply --dr')'"
[ "$(complete_line 'config set MEAS:MA')" = "MAXDIST= MAXTIME= " ] ||
    fail "completion of configuration keys gives '$(complete_line 'config set MEAS:MA')'"

# Start the program the way a desktop launcher does: the entry's command with
# the installed programs on PATH, from some unrelated directory. It must run
# in ~/Kinetrace and log there.
unlock_key=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
unlock_passphrase=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
cat >"$work/Kinetrace.ini" <<EOF
[General]
administratorPassword=$hash
superUserPassword=$hash
endUserPassword=$hash
unlockKey=$unlock_key
unlockPassphrase=$unlock_passphrase
EOF
mkdir "$work/home" "$work/elsewhere"
exec_line=$(desktop_value Exec)
case "$exec_line" in
*%*) fail "Exec has field codes the test does not expand: $exec_line" ;;
esac
(
    cd "$work/elsewhere"
    unset QT_DEVICE_PIXEL_RATIO QT_AUTO_SCREEN_SCALE_FACTOR QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
    HOME=$work/home PATH=$root/usr/bin:$PATH KINETRACE_SETTINGS=$work/Kinetrace.ini \
        QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home/.run
    export HOME PATH KINETRACE_SETTINGS QT_QPA_PLATFORM XDG_CONFIG_HOME XDG_RUNTIME_DIR
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    eval "exec $exec_line" >"$work/app.out" 2>&1
) &
app=$!
log=$work/home/Kinetrace/log.txt
start_line='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} DBG default: AA_EnableHighDpiScaling:  true$'
# The splash stays two seconds; the program must still be running after it.
waited=0
while [ $waited -lt 30 ]; do
    sleep 0.5
    waited=$((waited + 1))
    kill -0 "$app" 2>/dev/null || break
    [ $waited -ge 6 ] && [ -f "$log" ] && grep -Eq "$start_line" "$log" && break
done
if ! kill -0 "$app" 2>/dev/null; then
    wait "$app" && status=0 || status=$?
    app=""
    cat "$work/app.out"
    fail "kinetrace exited (status $status) within $((waited / 2)) s of starting"
fi
if [ ! -f "$log" ]; then
    ls -la "$work/home" "$work/elsewhere"
    fail "kinetrace started from its desktop entry wrote no ~/Kinetrace/log.txt"
elif ! grep -Eq "$start_line" "$log"; then
    cat "$log"
    fail "~/Kinetrace/log.txt lacks the start-up line"
fi
[ -e "$work/elsewhere/log.txt" ] && fail "the log went to the launcher's directory"
if [ -n "$app" ]; then
    kill "$app"
    wait "$app" 2>/dev/null || true
    app=""
fi
for secret in "$password" "$unlock_key" "$unlock_passphrase"; do
    if grep -rqF "$secret" "$work/home" "$work/app.out"; then
        fail "a secret from the settings file reached a file"
    fi
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package checks passed"
