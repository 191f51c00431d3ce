#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --preset default "$@"
# The whole run (no ctest filter) ends with a short seeded run of every fuzz target;
# scripts/fuzz.sh with more seconds runs them longer.
if [ $# -eq 0 ]; then
    scripts/fuzz.sh "${MIRUN_FUZZ_SECONDS:-4}"
fi
