#!/usr/bin/env bash
# Installs what is missing, builds the tool (and only the libraries it links, none of
# the tests or benchmarks), and runs it on a demo wallet in a local data directory
# (./demo-data).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_TARGETS=tolvamere-wallet ./scripts/build.sh
tool=./build/bin/tolvamere-wallet
mkdir -p demo-data
# A demo wallet on the regression-test network; "create" refuses an existing one, so a
# second run only shows it again.
if [ ! -e demo-data/regtest/wallets/demo ]; then
    "$tool" -regtest -datadir=./demo-data -wallet=demo create
fi
"$tool" -regtest -datadir=./demo-data -wallet=demo info
