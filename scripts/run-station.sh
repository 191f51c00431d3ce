#!/usr/bin/env bash
# Sets up the machine, builds the station and runs it from a writable folder of its own
# (default ~/mirun-station): the station keeps its settings, tokens, log and curl library
# beside its executable.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
station_dir=${MIRUN_STATION_DIR:-$HOME/mirun-station}
mkdir -p "$station_dir"
install -m 0755 build/station/Pravelo "$station_dir/Pravelo"
# The camera module the station loads when it first needs a camera.
install -m 0755 build/capture/libmirun_camera_io.so "$station_dir/libmirun_camera_io.so"
cd "$station_dir"
exec env LANG=th_TH.UTF-8 ./Pravelo
