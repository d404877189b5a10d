#!/usr/bin/env bash
# ThreadSanitizer over the suites of the threaded code (net, session, api and
# the sign-in flows over them), by hand; CI does not run it.
#   bash scripts/tsan.sh [ctest arguments]
# Builds with clang and -DHALVANE_TSAN=ON in build-tsan (HALVANE_TSAN_BUILD_DIR),
# runs the suites in the test session and writes every report to
# build-tsan/tsan-reports/<suite>.<pid>, then lists how many reports each
# suite got and the project's own functions that appear first in them.
#
# Debian's Qt is not built with ThreadSanitizer, so it cannot see the order
# that Qt's own locks, semaphores, atomics and queued calls make between
# threads: a value handed over through a QSemaphore or a queued call shows
# as a race, and a plain run reports hundreds of them. Point CMAKE_PREFIX_PATH
# at a Qt built with -sanitize thread (HALVANE_TSAN_QT_PREFIX) for reports
# worth reading one by one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${HALVANE_TSAN_BUILD_DIR:-build-tsan}
suites=(http_client_tests http_trust_loading_tests keychain_tests session_store_tests session_restore_tests
  api_client_tests network_path_monitor_tests signin_tests token_endpoint_tests)
prefix=()
[ -n "${HALVANE_TSAN_QT_PREFIX:-}" ] && prefix=(-DCMAKE_PREFIX_PATH="$HALVANE_TSAN_QT_PREFIX")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DHALVANE_TSAN=ON \
  "${prefix[@]}" >/dev/null
cmake --build "$build" -j "${HALVANE_TSAN_JOBS:-$(nproc)}" --target "${suites[@]}"

reports=$(cd "$build" && pwd)/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
# Each suite writes its reports under its own name; exitcode=0 so that a
# suite's own verdict stays what CTest shows.
for suite in "${suites[@]}"; do
  TSAN_OPTIONS="log_path=$reports/$suite exitcode=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    bash scripts/test-session.sh ctest --test-dir "$build" --output-on-failure -R "^${suite}\$" "$@" || status=1
done

echo
echo "ThreadSanitizer reports per suite (in $reports):"
for suite in "${suites[@]}"; do
  count=$(cat "$reports/$suite".* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
  printf '  %-28s %s\n' "$suite" "$count"
done
echo "The project's functions at the top of a report's stacks, most frequent first:"
cat "$reports"/* 2>/dev/null | grep -E '^ +#0 ' | grep -F "$root/" |
  sed -E 's/^ +#0 (.*) \/.*\/((src|tests|bench)\/[^ ]*) .*/\2  \1/' | sort | uniq -c | sort -rn | head -20 || true
exit "$status"
