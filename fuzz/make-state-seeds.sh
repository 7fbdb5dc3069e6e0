#!/usr/bin/env bash
# Writes the state loader's seeds into fuzz/corpus/state_loader/ from a fuzzing build folder
# (default build-fuzz). Run it when the state's layout changes, and commit the result.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
cmake --build "$build" --parallel 6 --target ombrelo_state_seeds
rm -f fuzz/corpus/state_loader/*.state
"$build/fuzz/ombrelo_state_seeds" fuzz/corpus/state_loader
ls -l fuzz/corpus/state_loader
