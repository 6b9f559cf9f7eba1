#!/bin/sh
# Builds the libFuzzer targets (clang, ASan+UBSan, in build-fuzz) and runs them.
#
#   scripts/fuzz.sh [SECONDS]   fuzz every target for SECONDS each (default 60),
#                               at most SOREL_FUZZ_JOBS (default 6) at once
#   scripts/fuzz.sh --replay    run every target once over its kept corpus (CI)
#   scripts/fuzz.sh --merge     replace the kept corpora by the fewest inputs
#                               that reach every edge the kept corpora and
#                               the last runs' new inputs reach
#
# SOREL_FUZZ_TARGETS="fuzz_files fuzz_bind" picks targets, SOREL_FUZZ_BUILD
# another build folder. New inputs of a run go to build-fuzz/work/<target>/,
# findings (crash-*, leak-*, timeout-*, oom-*) to build-fuzz/findings/<target>/,
# each run's log to build-fuzz/logs/.
# Prints, per target, the executions and the findings of this run.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SOREL_FUZZ_BUILD:-"$top/build-fuzz"}
mode=fuzz
seconds=60
case "${1:-}" in
--replay) mode=replay ;;
--merge) mode=merge ;;
"") ;;
*) seconds=$1 ;;
esac
jobs=${SOREL_FUZZ_JOBS:-6}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSOREL_BUILD_FUZZ=ON -DSOREL_BUILD_TESTS=OFF >/dev/null
targets=${SOREL_FUZZ_TARGETS:-$(sed -n 's/^  \(fuzz_[a-z_]*\):.*/\1/p' "$top/fuzz/CMakeLists.txt")}
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

# Inputs of the hub dispatch reach the size of a whole synchronisation.
max_len() {
    case $1 in
    fuzz_hub_dispatch_*) echo 16384 ;;
    fuzz_debugport) echo 1024 ;;
    *) echo 4096 ;;
    esac
}

mkdir -p "$build/work" "$build/findings" "$build/logs"
run_one() {
    t=$1
    corpus="$top/fuzz/corpus/$t"
    log="$build/logs/$t.log"
    mkdir -p "$build/work/$t" "$build/findings/$t"
    # Standard output and error of the code under test are closed; libFuzzer
    # writes its own lines and the sanitizers' reports to the log.
    common="-close_fd_mask=3 -timeout=25 -rss_limit_mb=4096 -max_len=$(max_len "$t") -artifact_prefix=$build/findings/$t/"
    case $mode in
    replay)
        # shellcheck disable=SC2086
        "$build/fuzz/$t" $common -runs=0 "$corpus" >"$log" 2>&1 ;;
    merge)
        # Edges only (no hit counts): the kept corpora stay a few dozen files.
        m="$build/merged/$t"
        rm -rf "$m" "$m.new" "$m.joined"
        mkdir -p "$m" "$m.new"
        from="$corpus $build/work/$t"
        case $t in
        fuzz_hub_dispatch_*)
            # Many small streams, each reaching a few edges: joined by flags.
            # shellcheck disable=SC2086
            "$build/fuzz/$t" $common -merge=1 -use_counters=0 "$m.new" $from >"$log" 2>&1 &&
                python3 "$top/fuzz/join.py" "$m.new" "$m.joined" && from="$m.joined" ;;
        esac
        # shellcheck disable=SC2086
        "$build/fuzz/$t" $common -merge=1 -use_counters=0 "$m" $from >>"$log" 2>&1 &&
            rm -rf "$corpus" && cp -r "$m" "$corpus" ;;
    fuzz)
        # shellcheck disable=SC2086
        "$build/fuzz/$t" $common -max_total_time="$seconds" -print_final_stats=1 \
            "$build/work/$t" "$corpus" >"$log" 2>&1 ;;
    esac
}

status=0
pids=""
running=0
for t in $targets; do
    if [ "$running" -ge "$jobs" ]; then
        # Wait for the oldest one (POSIX sh has no wait -n).
        first=${pids%% *}
        pids=${pids#"$first"}
        pids=${pids# }
        wait "$first" || status=1
        running=$((running - 1))
    fi
    rm -f "$build/logs/$t.log"
    run_one "$t" &
    pids="$pids${pids:+ }$!"
    running=$((running + 1))
done
for p in $pids; do
    wait "$p" || status=1
done

total=0
printf '%-24s %14s %9s\n' target executions findings
for t in $targets; do
    log="$build/logs/$t.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    [ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
    [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -1)
    [ -n "$runs" ] || runs=0
    found=$(grep -c -E '^==[0-9]+==ERROR|^FUZZ FINDING|ERROR: libFuzzer' "$log" || true)
    total=$((total + runs))
    printf '%-24s %14s %9s\n' "$t" "$runs" "$found"
    [ "$found" -eq 0 ] || { status=1; echo "  see $log" >&2; }
done
printf '%-24s %14s\n' total "$total"
exit $status
