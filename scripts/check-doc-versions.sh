#!/bin/sh
# The documents write the programs' versions out (README, docs/, manual
# pages, Debian changelog); the build takes them from the top CMakeLists.txt. This check
# fails when a version changed there and a document still shows another one.
# Usage: check-doc-versions.sh SOURCE_DIR VERSIONS_ENV (the build folder's
# sorel-versions.env); prints each stale mention, exit 1 if any.
set -eu
src=${1:?usage: check-doc-versions.sh SOURCE_DIR VERSIONS_ENV}
env=${2:?usage: check-doc-versions.sh SOURCE_DIR VERSIONS_ENV}
. "$env"
: "${SOREL_MARLO_VERSION:?not in $env}" "${SOREL_PELLIN_VERSION:?not in $env}"

status=0
# expect FILE PREFIX VERSION: every "PREFIXx.y.z" in FILE has VERSION, and
# there is at least one.
expect() {
    found=$(grep -o "$2[0-9][0-9.-]*[0-9]" "$1" | sed "s/^$2//" | sort -u)
    if [ -z "$found" ]; then
        echo "$1: no \"$2$3\"" >&2
        status=1
    fi
    only "$@"
}
# only FILE PREFIX VERSION: every "PREFIXx.y.z" in FILE, if any, has VERSION.
only() {
    found=$(grep -o "$2[0-9][0-9.-]*[0-9]" "$1" | sed "s/^$2//" | sort -u)
    for v in $found; do
        if [ "$v" != "$3" ]; then
            echo "$1: \"$2$v\", but the build has $3" >&2
            status=1
        fi
    done
}

expect "$src/README.md" "SorelMarlo:" "$SOREL_MARLO_VERSION"
expect "$src/README.md" "SorelPellin:" "$SOREL_PELLIN_VERSION"
expect "$src/README.md" "sorel-gateway_" "$SOREL_MARLO_VERSION-1"
expect "$src/packaging/SorelMarlo.8" "SorelMarlo:" "$SOREL_MARLO_VERSION"
expect "$src/packaging/SorelPellin.8" "SorelPellin:" "$SOREL_PELLIN_VERSION"
for doc in "$src"/docs/*.md; do
    only "$doc" "SorelMarlo:" "$SOREL_MARLO_VERSION"
    only "$doc" "SorelPellin:" "$SOREL_PELLIN_VERSION"
    only "$doc" "sorel-gateway_" "$SOREL_MARLO_VERSION-1"
    only "$doc" "Version:" "$SOREL_MARLO_VERSION"
done
# The package's own entry comes first in its changelog.
top=$(head -n 1 "$src/packaging/debian/changelog")
case "$top" in
"sorel-gateway ($SOREL_MARLO_VERSION-1) "*) ;;
*)
    echo "$src/packaging/debian/changelog: first entry \"$top\", but the package is $SOREL_MARLO_VERSION-1" >&2
    status=1
    ;;
esac
exit $status
