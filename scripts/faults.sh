#!/bin/sh
# The fault-cycle tests (tests/integration/faults_*_itest.cpp) with more
# cycles than the suite runs: hub drops, broker restarts, the account refused
# then accepted, a hub that never answers, the hub database stopped and
# started, SIGKILL during state-file writes and a full state folder.
#
#   scripts/faults.sh [cycles] [gtest arguments...]     default 100 cycles
#
# for example scripts/faults.sh 1000 --gtest_filter='*HubDrops*'.
#
# SOREL_FAULT_BUILD names a build folder to use (otherwise build-faults is
# configured and built here). Every cycle checks what must hold after it;
# each test prints its resource figures (RSS, descriptors, threads).
set -eu

cycles=${1:-100}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SOREL_FAULT_BUILD:-}
if [ -z "$build" ]; then
    build="$here/build-faults"
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" >/dev/null
fi
# The test programs are run directly: the suite's per-test time-outs are
# for its own small counts.
status=0
for t in "$build"/tests/integration/faults_*_itest; do
    echo "=== $(basename "$t"), $cycles cycles"
    SOREL_FAULT_CYCLES=$cycles "$t" "$@" || status=1
done
exit $status
