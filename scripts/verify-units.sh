#!/bin/sh
# Checks the systemd units with systemd-analyze: they must load without a
# single complaint (unknown keys and bad values are only warnings there).
# Usage: scripts/verify-units.sh UNIT_DIR [SBIN_DIR...]
# With SBIN_DIRs the units are checked on copies whose ExecStart= names the
# programs found there (a build tree, before installing); the manual pages
# are then not looked for.
set -eu
units=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
man=yes
for u in "$units"/*.service; do
    name=$(basename "$u")
    if [ $# -gt 0 ]; then
        man=no
        prog=$(sed -n 's|^ExecStart=/usr/sbin/||p' "$u")
        bin=
        for d in "$@"; do [ -x "$d/$prog" ] && bin="$d/$prog" && break; done
        [ -n "$bin" ] || { echo "verify-units: $prog not found in $*" >&2; exit 1; }
        sed "s|^ExecStart=/usr/sbin/$prog|ExecStart=$bin|" "$u" > "$tmp/$name"
    else
        cp "$u" "$tmp/$name"
    fi
done
status=0
systemd-analyze verify --man=$man "$tmp"/*.service > "$tmp/out" 2>&1 || status=$?
cat "$tmp/out"
if [ "$status" -ne 0 ] || [ -s "$tmp/out" ]; then
    echo "verify-units: FAILED" >&2
    exit 1
fi
echo "verify-units: $(cd "$tmp" && ls *.service | tr '\n' ' ')ok"
