#!/usr/bin/env bash
# Drives the wallet's RPC test host as a client would: every test/wallet/rpc_golden/<case>.rpc
# is fed line by line to a fresh wallet_rpc_host on a fresh data directory, and the reply
# lines must equal <case>.golden exactly (member order, texts and codes included).
#
# Conventions of the case files:
# - <case>.rpc holds request lines in the forms of test/wallet/rpc_host/rpc_host.h; lines
#   starting with "#" are comments and get no reply.
# - "@DATADIR@" in a request stands for the case's data directory; in the replies the
#   directory is written back as "@DATADIR@", so that golden files hold no temporary paths.
# - "#% <options>" lines add host options (default: -regtest -keypool=3).
# - "#% tool-info <wallet>" runs the wallet tool's "info" on that wallet once the host has
#   ended, and its output joins the replies after a line "== tool info <wallet>".
#
# Usage: rpc_host_test.sh [--update] <build directory> [case...]
# With --update, given by hand, the golden files are written from the replies instead (read
# the diff before committing it). Nothing in the environment does that: ctest's run always
# compares.
set -u

UPDATE=0
if [ "${1:-}" = --update ]; then
    UPDATE=1
    shift
fi
BUILD_DIR=${1:?build directory}
shift
HOST="$BUILD_DIR/test/wallet_rpc_host"
TOOL="$BUILD_DIR/bin/tolvamere-wallet"
CASES_DIR="$(cd "$(dirname "$0")" && pwd)/rpc_golden"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILURES=0

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

# run_case <case file>: writes the case's replies (and tool output) to $WORK/<case>.out.
run_case() {
    local rpc=$1
    local name
    name=$(basename "$rpc" .rpc)
    local datadir="$WORK/$name"
    mkdir -p "$datadir"
    local options=(-regtest -keypool=3)
    local tool_wallets=()
    while read -r directive rest; do
        if [ "$directive" = "tool-info" ]; then
            tool_wallets+=("$rest")
        else
            # shellcheck disable=SC2206
            options+=($directive $rest)
        fi
    done < <(sed -n 's/^#% //p' "$rpc")

    local out="$WORK/$name.out"
    sed "s|@DATADIR@|$datadir|g" "$rpc" | "$HOST" -datadir="$datadir" "${options[@]}" >"$out" 2>"$WORK/$name.err"
    local status=$?
    [ "$status" = 0 ] || fail "$name: the host exited $status ($(cat "$WORK/$name.err"))"
    local wallet
    for wallet in "${tool_wallets[@]}"; do
        echo "== tool info $wallet" >>"$out"
        "$TOOL" -datadir="$datadir" -regtest -wallet="$wallet" info >>"$out" 2>&1 || echo "(exit status $?)" >>"$out"
    done
    sed -i "s|$datadir|@DATADIR@|g" "$out"

    local golden="$CASES_DIR/$name.golden"
    if [ "$UPDATE" = 1 ]; then
        cp "$out" "$golden"
        echo "wrote $golden"
        return
    fi
    if [ ! -f "$golden" ]; then
        fail "$name: no golden file $golden"
    elif ! diff -u "$golden" "$out" >&2; then
        fail "$name: replies differ from $golden"
    fi
}

[ -x "$HOST" ] || { echo "FAIL: $HOST is not built" >&2; exit 1; }
[ -x "$TOOL" ] || { echo "FAIL: $TOOL is not built" >&2; exit 1; }

if [ $# -gt 0 ]; then
    for name in "$@"; do run_case "$CASES_DIR/$name.rpc"; done
else
    for rpc in "$CASES_DIR"/*.rpc; do run_case "$rpc"; done
fi

if [ "$FAILURES" -gt 0 ]; then
    echo "$FAILURES failure(s)" >&2
    exit 1
fi
echo "all wallet RPC host cases passed"
