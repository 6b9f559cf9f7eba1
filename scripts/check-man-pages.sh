#!/bin/sh
# The manual pages open from the source tree (man -l) without a warning from
# the formatter, name their program, and list the settings exactly as
# docs/settings.md does (scripts/man-settings.py makes that list).
# Usage: check-man-pages.sh SOURCE_DIR; prints each problem, exit 1 if any.
set -eu
src=${1:?usage: check-man-pages.sh SOURCE_DIR}
status=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

python3 "$src/scripts/man-settings.py" --check "$src" || status=1

for program in SorelMarlo SorelPellin; do
    page="$src/packaging/$program.8"
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_STDERR=1 man --warnings -l "$page" >"$out" 2>"$out.err"; then
        echo "$page: man -l failed: $(cat "$out.err")" >&2
        status=1
    elif [ -s "$out.err" ]; then
        echo "$page: the formatter warns: $(cat "$out.err")" >&2
        status=1
    fi
    rm -f "$out.err"
    # The NAME line, as whatis and lintian read it.
    if ! lexgrog "$page" | grep -q "\"$program - "; then
        echo "$page: its NAME section does not name $program: $(lexgrog "$page")" >&2
        status=1
    fi
    # Every key of docs/settings.md is in the rendered page.
    for key in $(sed -n 's/^| `\([a-z_0-9]*\)` | \(string\|integer\|boolean\) |.*/\1/p' "$src/docs/settings.md"); do
        grep -q "^ *$key\$" "$out" || { echo "$page: the rendered page lists no setting $key" >&2; status=1; }
    done
done
exit $status
