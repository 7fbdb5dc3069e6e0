#!/usr/bin/env bash
# Runs each fuzzer built in a fuzzing build folder on a fresh copy of its seed corpus and of
# every input that once broke its reader, and fails if any of them finds anything: a crash, a
# sanitizer report, a leak, an input slower than 10 s, more than 2 GB resident or a single
# allocation over 512 MB.
#
#   fuzz/run-fuzzers.sh BUILD_DIR SECONDS [NAME...]   explores: a fresh seed each run, SECONDS each
#   fuzz/run-fuzzers.sh --check BUILD_DIR [NAME...]   as CI runs them: the same seed and number of
#                                                     inputs every time (FUZZ_SEED, FUZZ_RUNS)
#
# Every fuzzer (or only those named) runs in BUILD_DIR/fuzz-runs/<name>/: corpus/ (the seeds,
# the earlier findings and what the run added), findings/ (the inputs that broke something) and
# log.txt. FUZZ_JOBS fuzzers run at once (default 1).
set -euo pipefail

usage() {
    echo "usage: $0 BUILD_DIR SECONDS [NAME...] | $0 --check BUILD_DIR [NAME...]" >&2
    exit 2
}
if [ "${1:-}" = --check ]; then
    shift
    [ $# -ge 1 ] || usage
    build=$(cd "$1" && pwd)
    shift
    seed=${FUZZ_SEED:-1}
    runs=${FUZZ_RUNS:-50000}
    # Every seed and every earlier finding is read first, so each is replayed, whatever the budget.
    budget=(-seed="$seed" -runs="$runs")
    said="from seed $seed in $runs runs"
else
    [ $# -ge 2 ] || usage
    build=$(cd "$1" && pwd)
    seconds=$2
    shift 2
    budget=(-max_total_time="$seconds")
    said="in ${seconds} s"
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
list="$build/fuzz/fuzzers.txt"
jobs=${FUZZ_JOBS:-1}

if [ ! -f "$list" ]; then
    echo "$0: $list is missing: configure $build with -DOMBRELO_FUZZ=ON (make fuzz does)" >&2
    exit 2
fi

declare -A executables
names=()
while read -r name executable; do
    executables[$name]=$executable
    names+=("$name")
done <"$list"
if [ $# -gt 0 ]; then
    for name in "$@"; do
        [ -n "${executables[$name]:-}" ] || { echo "$0: no fuzzer named $name" >&2; exit 2; }
    done
    names=("$@")
fi

# The loaders must never allocate without bound: one allocation over 512 MB is a finding, as
# in the sanitized unit tests.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:max_allocation_size_mb=512:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {
    local name=$1 executable=${executables[$1]}
    local work="$build/fuzz-runs/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp -R "$source_dir/fuzz/corpus/$name/." "$work/corpus/"
    if [ -d "$source_dir/fuzz/regressions/$name" ]; then
        cp -R "$source_dir/fuzz/regressions/$name/." "$work/corpus/"
    fi
    "$executable" "${budget[@]}" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log.txt" 2>&1
}

report() {
    local name=$1 status=$2 work="$build/fuzz-runs/$1"
    local runs rate findings
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log.txt")
    findings=$(find "$work/findings" -type f | wc -l)
    if [ "$status" -eq 0 ] && [ "$findings" -eq 0 ]; then
        echo "fuzz $name: nothing found $said: ${runs:-?} runs, ${rate:-?} per second, corpus $(find "$work/corpus" -type f | wc -l) inputs"
        return 0
    fi
    echo "fuzz $name: FOUND SOMETHING (exit status $status, $findings input(s) in $work/findings):" >&2
    grep -E -A40 '==ERROR|runtime error|broke its promise|ERROR: libFuzzer|SUMMARY' "$work/log.txt" | head -80 >&2 || tail -40 "$work/log.txt" >&2
    for finding in "$work/findings"/*; do
        [ -f "$finding" ] || continue
        echo "  $finding ($(stat -c %s "$finding") bytes), replay: ${executables[$name]} $finding" >&2
    done
    return 1
}

failed=0
pids=()
running=()
finish_oldest() {
    local status=0
    wait "${pids[0]}" || status=$?
    report "${running[0]}" "$status" || failed=1
    pids=("${pids[@]:1}")
    running=("${running[@]:1}")
}
for name in "${names[@]}"; do
    run_one "$name" &
    pids+=($!)
    running+=("$name")
    if [ ${#pids[@]} -ge "$jobs" ]; then
        finish_oldest
    fi
done
while [ ${#pids[@]} -gt 0 ]; do
    finish_oldest
done
exit $failed
