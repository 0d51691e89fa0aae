#!/usr/bin/env bash
# Runs the build-id script over a scratch git repository: a clean tree gives the bare
# commit id, also after a file's time stamp changed; a changed file gives "-dirty".
# Usage: build_info_test.sh <build directory> (unused: the script needs only cmake and git)
set -u

SCRIPT="$(cd "$(dirname "$0")/../.." && pwd)/cmake/WriteBuildInfo.cmake"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILURES=0
REPO="$WORK/repo"
OUT="$WORK/build_info.h"

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

# expect_commit <suffix>: runs the script and checks the id it writes.
expect_commit() {
    cmake -DSOURCE_DIR="$REPO" -DOUTPUT="$OUT" -P "$SCRIPT" || fail "the script failed"
    local want
    want="#define BUILD_GIT_COMMIT \"$(git -C "$REPO" rev-parse --short=12 HEAD)$1\""
    grep -qxF "$want" "$OUT" || fail "expected '$want', got: $(grep BUILD_GIT_COMMIT "$OUT")"
}

git init -q "$REPO"
echo one >"$REPO/file.txt"
git -C "$REPO" add file.txt
git -C "$REPO" -c user.name=test -c user.email=test@example.invalid commit -q -m one

expect_commit ""
# Only the time stamp changes: the tree is still clean.
touch -d '2001-02-03 04:05:06' "$REPO/file.txt"
expect_commit ""
echo two >"$REPO/file.txt"
expect_commit "-dirty"
git -C "$REPO" checkout -q -- file.txt
expect_commit ""

[ "$FAILURES" -eq 0 ] || exit 1
echo "build info: all checks passed"
