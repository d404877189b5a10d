#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in a build folder of
# their own and runs each of them for the given number of seconds (default
# 60), all at once, starting from the committed seed corpus. Fails when any
# target finds a crash, a leak, a timeout or runs out of memory; the
# reproducer is left in <build>/fuzz-runs/<target>/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
build=${HALVANE_FUZZ_BUILD_DIR:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DHALVANE_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${HALVANE_FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzzers

targets=(jwt_expiry callback_query token_response configuration url_delivery)
runs="$build/fuzz-runs"
rm -rf "$runs"
pids=()
for target in "${targets[@]}"; do
  dir="$runs/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp tests/fuzz/corpus/"$target"/* "$dir/corpus/"
  # Inputs a bit over the property-list size limit still reach the reader's
  # own refusal; every other reader takes the default length.
  extra=()
  [ "$target" = configuration ] && extra=(-max_len=70000)
  QT_QPA_PLATFORM=offscreen HALVANE_LOG_STDERR=1 \
    "$build/tests/fuzz/fuzz_$target" "$dir/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${extra[@]}" >"$dir/log.txt" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  dir="$runs/$target"
  status=0
  wait "${pids[$i]}" || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" | tail -1)
  findings=$(find "$dir/artifacts" -type f | wc -l)
  printf '%-16s %6ss  %12s executions  %s findings  corpus %s\n' "$target" "$seconds" "${executions:-?}" \
    "$findings" "$(find "$dir/corpus" -type f | wc -l)"
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "fuzz_$target failed (exit $status); see $dir/log.txt" >&2
    grep -m 5 -E 'ERROR|SUMMARY|runtime error' "$dir/log.txt" >&2 || true
  fi
done
exit "$failed"
