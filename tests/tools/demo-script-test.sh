#!/usr/bin/env bash
# scripts/demo.sh --auto on a virtual display: it proves both demo persons, ends by itself and
# leaves no process and no file outside its folder.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"
folder="$work/demo"

# What the demo started carries its TMPDIR in its environment: whatever still runs with it
# afterwards was left behind (other tests' processes on the machine never match).
left() {
    local name count=0 pid
    for name in "$@"; do
        for pid in $(pgrep -x "$name" || true); do
            if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "TMPDIR=$work/tmp"; then
                count=$((count + 1))
            fi
        done
    done
    echo "$count"
}

# No display: the script must pick the virtual display itself. HOME and TMPDIR point into the
# work folder, so anything the demo left outside its own folder would show there.
# $1: the build whose programs the demo runs (the test's own build).
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work/home" TMPDIR="$work/tmp" \
    MIRUN_TEST_BINARY_DIR="${1:-$repo/build}" MIRUN_DEMO_FOLDER="$folder" "$repo/scripts/demo.sh" --auto --skip-setup >"$work/output.txt" 2>&1 \
    || { cat "$work/output.txt"; echo "FAIL: the demo did not end well"; exit 1; }

grep -q "virtual display" "$work/output.txt" || { echo "FAIL: no hint about the virtual display"; exit 1; }
grep -q "done: 2 persons proven" "$work/output.txt" || { cat "$work/output.txt"; echo "FAIL: the road did not end"; exit 1; }
[ "$(left pcscd)" = 0 ] || { echo "FAIL: a pcscd was left running"; exit 1; }
[ "$(left Pravelo mirun_demo Xvfb)" = 0 ] || { echo "FAIL: the station, the demo or its display was left running"; exit 1; }
[ -z "$(ls -A "$work/home")" ] || { ls -laR "$work/home"; echo "FAIL: files left in HOME"; exit 1; }
[ -z "$(ls -A "$work/tmp")" ] || { ls -laR "$work/tmp"; echo "FAIL: files left in TMPDIR"; exit 1; }
echo "PASS: the demo proved both persons and left nothing behind"
