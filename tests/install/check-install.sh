#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks that every file lands where a Linux desktop looks for it,
# that the desktop entry and the metainfo pass their validators and agree with each other and with the
# installed files, and that the installed program answers --version and --help.
# Usage: check-install.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
id=io.github.tarvimo.Tarvimo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml

for f in bin/tarvimo "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
    "share/icons/hicolor/32x32/apps/$id.png" "share/icons/hicolor/scalable/apps/$id.svg" \
    share/doc/tarvimo/copyright lib/systemd/user/tarvimo-record.service; do
    [ -s "$prefix/$f" ] || fail "$f is missing or empty"
done
[ -x "$prefix/bin/tarvimo" ] || fail "bin/tarvimo is not executable"
# The program loads its window from this place relative to its own.
modules=("$prefix"/lib/tarvimo/tarvimo-window.so "$prefix"/lib/*/tarvimo/tarvimo-window.so)
found=0
for m in "${modules[@]}"; do
    [ -s "$m" ] && found=$((found + 1))
done
[ $found -eq 1 ] || fail "expected one window module lib[/ARCH]/tarvimo/tarvimo-window.so, found $found"

manpages=()
for m in "$prefix"/share/man/man1/tarvimo.1 "$prefix"/share/man/man1/tarvimo.1.gz; do
    if [ -f "$m" ]; then manpages+=("$m"); fi
done
if [ ${#manpages[@]} -ne 1 ]; then
    fail "expected one manual page share/man/man1/tarvimo.1[.gz], found ${#manpages[@]}"
else
    man=${manpages[0]}
    if [[ $man == *.gz ]]; then
        gzip -t "$man" || fail "$man is not a valid gzip file"
        text=$(gzip -dc "$man")
    else
        text=$(cat "$man")
    fi
    grep -q "^\.TH TARVIMO 1 .*\"Tarvimo $version\"" <<<"$text" || fail "the manual page's .TH line does not carry version $version"
    grep -q '^\.SH NAME' <<<"$text" || fail "the manual page has no NAME section"
fi

# The recorder's user unit names the installed program and passes systemd's own check, which only warns
# of a key it does not know: any word from it fails. It looks the manual up in the prefix.
unit=$prefix/lib/systemd/user/tarvimo-record.service
if [ -f "$unit" ]; then
    grep -qx "ExecStart=$prefix/bin/tarvimo --record" "$unit" ||
        fail "the user unit does not start $prefix/bin/tarvimo --record: $(grep ExecStart "$unit")"
    if command -v systemd-analyze >/dev/null; then
        mkdir -m 700 "$work/runtime"
        if ! out=$(MANPATH=$prefix/share/man XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "$unit" 2>&1) ||
            [ -n "$out" ]; then
            fail "systemd-analyze verify rejects the user unit:"$'\n'"$out"
        fi
    else
        echo "systemd-analyze missing: the user unit is not verified"
    fi
fi

# Anything else in the prefix would be a stray install rule (a library, a header, a test).
while IFS= read -r f; do
    rel=${f#"$prefix"/}
    if ! [[ $rel =~ ^(bin/tarvimo|lib(/[^/]+)?/tarvimo/tarvimo-window\.so|share/applications/$id\.desktop|share/metainfo/$id\.metainfo\.xml|share/icons/hicolor/[^/]+/apps/$id\.(png|svg)|share/man/man1/tarvimo\.1(\.gz)?|share/doc/tarvimo/(copyright|changelog\.gz)|lib/systemd/user/tarvimo-record\.service)$ ]]; then
        fail "unexpected installed file $rel"
    fi
done < <(find "$prefix" -type f -o -type l)

# An icon must sit in the directory of its size, or the icon theme picks the wrong one or none.
while IFS= read -r icon; do
    rel=${icon#"$prefix"/share/icons/hicolor/}
    dir=${rel%%/*}
    case $icon in
    *.png)
        if [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
            fail "$rel is not a PNG image"
            continue
        fi
        width=$(od -An -j16 -N4 -tu1 "$icon" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
        height=$(od -An -j20 -N4 -tu1 "$icon" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
        [ "$dir" = "${width}x${height}" ] || fail "$rel is ${width}x${height}"
        ;;
    *.svg)
        [ "$dir" = scalable ] || fail "$rel: an SVG icon belongs in scalable/"
        grep -q '<svg' "$icon" || fail "$rel is not an SVG image"
        ;;
    esac
done < <(find "$prefix/share/icons" -type f 2>/dev/null)

if [ -f "$desktop" ]; then
    # Its hints count too: one names a second main category, which lists the entry twice in some menus.
    if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
        fail "desktop-file-validate has something to say about the desktop entry:"
        echo "$out"
    fi
    key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
    exec_word=$(key Exec | awk '{print $1}')
    [ -x "$prefix/bin/$exec_word" ] || fail "Exec=$exec_word names no installed program"
    [ "$(key Icon)" = "$id" ] || fail "Icon= is '$(key Icon)', not $id"
    for c in System Monitor; do
        [[ ";$(key Categories)" == *";$c;"* ]] || fail "Categories lacks $c"
    done
    # The menu files it under System alone; a search for what it is about must still find it.
    for k in network traffic bandwidth; do
        [[ ";$(key Keywords)" == *";$k;"* ]] || fail "Keywords lacks $k"
    done
fi

if [ -f "$metainfo" ]; then
    # Pedantic notes count too, but one: the id has upper-case letters, and keeps them, because the
    # autostart entries and icons of existing installs carry its name.
    if ! out=$(appstreamcli validate --no-net --no-color --pedantic "$metainfo" 2>&1); then
        fail "appstreamcli rejects the metainfo:"
        echo "$out"
    elif notes=$(grep -E '^[EWIP]: ' <<<"$out" | grep -Ev "^P: $id:[0-9]+: cid-contains-uppercase-letter $id\$"); then
        fail "appstreamcli --pedantic notes in the metainfo:"$'\n'"$notes"
    fi
    [ "$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo" | head -n1)" = "$id" ] || fail "metainfo <id> is not $id"
    launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
    [ "$launchable" = "$id.desktop" ] || fail "metainfo launchable '$launchable' is not the installed desktop entry"
    binary=$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo")
    if [ -z "$binary" ] || [ ! -x "$prefix/bin/$binary" ]; then
        fail "metainfo provides binary '$binary', which is not installed"
    fi
    newest=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo" | head -n1)
    [ "$newest" = "$version" ] || fail "the newest release in the metainfo is '$newest', the project is $version"
fi

# The program must answer and exit without opening its window. A binary that ignores the options never
# exits on its own; timeout ends it.
if [ -x "$prefix/bin/tarvimo" ]; then
    rc=0
    out=$(QT_QPA_PLATFORM=offscreen timeout 10 "$prefix/bin/tarvimo" --version 2>&1) || rc=$?
    [ $rc -eq 0 ] || fail "tarvimo --version exits with $rc"
    grep -qF "$version" <<<"$out" || fail "tarvimo --version prints '$out', without $version"
    rc=0
    out=$(QT_QPA_PLATFORM=offscreen timeout 10 "$prefix/bin/tarvimo" --help 2>&1) || rc=$?
    [ $rc -eq 0 ] || fail "tarvimo --help exits with $rc"
    grep -qF -- --version <<<"$out" || fail "tarvimo --help does not list --version: '$out'"
    # The installed program finds the window's module where it was installed.
    rc=0
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" TARVIMO_EXIT_AFTER_FIRST_PAINT=1 QT_QPA_PLATFORM=offscreen \
        timeout 20 "$prefix/bin/tarvimo" 2>&1) || rc=$?
    [ $rc -eq 0 ] || fail "the installed tarvimo does not open its window ($rc): $out"
fi

[ $status -eq 0 ] && echo "installed layout OK"
exit $status
