#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR (default build) and extra CMake
# arguments in CMAKE_ARGS select the variant.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
