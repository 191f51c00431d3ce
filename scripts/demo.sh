#!/usr/bin/env bash
# Sets up the machine, builds, and runs the station with everything it needs standing in on
# this machine: pcscd with a virtual card reader and demo ID cards, every outside service on
# 127.0.0.1 over HTTPS, and a file camera showing a live face. A small control window inserts
# and removes the cards and shows what the officer types.
#
#   scripts/demo.sh            click through the station yourself
#   scripts/demo.sh --auto     the whole road plays by itself (officer, two persons) and ends
#
# Everything it writes stays in build/demo-run/ (or $MIRUN_DEMO_FOLDER); Ctrl-C stops it all.
# --skip-setup skips the package installation and the build (the tests use it).
set -euo pipefail
cd "$(dirname "$0")/.."

setup=1
args=()
for argument in "$@"; do
    case "$argument" in
        --skip-setup) setup=0 ;;
        *) args+=("$argument") ;;
    esac
done

if [ "$setup" = 1 ]; then
    scripts/install-deps.sh
    scripts/build.sh
fi

folder=${MIRUN_DEMO_FOLDER:-$PWD/build/demo-run}
# Each run starts afresh, but only a folder an earlier demo made is ever emptied.
if [ -e "$folder" ] && [ ! -e "$folder/.mirun-demo" ] && [ -n "$(ls -A "$folder" 2>/dev/null)" ]; then
    echo "$folder is not empty and was not made by the demo: choose another MIRUN_DEMO_FOLDER." >&2
    exit 1
fi
rm -rf "$folder"
mkdir -p "$folder"
touch "$folder/.mirun-demo"
export LANG=th_TH.UTF-8

# MIRUN_TEST_BINARY_DIR: another build's programs (the debug preset's tests use their own).
bin=${MIRUN_TEST_BINARY_DIR:-build}
demo=("$bin/tools/demo/mirun_demo" --folder "$folder" --station "$bin/station/Pravelo" "${args[@]}")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
    exec "${demo[@]}"
fi
echo "No display was found: the demo runs on a virtual display (Xvfb), where you cannot see it."
echo "Run this command from a desktop session to click through the station yourself."
exec xvfb-run -a -s "-screen 0 1366x768x24" "${demo[@]}"
