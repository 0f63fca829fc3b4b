#!/usr/bin/env bash
# Smoke run of every fuzz target: builds them with clang (libFuzzer, address and
# undefined-behaviour sanitizers) into build-fuzz/ and runs each on its seeds for a short
# fixed time, all at once. Any finding (crash, sanitizer report, timeout, memory limit)
# fails the run; the reproducer is printed in base64 with the fuzzer's report.
# Without the fuzzing toolchain (scripts/setup.sh --fuzz) it says so and succeeds.
#   EICK_FUZZ_SECONDS (default 60) sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${EICK_FUZZ_SECONDS:-60}
build=build-fuzz

cc=clang cxx=clang++
command -v $cxx >/dev/null || { cc=clang-14; cxx=clang++-14; }
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/p.cpp"
if ! command -v $cxx >/dev/null ||
   ! $cxx -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz smoke run skipped: no clang with libFuzzer (scripts/setup.sh --fuzz installs it)"
  exit 0
fi

CC=$cc CXX=$cxx cmake -S . -B $build -G Ninja -DEICK_BUILD_FUZZ=ON -DEICK_BUILD_TESTS=OFF \
  -DEICK_BUILD_BENCH=OFF >/dev/null
targets=(fuzz_loader fuzz_xpath fuzz_xslt)
if cmake --build $build --target help | grep '^fuzz_validation:' >/dev/null; then
  targets+=(fuzz_validation)
else
  echo "fuzz_validation not built: no official stylesheets (EICK_STYLESHEET_DIR)"
fi
cmake --build $build --target "${targets[@]}"

# Seeds and dictionary per target; the fuzzer writes what it finds into a scratch corpus
# listed first, so the seeds stay as they are.
seeds_of() {
  case $1 in
    fuzz_loader) echo fuzz/corpus/loader ;;
    fuzz_xpath) echo fuzz/corpus/xpath ;;
    fuzz_xslt) echo fuzz/corpus/xslt ;;
    fuzz_validation) echo $build/fuzz/seeds/validation-examples ;;
  esac
}
# The invoices run up to 64 KiB; the other targets take the fuzzer's default length.
max_len_of() { [ $1 = fuzz_validation ] && echo 65536 || true; }
dict_of() {
  case $1 in
    fuzz_xpath) echo fuzz/xpath.dict ;;
    fuzz_xslt) echo fuzz/xslt.dict ;;
    fuzz_validation) echo $build/fuzz/validation.dict ;;
  esac
}

work=$build/smoke
rm -rf $work
pids=()
for t in "${targets[@]}"; do
  mkdir -p $work/$t/corpus $work/$t/artifacts
  dict=$(dict_of $t) max_len=$(max_len_of $t)
  # The fuzzer stops itself after the time; the outer bound is for a start-up that hangs.
  timeout --kill-after=30 $((seconds + 600)) $build/fuzz/$t -max_total_time=$seconds -timeout=10 -rss_limit_mb=2048 \
    ${max_len:+-max_len=$max_len} ${dict:+-dict=$dict} -artifact_prefix=$work/$t/artifacts/ -print_final_stats=1 \
    $work/$t/corpus "$(seeds_of $t)" > $work/$t/log 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  execs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' $work/$t/log | grep -o '[0-9]*$' || true)
  cov=$(grep -a '^#[0-9]' $work/$t/log | tail -1 | grep -o 'cov: [0-9]*' || true)
  if [ $status -eq 0 ] && [ -z "$(ls -A $work/$t/artifacts)" ]; then
    echo "$t: no finding in ${seconds}s (${execs:-?} executions, ${cov:-cov: ?})"
    continue
  fi
  failed=1
  echo "$t: FINDING (exit status $status); the fuzzer's report:"
  grep -av -e '^#' -e '^INFO:' $work/$t/log | tail -n 80
  for a in $work/$t/artifacts/*; do
    [ -f "$a" ] || continue
    echo "reproducer $(basename "$a") ($(stat -c %s "$a") bytes), base64:"
    base64 -w 76 "$a"
    echo "replay: base64 -d > input <<< '...'; $build/fuzz/$t input"
  done
done
exit $failed
