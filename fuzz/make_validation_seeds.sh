#!/usr/bin/env bash
# Builds the seed corpus of fuzz_validation from the official example and unit invoices:
# each seed is one profile byte (0: CII, 1: UBL) followed by an invoice. The invoices are
# test data outside the repository, so the corpus is built into the build tree.
#   make_validation_seeds.sh SHARED_DIR OUT_DIR [examples|all]
set -euo pipefail
shared=$1 out=$2 which=${3:-all}
max_bytes=65536  # larger invoices (embedded attachments) only slow the fuzzer down
invoices=$shared/en16931/invoices
rm -rf "$out" && mkdir -p "$out"
add() {  # profile byte, directory
  local byte=$1 dir=$2 f
  [ -d "$dir" ] || return 0
  for f in "$dir"/*.xml "$dir"/*.XML; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -le $max_bytes ] || continue
    { printf "\\x0$byte"; cat "$f"; } > "$out/$byte-$(basename "$dir")-$(basename "$f")"
  done
}
add 0 "$invoices/cii/examples"
add 1 "$invoices/ubl/examples"
if [ "$which" = all ]; then
  add 0 "$invoices/cii/unit"
  add 1 "$invoices/ubl/unit-invoice"
  add 1 "$invoices/ubl/unit-creditnote"
fi
echo "$(ls "$out" | wc -l) seeds in $out"
