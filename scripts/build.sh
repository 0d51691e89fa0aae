#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR (default build) and extra CMake
# arguments in CMAKE_ARGS select the variant; BUILD_TARGETS (default: all) names the
# targets to build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-} >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" --parallel "$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
