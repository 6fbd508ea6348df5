#!/usr/bin/env bash
# Builds the programs as a user turns the debug log on (README): this source tree configured
# with -DFETCH_DEBUG_LOG=ON in a build folder of its own, then fetchweb and fetchd there.
# Usage: build_with_debug_log.sh SOURCE_DIR BUILD_DIR. Incremental when BUILD_DIR is kept.
set -euo pipefail
source_dir=$1
build_dir=$2
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DFETCH_DEBUG_LOG=ON -DFETCH_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target fetchweb fetchd -j "$(nproc)"
