#!/usr/bin/env bash
# Whole-process time and peak memory of einvoice-check on typical, large and failing
# invoices, each beside its parse floor (`xmllint --noout STYLESHEET INVOICE`: merely
# parsing both files). The large and failing invoices are generated at run time from
# the official examples into a temporary directory that is removed afterwards.
#
# usage: bench/run.sh [--huge] [--runs N] [PATH-TO-einvoice-check]
#   --huge     also a 200 MB UBL invoice (slow)
#   --runs N   runs per case below 1 MB (median time; default 5); larger cases run once
#   EICK_SHARED_DIR overrides ../shared; EICK_STYLESHEET_DIR the stylesheets' directory
#   (default: beside the program).
set -euo pipefail
huge=0
runs=5
program=""
while [ $# -gt 0 ]; do
  case "$1" in
    --huge) huge=1 ;;
    --runs) runs="$2"; shift ;;
    *) program="$(realpath "$1")" ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
program="${program:-$(realpath build/einvoice-check)}"
shared="${EICK_SHARED_DIR:-../shared}"
stylesheets="${EICK_STYLESHEET_DIR:-$(dirname "$program")}"
ubl_example="$shared/en16931/invoices/ubl/examples/ubl-tc434-example1.xml"
cii_example="$shared/en16931/invoices/cii/examples/CII_example1.xml"
[ -x "$program" ] || { echo "no executable at $program (build first)"; exit 1; }
for f in "$ubl_example" "$cii_example" "$stylesheets/EN16931-UBL-validation.xslt" \
         "$stylesheets/EN16931-CII-validation.xslt"; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
command -v xmllint > /dev/null || { echo "xmllint is needed for the parse floor"; exit 1; }
command -v python3 > /dev/null || { echo "python3 is needed to generate the invoices"; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed for peak memory"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# generate SYNTAX EXAMPLE LINES FAULTS OUT
# The example's lines repeated (cycling) to LINES lines with fresh line ids, the VAT
# breakdown and document totals recomputed so that the invoice stays valid. FAULTS
# failed rules per line: 1 = an unknown unit code, 2 = also an item classification
# with an unknown scheme.
generate() {
  python3 - "$@" <<'PY'
import re, sys
from decimal import Decimal, ROUND_HALF_UP
syntax, example, lines, faults, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
text = open(example, encoding="utf-8").read()
cent = Decimal("0.01")
if syntax == "ubl":
    line_tag, amount_tag, rate_tag, id_tag = "cac:InvoiceLine", "cbc:LineExtensionAmount", "cbc:Percent", "cbc:ID"
else:
    line_tag, amount_tag, rate_tag, id_tag = ("ram:IncludedSupplyChainTradeLineItem",
        "ram:LineTotalAmount", "ram:RateApplicablePercent", "ram:LineID")
first = text.index("<" + line_tag + ">")
last = text.rindex("</" + line_tag + ">") + len(line_tag) + 3
head, tail = text[:first], text[last:]
blocks = re.findall(r"<%s>.*?</%s>" % (line_tag, line_tag), text[first:last], re.S)
def value(tag, block):
    return Decimal(re.search(r"<%s\b[^>]*>([^<]*)</%s>" % (tag, tag), block).group(1))
def replace(tag, block, new):
    return re.sub(r"(<%s\b[^>]*>)[^<]*(</%s>)" % (tag, tag), lambda m: m.group(1) + new + m.group(2), block, count=1)
taxable = {}
body = []
for i in range(lines):
    block = blocks[i % len(blocks)]
    rate = value(rate_tag, block)
    taxable[rate] = taxable.get(rate, Decimal(0)) + value(amount_tag, block)
    block = replace(id_tag, block, str(i + 1))
    if faults >= 1:
        block = re.sub(r'unitCode="[^"]*"', 'unitCode="XXX"', block, count=1)
    if faults >= 2:
        if syntax == "ubl":
            block = block.replace("<cac:ClassifiedTaxCategory>", "<cac:CommodityClassification><cbc:ItemClassificationCode listID=\"XX\">1</cbc:ItemClassificationCode></cac:CommodityClassification><cac:ClassifiedTaxCategory>", 1)
        else:
            block = block.replace("</ram:SpecifiedTradeProduct>", "<ram:DesignatedProductClassification><ram:ClassCode listID=\"XX\">1</ram:ClassCode></ram:DesignatedProductClassification></ram:SpecifiedTradeProduct>", 1)
    body.append(block)
tax = {rate: (amount * rate / 100).quantize(cent, ROUND_HALF_UP) for rate, amount in taxable.items()}
total = sum(taxable.values())
total_tax = sum(tax.values())
money = lambda d: str(d.quantize(cent))
if syntax == "ubl":
    def subtotal(m):
        rate = value("cbc:Percent", m.group(0))
        s = replace("cbc:TaxableAmount", m.group(0), money(taxable[rate]))
        return replace("cbc:TaxAmount", s, money(tax[rate]))
    head = re.sub(r"<cac:TaxSubtotal>.*?</cac:TaxSubtotal>", subtotal, head, flags=re.S)
    head = re.sub(r"(<cac:TaxTotal>\s*<cbc:TaxAmount[^>]*>)[^<]*", lambda m: m.group(1) + money(total_tax), head)
    for tag, amount in (("LineExtensionAmount", total), ("TaxExclusiveAmount", total),
                        ("TaxInclusiveAmount", total + total_tax), ("PayableAmount", total + total_tax)):
        head = replace("cbc:" + tag, head, money(amount))
else:
    def breakdown(m):
        block = m.group(0)
        if "<ram:BasisAmount>" not in block:
            return block
        rate = value("ram:RateApplicablePercent", block)
        block = replace("ram:BasisAmount", block, money(taxable[rate]))
        return replace("ram:CalculatedAmount", block, money(tax[rate]))
    tail = re.sub(r"<ram:ApplicableTradeTax>.*?</ram:ApplicableTradeTax>", breakdown, tail, flags=re.S)
    summary = re.search(r"<ram:SpecifiedTradeSettlementHeaderMonetarySummation>.*?</ram:SpecifiedTradeSettlementHeaderMonetarySummation>", tail, re.S)
    s = summary.group(0)
    for tag, amount in (("LineTotalAmount", total), ("TaxBasisTotalAmount", total),
                        ("TaxTotalAmount", total_tax), ("GrandTotalAmount", total + total_tax),
                        ("DuePayableAmount", total + total_tax)):
        s = replace("ram:" + tag, s, money(amount))
    tail = tail[:summary.start()] + s + tail[summary.end():]
with open(out, "w", encoding="utf-8") as f:
    f.write(head)
    f.write("\n".join(body))
    f.write(tail)
PY
}

# measure INVOICE COMMAND... -> "median-wall-ms median-cpu-ms peak-KiB" over the runs for
# this size. Both ratios are printed: wall time is what a user waits (large invoices are
# validated on several threads), CPU time (user + system) what the machine spends, and on
# a shared machine the wall time also counts waiting for a core. The kernel counts CPU
# time in 10 ms ticks, so an invoice below 1 MB is timed over a loop of `repeat` runs and
# the figure divided; larger ones run three times.
measure() {
  local invoice="$1"; shift
  local n=$runs repeat=20 walls=() cpus=() peak=0
  [ "$(stat -c %s "$invoice")" -gt 1000000 ] && { n=3; repeat=1; }
  [ "$(stat -c %s "$invoice")" -gt 100000000 ] && n=1
  for _ in $(seq "$n"); do
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/peak" \
      bash -c 'for ((i = 0; i < $0; i++)); do "$@" > /dev/null 2>&1; done' "$repeat" "$@" || true
    end=$(date +%s%N)
    walls+=("$(echo "($end - $start) / 1000000 / $repeat" | bc -l)")
    local p u s; read -r p u s < <(tail -1 "$work/peak")
    cpus+=("$(echo "($u + $s) * 1000 / $repeat" | bc -l)")
    [ "$p" -gt "$peak" ] && peak=$p
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "$(median "${walls[@]}") $(median "${cpus[@]}") $peak"
}

declare -A time_of wall_of peak_of size_of
row() {
  local name="$1" profile="$2" invoice="$3" lines="$4" stylesheet
  stylesheet="$stylesheets/EN16931-$(echo "$profile" | tr a-z A-Z)-validation.xslt"
  local results size wall cpu p fwall fcpu fp
  results=$("$program" "$profile" "$invoice" | sed -n 2p)
  size=$(stat -c %s "$invoice")
  read -r wall cpu p < <(measure "$invoice" "$program" "$profile" "$invoice")
  read -r fwall fcpu fp < <(measure "$invoice" xmllint --noout "$stylesheet" "$invoice")
  [ "$(echo "$fcpu > 0" | bc -l)" = 1 ] || fcpu=1
  [ "$(echo "$fwall > 0" | bc -l)" = 1 ] || fwall=1
  time_of[$name]=$cpu; wall_of[$name]=$wall; peak_of[$name]=$p; size_of[$name]=$size
  printf '%-18s %6.1f %7s %8.1f %8.1f %6.2f %8.1f %8.1f %6.2f %8.1f %7.1f  %s\n' "$name" \
    "$(echo "$size / 1048576" | bc -l)" "$lines" "$wall" "$fwall" "$(echo "$wall / $fwall" | bc -l)" \
    "$cpu" "$fcpu" "$(echo "$cpu / $fcpu" | bc -l)" "$(echo "$p / 1024" | bc -l)" \
    "$(echo "$p * 1024 / $size" | bc -l)" "$results"
}

echo "generating invoices in $work"
generate ubl "$ubl_example" 1000 0 "$work/ubl-valid-1000-lines.xml"
generate ubl "$ubl_example" 1000 1 "$work/ubl-fail1-1000-lines.xml"
generate ubl "$ubl_example" 4000 0 "$work/ubl-valid-4000-lines.xml"
generate ubl "$ubl_example" 4000 1 "$work/ubl-fail1-4000-lines.xml"
generate ubl "$ubl_example" 10000 0 "$work/ubl-valid-10000-lines.xml"
generate ubl "$ubl_example" 10000 2 "$work/ubl-fail2-10000-lines.xml"
generate cii "$cii_example" 10000 0 "$work/cii-valid-10000-lines.xml"
[ $huge = 1 ] && generate ubl "$ubl_example" 250000 0 "$work/ubl-valid-250000-lines.xml"

echo "einvoice-check benchmark: $program ($(nproc) cores, $(date -u +%FT%TZ))"
printf '%-18s %6s %7s %8s %8s %6s %8s %8s %6s %8s %7s  %s\n' case MiB lines wall-ms floor-ms ratio \
  cpu-ms floor-ms ratio peak-MiB peak/sz result
row ubl-typical ubl "$ubl_example" 20
row cii-typical cii "$cii_example" 20
row ubl-valid-1000 ubl "$work/ubl-valid-1000-lines.xml" 1000
row ubl-fail1-1000 ubl "$work/ubl-fail1-1000-lines.xml" 1000
row ubl-valid-4000 ubl "$work/ubl-valid-4000-lines.xml" 4000
row ubl-fail1-4000 ubl "$work/ubl-fail1-4000-lines.xml" 4000
row ubl-valid-10000 ubl "$work/ubl-valid-10000-lines.xml" 10000
row ubl-fail2-10000 ubl "$work/ubl-fail2-10000-lines.xml" 10000
row cii-valid-10000 cii "$work/cii-valid-10000-lines.xml" 10000
[ $huge = 1 ] && row ubl-valid-250000 ubl "$work/ubl-valid-250000-lines.xml" 250000

ratio() { echo "${wall_of[$1]} / ${wall_of[$2]}" | bc -l; }
echo
echo "ratios: wall time over the parse floor's, then CPU time over its; the failing ratios below compare"
echo "        wall times"
echo "targets: typical <= 2x floor and <= 20 MiB; 10,000 lines <= 2x floor and peak <= 10x size;"
echo "         failing <= 1.5x valid; 4,000 failing <= 5x 1,000 failing; 200 MB < 60 s and < 2 GiB"
printf 'failing/valid: 1,000 lines %.2f, 4,000 lines %.2f; 4,000/1,000 failing %.2f; 10,000 two faults/valid %.2f\n' \
  "$(ratio ubl-fail1-1000 ubl-valid-1000)" "$(ratio ubl-fail1-4000 ubl-valid-4000)" \
  "$(ratio ubl-fail1-4000 ubl-fail1-1000)" "$(ratio ubl-fail2-10000 ubl-valid-10000)"
