#!/usr/bin/env bash
# Runs one test (a gtest filter) in a fresh process again and again, with busy loops beside it,
# and counts the runs that fail: for faults that show only now and then, such as a crash as the
# process exits.
#
#   scripts/repeat-test.sh <test binary> <gtest filter> [runs, default 100] [busy loops, default 8]
#
# A crash leaves a core file in the current folder when `ulimit -c unlimited` is set.
set -uo pipefail

binary=$1
filter=$2
runs=${3:-100}
busy=${4:-8}

pids=()
for _ in $(seq 1 "$busy"); do
    sh -c 'while :; do :; done' &
    pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null' EXIT

failed=0
for run in $(seq 1 "$runs"); do
    if ! QT_QPA_PLATFORM=offscreen timeout 60 "$binary" --gtest_filter="$filter" >/dev/null 2>&1; then
        failed=$((failed + 1))
        echo "run $run failed"
    fi
done
echo "$failed of $runs runs failed"
