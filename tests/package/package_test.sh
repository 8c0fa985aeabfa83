#!/usr/bin/env bash
# The .deb that `cpack -G DEB` makes from the finished build, built into a temporary folder.
#   contents: its control fields and its file list, the binaries stripped, the pages compressed.
#   install:  unpacked into a scratch root, its packbench-cli lists and runs the programs there.
# Usage: package_test.sh contents|install BUILD_DIR CODEC_PROGRAMS_TXT [SANITIZED]
#   SANITIZED 1: a sanitizer build, whose programs are linked dynamically: no lintian verdict.
set -euo pipefail
mode=$1 build=$2 programs_list=$3 sanitized=${4:-0}

for tool in cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev; do
    if ! command -v "${tool%%:*}" >/dev/null; then
        echo "SKIPPED: ${tool%%:*} (Debian package ${tool#*:}) is not installed, so no .deb is built"
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack -G DEB failed"
    exit 1
fi
debs=("$tmp"/out/packbench_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    ls -l "$tmp/out"
    echo "FAIL: expected one packbench_*.deb"
    exit 1
fi
deb=${debs[0]}

# The catalogue's programs, as this build makes them.
mapfile -t programs < <(cut -f2 "$programs_list")
[ ${#programs[@]} -ge 10 ] || fail "only ${#programs[@]} programs in $programs_list"

case $mode in
contents)
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = packbench ] || fail "Package is '$(field Package)'"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
        fail "Architecture is '$(field Architecture)'"
    # The version from git: project version, then ~gitN.gHASH (untagged) or +gitN.gHASH.
    source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    version=$(field Version)
    if head=$(git -C "$source_dir" rev-parse --short=7 HEAD 2>/dev/null); then
        [[ $version =~ ^[0-9][0-9.]*([~+]git[0-9]+\.g[0-9a-f]+)?$ ]] || fail "Version '$version'"
        if [[ $version == *git* && $version != *".g$head" ]]; then
            fail "Version '$version' does not name the commit $head"
        fi
    fi
    [[ $deb == */packbench_${version}_$(field Architecture).deb ]] || fail "file name $deb"
    depends=$(field Depends)
    for dep in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libstdc++6 qt6-translations-l10n; do
        [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
    done
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    [ -n "$(field Description)" ] || fail "no Description"

    # Every file the package must hold, with its kind: f file, x executable, l link (target).
    expected=(
        "l usr/bin/packbench -> ../lib/packbench/packbench"
        "l usr/bin/packbench-cli -> ../lib/packbench/packbench-cli"
        "x usr/lib/packbench/packbench"
        "x usr/lib/packbench/packbench-cli"
        "x usr/lib/packbench/packbench-launch"
        "f usr/lib/packbench/doc/algorithm_notes.html"
        "f usr/share/applications/packbench.desktop"
        "f usr/share/icons/hicolor/16x16/apps/packbench.xpm"
        "f usr/share/icons/hicolor/32x32/apps/packbench.xpm"
        "f usr/share/icons/hicolor/scalable/apps/packbench.svg"
        "f usr/share/metainfo/packbench.metainfo.xml"
        "f usr/share/bash-completion/completions/packbench-cli"
        "f usr/share/man/man1/packbench.1.gz"
        "f usr/share/man/man1/packbench-cli.1.gz"
        "f usr/share/man/man1/packbench-programs.1.gz"
        "f usr/share/doc/packbench/algorithm_notes.html"
        "f usr/share/doc/packbench/copyright"
        "f usr/share/doc/packbench/changelog.gz"
        "f usr/share/lintian/overrides/packbench"
    )
    for p in "${programs[@]}"; do expected+=("x usr/lib/packbench/arch/$p"); done

    # dpkg-deb -c: mode, owner, size, date, time, ./path [-> target]
    dpkg-deb -c "$deb" | awk '{ p = $6; sub(/^\.\//, "", p); t = ""
                                if ($7 == "->") t = " -> " $8
                                print substr($1, 1, 1) substr($1, 4, 1) " " $2 " " p t }' \
        >"$tmp/list"
    declare -A listed
    while read -r perm owner path rest; do
        [ "$owner" = root/root ] || fail "$path is owned by $owner"
        case ${perm:0:1} in
        d) continue ;;
        l) kind=l ;;
        -) [ "${perm:1:1}" = x ] && kind=x || kind=f ;;
        *) kind=? ;;
        esac
        listed["$kind $path${rest:+ $rest}"]=1
    done <"$tmp/list"
    for entry in "${expected[@]}"; do
        if [ -n "${listed[$entry]+x}" ]; then unset "listed[$entry]"; else fail "missing: $entry"; fi
    done
    # Anything else may only be another program of this build in arch/.
    for entry in "${!listed[@]}"; do
        if [[ $entry =~ ^x\ usr/lib/packbench/arch/([^/]+)$ ]] &&
            [ -x "$build/bin/arch/${BASH_REMATCH[1]}" ]; then
            continue
        fi
        fail "unexpected: $entry"
    done

    # Stripped programs, compressed man pages and changelog, the entry starting the linked command.
    dpkg-deb -x "$deb" "$tmp/root"
    for f in "$tmp"/root/usr/lib/packbench/packbench* "$tmp"/root/usr/lib/packbench/arch/*; do
        readelf -S "$f" >"$tmp/sections"
        if grep -q '\.debug_info' "$tmp/sections"; then fail "${f#"$tmp"/root/} is not stripped"; fi
    done
    for f in "$tmp"/root/usr/share/man/man1/*.gz "$tmp"/root/usr/share/doc/packbench/changelog.gz; do
        gzip -t "$f" || fail "${f#"$tmp"/root/} is not gzip"
    done
    entry=$(zcat "$tmp/root/usr/share/doc/packbench/changelog.gz")
    [[ $entry == "packbench ($version) "* ]] || fail "changelog's entry is not for $version"
    grep -qx 'Exec=/usr/bin/packbench' "$tmp/root/usr/share/applications/packbench.desktop" ||
        fail "desktop entry: $(grep Exec "$tmp/root/usr/share/applications/packbench.desktop")"
    # Where lintian is installed: no error and no warning, overrides as the package states them.
    if [ "$sanitized" = 1 ]; then
        echo "a sanitizer build's package is not the one shipped: its lintian check is left out"
    elif command -v lintian >/dev/null; then
        lintian --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1 ||
            fail "lintian: $(grep -E '^[EW]:' "$tmp/lintian" || cat "$tmp/lintian")"
    else
        echo "lintian is not installed: the package's lintian check is left out"
    fi
    ;;
install)
    dpkg -x "$deb" "$tmp/root"
    cli=$tmp/root/usr/bin/packbench-cli
    arch=$tmp/root/usr/lib/packbench/arch
    # Through the link in bin/: the programs are found beside the real executable.
    if ! "$cli" --list >"$tmp/listing" 2>&1; then
        cat "$tmp/listing"
        fail "packbench-cli --list failed"
    fi
    for p in "${programs[@]}"; do
        grep -qE "^\S+ +.* $arch/$p +yes\$" "$tmp/listing" ||
            fail "--list does not show $arch/$p present: $(grep -F "$p" "$tmp/listing" || true)"
    done
    # One program by hand, then the bench with one algorithm both ways over a small file.
    mkdir "$tmp/work"
    head -c 20000 "$tmp/root/usr/lib/packbench/doc/algorithm_notes.html" >"$tmp/work/page.html"
    "$arch/lzsspack.exe" e "$tmp/work/page.html" "$tmp/work/page.html.lzss" ||
        fail "lzsspack.exe e failed"
    "$arch/lzsspack.exe" d "$tmp/work/page.html.lzss" "$tmp/work/page.lzss.html" ||
        fail "lzsspack.exe d failed"
    cmp -s "$tmp/work/page.html" "$tmp/work/page.lzss.html" || fail "lzsspack.exe round trip differs"
    if ! "$cli" "$tmp/work/page.html" --algos rle --runs 1 --workdir "$tmp/work" \
        >"$tmp/bench" 2>&1; then
        cat "$tmp/bench"
        fail "packbench-cli on one file failed"
    fi
    grep -q '^RLE+BWT ' "$tmp/bench" || fail "no RLE+BWT row in: $(cat "$tmp/bench")"
    [ -s "$tmp/root/usr/share/doc/packbench/algorithm_notes.html" ] || fail "no documentation page"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); package $(basename "$deb")"
    exit 1
fi
echo "ok: $(basename "$deb") $mode"
