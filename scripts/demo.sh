#!/usr/bin/env bash
# Installs what is missing, builds the tool, and runs it on a demo wallet in a local
# data directory (./demo-data).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
tool=./build/bin/tolvamere-wallet
mkdir -p demo-data
"$tool" -help || true
