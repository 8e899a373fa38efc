#!/usr/bin/env bash
# Builds the Debian package of a build directory with CPack and checks its control fields and its files.
# Usage: check-package.sh BUILD_DIR VERSION PROGRAM MODULE CXX
#   PROGRAM and MODULE are the built (unstripped) program and window module, CXX the compiler that built them.
set -euo pipefail

build=$1
version=$2
program=$3
module=$4
cxx=$5
id=io.github.tarvimo.Tarvimo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi

deb=$work/tarvimo_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
    echo "FAIL: cpack made no $(basename "$deb"); it made:"
    ls "$work"
    exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
for expect in "Package=tarvimo" "Version=$version" "Section=net" "Priority=optional" \
    "Maintainer=The Tarvimo developers <tarvimo@example.org>"; do
    name=${expect%%=*}
    [ "$(field "$name")" = "${expect#*=}" ] || fail "$name is '$(field "$name")', not '${expect#*=}'"
done

depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty: dpkg-shlibdeps computed nothing"
grep -q 'libqt6' <<<"$depends" || fail "Depends does not name the Qt 6 libraries: '$depends'"

# Without qt6-wayland the window falls back to XWayland on a Wayland session; without the Liberation fonts it
# condenses its regular face to fit the figures.
recommends=$(field Recommends)
for want in qt6-wayland fonts-liberation; do
    sed -E 's/\([^)]*\)//g; s/[|,]/\n/g' <<<"$recommends" | tr -d ' ' | grep -qx "$want" ||
        fail "Recommends does not name $want: '$recommends'"
done

# A synopsis line and a long description below it.
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "Description has no long description: '$description'"

# The package creates nothing at install time: Debian's own triggers refresh the menu and icon caches.
for script in preinst postinst prerm postrm; do
    if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx "\./$script"; then
        fail "the package has a $script script"
    fi
done

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}')
for f in usr/bin/tarvimo "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml" \
    "usr/share/icons/hicolor/32x32/apps/$id.png" "usr/share/icons/hicolor/scalable/apps/$id.svg" \
    usr/share/doc/tarvimo/copyright usr/lib/systemd/user/tarvimo-record.service; do
    grep -qx "\./$f" <<<"$files" || fail "the package lacks /$f"
done
grep -Eqx '\./usr/share/man/man1/tarvimo\.1(\.gz)?' <<<"$files" || fail "the package lacks the manual page"
unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/user/tarvimo-record.service) || true
grep -qx 'ExecStart=/usr/bin/tarvimo --record' <<<"$unit" ||
    fail "the packaged user unit does not start /usr/bin/tarvimo: $(grep ExecStart <<<"$unit")"
grep -Eqx '\./usr/lib(/[^/]+)?/tarvimo/tarvimo-window\.so' <<<"$files" || fail "the package lacks the window's module"
if stray=$(grep -Ev '^\./usr/' <<<"$files"); then
    fail "the package installs outside /usr:" "${stray//$'\n'/ }"
fi
if stray=$(grep -E '^\./usr/local/' <<<"$files"); then
    fail "the package installs into /usr/local:" "${stray//$'\n'/ }"
fi

# lintian does not compare the changelog with the package: its latest entry must be this version.
latest=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/tarvimo/changelog.gz | gzip -dc | head -n 1) || true
[[ $latest == "tarvimo ($version) "* ]] || fail "the changelog's latest entry is '$latest', not version $version"

# Debian's own checks, every tag counting, informational and pedantic ones too.
if ! command -v lintian >/dev/null || ! command -v hardening-check >/dev/null; then
    fail "lintian or hardening-check (devscripts) is missing: run scripts/setup.sh"
else
    # lintian warns on stderr when run as root, as the tests are.
    tags=$(lintian -I --pedantic --fail-on none "$deb" 2>"$work/lintian.log") || {
        cat "$work/lintian.log"
        fail "lintian did not run"
    }
    [ -z "$tags" ] || fail "lintian reports:"$'\n'"$tags"

    mkdir "$work/root"
    dpkg-deb -x "$deb" "$work/root"
    # Control-flow protection only shows when every linked object carries it, the C library's start files
    # included; where they lack it (Debian 12, or a processor without it) no program can show it, and the
    # compiler flag is checked below instead.
    options=()
    if ! readelf -n "$("$cxx" -print-file-name=crti.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
        options+=(--nocfprotection)
    fi
    # Stack clash protection shows only in a function whose frame exceeds a page, so "unknown" passes here
    # as it does in hardening-check itself; everything else must be there, in every program and module
    # shipped.
    for elf in "$work"/root/usr/bin/* "$work"/root/usr/lib/tarvimo/* "$work"/root/usr/lib/*/tarvimo/*; do
        [ -f "$elf" ] || continue
        [ "$(head -c 4 "$elf" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
        name=${elf#"$work/root/"}
        report=$(hardening-check "${options[@]}" "$elf" 2>&1) || fail "hardening-check fails on $name:"$'\n'"$report"
        if missing=$(tail -n +2 <<<"$report" | grep -Ev ': (yes|unknown)|\(ignored\)$'); then
            fail "$name lacks protections:"$'\n'"$missing"
        fi
    done
fi

# GCC records its code generation options in each compilation unit's debug information: in a build with
# it, every unit of the program must have been compiled with the protections the binary cannot show.
for elf in "$program" "$module"; do
    producers=$(readelf --debug-dump=info "$elf" 2>/dev/null | grep -E 'DW_AT_producer.*GNU C' || true)
    if [ -n "$producers" ]; then
        expected=(-fstack-protector-strong -fstack-clash-protection)
        case $(dpkg --print-architecture) in amd64 | i386) expected+=(-fcf-protection) ;; esac
        for flag in "${expected[@]}"; do
            if lacking=$(grep -v -e " $flag" <<<"$producers"); then
                fail "$(wc -l <<<"$lacking") compilation units of $elf lack $flag"
            fi
        done
    fi
done

if [ $status -ne 0 ]; then
    dpkg-deb -I "$deb"
    dpkg-deb -c "$deb"
fi
[ $status -eq 0 ] && echo "package OK: $(basename "$deb"), Depends: $depends"
exit $status
