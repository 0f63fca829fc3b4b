#!/usr/bin/env bash
# Builds the libFuzzer dictionary of fuzz_validation from the official stylesheets: the
# element and attribute names their rules test, and the code values they compare with.
# The stylesheets are test data outside the repository, so the dictionary is built into
# the build tree.
#   make_validation_dict.sh STYLESHEET_DIR OUT_FILE
set -euo pipefail
dir=$1 out=$2
sheets=("$dir"/EN16931-CII-validation.xslt "$dir"/EN16931-UBL-validation.xslt)
max_list=60  # longer code lists (units, countries, currencies) would drown the rest
{
  # Qualified element names, as names and as start and end tags.
  grep -ohE '\b(cbc|cac|ram|rsm|udt|qdt|cn|ubl|ext):[A-Za-z]+' "${sheets[@]}" | sort -u |
    awk '{ printf "\"%s\"\n\"<%s>\"\n\"</%s>\"\n", $0, $0, $0 }'
  # Attribute names, as written in an invoice.
  grep -ohE '@[A-Za-z]+' "${sheets[@]}" | sort -u | awk '{ printf "\"%s=\\\"\"\n", substr($0, 2) }'
  # Code values: single literals, and the members of short space-separated code lists.
  grep -ohE "'[^']*'" "${sheets[@]}" | tr -d "'" |
    awk -v max=$max_list 'NF >= 1 && NF <= max { for (i = 1; i <= NF; i++) print $i }' |
    grep -E '^[A-Za-z0-9.:_-]{1,12}$' | sort -u | awk '{ printf "\"%s\"\n", $0 }'
  # Namespace declarations the stylesheets select on.
  grep -ohE 'xmlns:(cbc|cac|ram|rsm|udt|qdt|cn|ubl)="[^"]+"' "${sheets[@]}" | sort -u | sed 's/"/\\"/g; s/.*/"&"/'
} > "$out"
echo "$(wc -l < "$out") dictionary entries in $out"
