#!/usr/bin/env bash
# Constant-time check: the secret-handling curve operations run under valgrind with their
# secrets marked undefined; any secret-dependent branch or memory index is an error.
# $1: the build directory.
set -euo pipefail
build=$1
bin="$build/test/zkp_ct_check"
if grep -Eq '^TVR_(SANITIZE|TSAN):BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "ct_test: sanitizer build, valgrind cannot run it; checked in the plain build"
  exit 77
fi
if ! command -v valgrind >/dev/null; then
  echo "ct_test: valgrind is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
[ -x "$bin" ] || { echo "ct_test: $bin not built" >&2; exit 1; }
valgrind --quiet --error-exitcode=42 --exit-on-first-error=no --track-origins=yes "$bin"
