#!/usr/bin/env bash
# Formats every C++ source of the repository with its .clang-format.
#
#   scripts/clang-format.sh          rewrite the files in place
#   scripts/clang-format.sh --check  change nothing; list the files that differ and fail if any do
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
    echo "clang-format not found: run scripts/install-deps.sh" >&2
    exit 2
fi

mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')

if [ "${1:-}" = "--check" ]; then
    unformatted=()
    for source in "${sources[@]}"; do
        if ! "$formatter" --style=file "$source" | cmp -s - "$source"; then
            unformatted+=("$source")
        fi
    done
    if [ ${#unformatted[@]} -gt 0 ]; then
        echo "Not formatted as .clang-format says (run scripts/clang-format.sh):" >&2
        printf '  %s\n' "${unformatted[@]}" >&2
        exit 1
    fi
    echo "All ${#sources[@]} C++ sources formatted."
else
    printf '%s\0' "${sources[@]}" | xargs -0 -P "$(nproc)" -n 16 "$formatter" --style=file -i
fi
