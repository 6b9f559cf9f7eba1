#!/bin/sh
# Soak with faults under load: the real SorelMarlo between the hub simulator
# and a real mosquitto on loopback, 1,000 state changes per second mixed with
# joins, removals, hub drops and broker restarts, RSS, descriptors and threads
# sampled as it runs. Exits non-zero on growth, on a state change lost while
# both links were up, or on a fault the daemon did not recover from.
#
#   scripts/soak.sh [minutes]      default 60
#
# Samples every minute (every 10 s up to 5 minutes); a fault every minute
# (every 15 s up to 5 minutes), hub drops and broker restarts in turn; a join
# and removal every 20 s (10 s). SOREL_SOAK_RATE sets another rate.
# SOREL_SOAK_BIN names the soak program; otherwise the tree is built in
# build-soak first.
set -eu

minutes=${1:-60}
rate=${SOREL_SOAK_RATE:-1000}
here=$(cd "$(dirname "$0")/.." && pwd)

bin=${SOREL_SOAK_BIN:-}
if [ -z "$bin" ]; then
    build="$here/build-soak"
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target sorel_soak SorelMarlo >/dev/null
    bin="$build/tests/sorel_soak"
fi

short=$(awk -v m="$minutes" 'BEGIN { print (m <= 5) ? 1 : 0 }')
if [ "$short" -eq 1 ]; then
    sample=10 fault=15 join=10
else
    sample=60 fault=60 join=20
fi
exec "$bin" --minutes "$minutes" --rate "$rate" --sample-seconds "$sample" --fault-seconds "$fault" \
    --join-seconds "$join"
