#!/usr/bin/env bash
# Configures and builds the station and its tests with the default preset (folder build/).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default
