#!/usr/bin/env bash
# The man pages against what they describe: packbench-cli(1) has an entry for every option of
# --help and none it lacks, packbench-programs(1) names every program of arch/, and groff reads
# every page without a warning.
# Usage: man_pages_test.sh PACKBENCH_CLI MAN_SOURCE_DIR CODEC_PROGRAMS_TXT
set -uo pipefail
cli=$1 man=$2 programs_list=$3
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The options section's entries: the first option on each line after .TP.
documented=$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH/ { on = 0 }
                  on && tp { if (match($0, /\\-\\-[a-z][a-z0-9-]*/)) print substr($0, RSTART, RLENGTH); tp = 0 }
                  on && /^\.TP/ { tp = 1 }' "$man/packbench-cli.1" | sed 's/\\-/-/g' | sort -u)
offered=$("$cli" --help | grep -oE '^ {2}--[a-z][a-z0-9-]*' | sed 's/^ *//' | sort -u)
missing=$(comm -13 <(echo "$documented") <(echo "$offered"))
extra=$(comm -23 <(echo "$documented") <(echo "$offered"))
[ -z "$missing" ] || fail "packbench-cli.1 lacks an entry for:" $missing
[ -z "$extra" ] || fail "packbench-cli.1 describes options --help does not have:" $extra
[ -n "$offered" ] || fail "no options in --help"

while IFS=$'\t' read -r _ program _; do
    grep -qF ".B ${program}" "$man/packbench-programs.1" || fail "packbench-programs.1 lacks $program"
done <"$programs_list"
exits=$(awk '/^\.SH EXIT STATUS/ { on = 1; next } /^\.SH/ { on = 0 }
             on && /^\.B [0-9]+$/ { printf "%s ", $2 }' "$man/packbench-programs.1")
[ "$exits" = "0 1 2 3 4 5 6 7 " ] || fail "packbench-programs.1 exit statuses: '$exits'"

if command -v groff >/dev/null; then
    for page in "$man"/*.1; do
        warnings=$(LC_ALL=C.UTF-8 groff -k -man -ww -z -Tutf8 "$page" 2>&1)
        [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    done
else
    echo "groff is not installed: the pages' roff is not checked"
fi
[ "$failures" -eq 0 ] || exit 1
echo "ok: $(echo "$offered" | wc -l) options documented"
