#!/usr/bin/env bash
# Builds the Debian package of a build directory with CPack and checks its control fields and its files.
# Usage: check-package.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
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
    usr/share/doc/tarvimo/copyright; do
    grep -qx "\./$f" <<<"$files" || fail "the package lacks /$f"
done
grep -Eqx '\./usr/share/man/man1/tarvimo\.1(\.gz)?' <<<"$files" || fail "the package lacks the manual page"
if stray=$(grep -Ev '^\./usr/' <<<"$files"); then
    fail "the package installs outside /usr:" "${stray//$'\n'/ }"
fi
if stray=$(grep -E '^\./usr/local/' <<<"$files"); then
    fail "the package installs into /usr/local:" "${stray//$'\n'/ }"
fi

if [ $status -ne 0 ]; then
    dpkg-deb -I "$deb"
    dpkg-deb -c "$deb"
fi
[ $status -eq 0 ] && echo "package OK: $(basename "$deb"), Depends: $depends"
exit $status
