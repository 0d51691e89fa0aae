#!/usr/bin/env bash
# The independent Python model of the range proofs (plain standard library) against the
# golden proofs it wrote and against proofs the library makes from fresh random inputs:
# the model proves every case again, compares the bytes and verifies the proof.
# $1: the build directory.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
model="$here/bulletproof_model.py"
golden="$here/../data/secp256k1-zkp/bulletproof_proofs.txt"
emit="$build/test/zkp_bulletproof_emit"
[ -x "$emit" ] || { echo "bulletproof_model_test: $emit not built" >&2; exit 1; }
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
python3 "$model" check "$golden"
"$emit" > "$tmp"
if ! python3 "$model" check "$tmp"; then
  echo "bulletproof_model_test: the library's proofs that the model refused:" >&2
  cat "$tmp" >&2
  exit 1
fi
