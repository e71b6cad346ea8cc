#!/usr/bin/env bash
# Gives every C++ file of the repository the one shape .clang-format describes (clang-format 14,
# Debian's clang-format-14). With --check, changes nothing and lists the files that differ.
# The reconstruction weights header is written by tools/weights and keeps the generator's shape.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
format="$(command -v clang-format-14 || command -v clang-format)"
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^dsp/saturation/ReconstructionWeights\.h$')
if [[ "${1:-}" == "--check" ]]; then
    status=0
    for f in "${files[@]}"; do
        if ! "$format" --style=file "$f" | cmp -s - "$f"; then
            echo "$f"
            status=1
        fi
    done
    exit "$status"
fi
"$format" --style=file -i "${files[@]}"
