#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz", folder build-fuzz/) and runs each for a while.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Default 5 seconds, every target. Each run starts from the seed corpus in fuzz/corpus/<target>/
# and keeps what it finds in build-fuzz/corpus/<target>/ (never in the repository), so a longer
# run goes on from where the last one stopped.
# MIRUN_FUZZ_RUNS=N runs each target N times from the seeds alone instead (with the seconds as a
# cap): the same amount of work on any machine, with nothing carried over from earlier runs, as
# the test run wants. (libFuzzer's mutations still vary a little with address randomisation.)
# A crash leaves its input in build-fuzz/findings/ and makes the script fail; rerun it with
# build-fuzz/fuzz/fuzz_<target> <file>. MIRUN_FUZZ_SEED sets libFuzzer's seed (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=($(ls fuzz/corpus))
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${MIRUN_FUZZ_JOBS:-4}" \
    --target $(printf 'fuzz_%s ' "${targets[@]}")

mkdir -p build-fuzz/findings
failed=()
printf '%-14s %10s %8s %8s %10s\n' target executions coverage features corpus
limits=(-max_total_time="$seconds")
if [ -n "${MIRUN_FUZZ_RUNS:-}" ]; then
    limits+=(-runs="$MIRUN_FUZZ_RUNS")
fi
for target in "${targets[@]}"; do
    if [ -n "${MIRUN_FUZZ_RUNS:-}" ]; then
        work=build-fuzz/corpus-fresh/$target
        rm -rf "$work"
    else
        work=build-fuzz/corpus/$target
    fi
    mkdir -p "$work"
    log=build-fuzz/findings/$target.log
    if ! build-fuzz/fuzz/fuzz_"$target" "$work" "fuzz/corpus/$target" \
        "${limits[@]}" -seed="${MIRUN_FUZZ_SEED:-1}" -max_len=65536 \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/findings/$target-" >"$log" 2>&1; then
        failed+=("$target")
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corp=$(sed -n 's/.* corp: \([0-9/]*[a-zA-Z]*\).*/\1/p' <<<"$last")
    printf '%-14s %10s %8s %8s %10s\n' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
done

if [ ${#failed[@]} -gt 0 ]; then
    for target in "${failed[@]}"; do
        echo "=== $target failed; its log: build-fuzz/findings/$target.log" >&2
        grep -E 'ERROR|SUMMARY|Test unit written|runtime error' "build-fuzz/findings/$target.log" | head -n 20 >&2 || true
    done
    exit 1
fi
