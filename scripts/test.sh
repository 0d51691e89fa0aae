#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. ctest's summary at the
# end names the tests that skipped (which do not fail the run).
# BUILD_DIR and CMAKE_ARGS select the variant (see .ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
# A selection without a test fails (a CTEST_ARGS that matches nothing, say), as a failed test does.
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --no-tests=error ${CTEST_ARGS:-}
