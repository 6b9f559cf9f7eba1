#!/bin/sh
# Installs what is needed, builds, and runs the whole test suite.
# Usage: scripts/test.sh [extra ctest arguments]
# SOREL_SANITIZE=address|thread selects a sanitizer build (in build-<name>).
# The plain run also builds the fuzz targets and replays their corpora once
# (scripts/fuzz.sh --replay); SOREL_SKIP_FUZZ_REPLAY=1 leaves that out.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

san=${SOREL_SANITIZE:-}
build="$top/build-test${san:+-$san}"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOREL_SANITIZE="$san" >/dev/null
cmake --build "$build" -j "$jobs"
# Tests talk to their own brokers, hub simulators and database on loopback;
# they run in parallel. Sanitizer builds get more time per test.
cd "$build"
if [ -n "$san" ]; then
    export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp ${LSAN_OPTIONS:-}"
    export SOREL_TEST_TIME_SCALE=${SOREL_TEST_TIME_SCALE:-4}
    ctest -j "$jobs" --output-on-failure --timeout 900 "$@"
else
    ctest -j "$jobs" --output-on-failure "$@"
    if [ -z "${SOREL_SKIP_FUZZ_REPLAY:-}" ]; then
        SOREL_FUZZ_JOBS=$jobs "$top/scripts/fuzz.sh" --replay
    fi
    # The package of this build, installed into a clean Debian 12 root (as
    # root only; SOREL_INSTALL_TEST=0 skips it).
    if [ "$(id -u)" -eq 0 ] && [ "${SOREL_INSTALL_TEST:-1}" != 0 ]; then
        rm -f ./sorel-gateway_*.deb
        cpack -G DEB >/dev/null
        "$top/scripts/install-test.sh" ./sorel-gateway_*.deb
    fi
fi
