#!/usr/bin/env bash
# Whole-process time and peak memory of `einvoice-check ubl` on a typical official
# example and on a 1,000-line invoice generated from it at run time.
#
# usage: bench/run.sh [PATH-TO-einvoice-check] [RUNS]
#   defaults: build/einvoice-check, 7 runs; EICK_SHARED_DIR overrides ../shared.
set -euo pipefail
[ $# -ge 1 ] && program="$(realpath "$1")"
cd "$(dirname "$0")/.."
program="${program:-$(realpath build/einvoice-check)}"
runs="${2:-7}"
shared="${EICK_SHARED_DIR:-../shared}"
example="$shared/en16931/invoices/ubl/examples/ubl-tc434-example1.xml"
[ -x "$program" ] || { echo "no executable at $program (build first)"; exit 1; }
[ -f "$example" ] || { echo "no example invoice at $example"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The example's invoice lines, repeated until there are 1,000, each with its own line id.
# The totals no longer add up, so this invoice lists a few failed assertions: it measures
# speed, not a clean result.
large="$work/invoice-1000-lines.xml"
awk -v wanted=1000 '
  /<cac:InvoiceLine>/ && !in_lines { in_lines = 1 }
  !in_lines { print; next }
  in_lines == 1 {
    block = block $0 "\n"
    if ($0 ~ /<\/cac:InvoiceLine>/) { blocks[++count] = block; block = "" }
    if ($0 ~ /<\/Invoice>/) {
      for (i = 1; i <= wanted; i++) {
        line = blocks[(i - 1) % count + 1]
        sub(/<cbc:ID>[^<]*<\/cbc:ID>/, "<cbc:ID>" i "</cbc:ID>", line)
        printf "%s", line
      }
      print
      in_lines = 2
    }
  }
' "$example" > "$large"

# Peak resident set size of one run in KiB, from GNU time when installed, else from a
# tiny getrusage wrapper compiled on the spot.
peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$work/peak" "$program" ubl "$1" > /dev/null || true
    tail -1 "$work/peak"
  else
    if [ ! -x "$work/peak-rss" ]; then
      cat > "$work/peak-rss.c" <<'C'
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  pid_t pid = fork();
  if (pid == 0) { execv(argv[1], argv + 1); _exit(127); }
  int status; waitpid(pid, &status, 0);
  struct rusage usage; getrusage(RUSAGE_CHILDREN, &usage);
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}
C
      cc -O2 -o "$work/peak-rss" "$work/peak-rss.c"
    fi
    "$work/peak-rss" "$program" ubl "$1" 2> /dev/null | tail -1
  fi
}

# Median wall time in milliseconds over $runs runs.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$program" ubl "$1" > /dev/null || true
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

report() {
  local label="$1" invoice="$2" status
  "$program" ubl "$invoice" > "$work/out" && status=0 || status=$?
  printf '%-28s %8s ms median of %s   peak %8s KiB   status %s, %s\n' "$label" \
    "$(median_ms "$invoice")" "$runs" "$(peak_kib "$invoice")" "$status" "$(sed -n 2p "$work/out")"
}

echo "einvoice-check benchmark: $program"
report "ubl-tc434-example1 (20 lines)" "$example"
report "generated (1,000 lines)" "$large"
