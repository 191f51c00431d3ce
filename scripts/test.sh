#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --preset default "$@"
# The whole run (no ctest filter) ends with a short run of every fuzz target: 4000 inputs each
# from its seeds alone; scripts/fuzz.sh with a number of seconds runs them longer.
if [ $# -eq 0 ]; then
    MIRUN_FUZZ_RUNS=${MIRUN_FUZZ_RUNS:-4000} scripts/fuzz.sh 60
fi
