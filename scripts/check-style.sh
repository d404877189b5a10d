#!/usr/bin/env bash
# The style checks: every C++ file of src/, tests/ and bench/ formatted as
# .clang-format says, and clang-tidy (.clang-tidy) finding nothing in them.
#   bash scripts/check-style.sh             both checks
#   bash scripts/check-style.sh --format    the format check only
#   bash scripts/check-style.sh --tidy      clang-tidy only
#   bash scripts/check-style.sh --reformat  rewrite the files in the format
# clang-tidy reads the compile database of a clang build tree of its own
# (HALVANE_TIDY_BUILD_DIR, default build-tidy): configured once, and only
# the moc output generated in it, no compilation. It runs on every core
# (HALVANE_TIDY_JOBS) and prints what it found; either check failing fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=${1:-all}
case "$mode" in
  all | --format | --tidy | --reformat) ;;
  *) echo "usage: $0 [--format | --tidy | --reformat]" >&2; exit 2 ;;
esac

# Files as git sees them (tracked, and new ones not ignored).
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done)

if [ "$mode" = --reformat ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 clang-format -i
  exit 0
fi

status=0
if [ "$mode" = all ] || [ "$mode" = --format ]; then
  unformatted=()
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if [ "${#unformatted[@]}" -gt 0 ]; then
    echo "check-style: ${#unformatted[@]} of ${#files[@]} files are not formatted as .clang-format says:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "check-style: 'bash scripts/check-style.sh --reformat' rewrites them; 'clang-format --dry-run FILE' shows where" >&2
    status=1
  else
    echo "check-style: ${#files[@]} files formatted"
  fi
fi

if [ "$mode" = all ] || [ "$mode" = --tidy ]; then
  build=${HALVANE_TIDY_BUILD_DIR:-build-tidy}
  # Built with clang so the database holds flags clang-tidy understands; the
  # global autogen target writes the moc files the sources include.
  if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_GLOBAL_AUTOGEN_TARGET=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  fi
  cmake --build "$build" --target autogen -j "${HALVANE_TIDY_JOBS:-$(nproc)}" >/dev/null
  report=$(mktemp "${TMPDIR:-/tmp}/halvane-tidy.XXXXXX")
  trap 'rm -f "$report"' EXIT
  tidy_status=0
  run-clang-tidy -p "$build" -j "${HALVANE_TIDY_JOBS:-$(nproc)}" -quiet "^$root/(src|tests|bench)/" \
    >"$report" 2>&1 || tidy_status=$?
  # One line per finding, each once (a header's finding comes from every
  # file that includes it), then its context.
  findings=$(sed -E 's/\x1b\[[0-9;]*m//g' "$report" | grep -E '^/.*: (warning|error): ' | sort -u || true)
  if [ "$tidy_status" -ne 0 ] || [ -n "$findings" ]; then
    echo "check-style: clang-tidy found $(grep -c . <<<"$findings") thing(s):" >&2
    printf '%s\n' "${findings//$root\//}" >&2
    [ -n "$findings" ] || sed -E 's/\x1b\[[0-9;]*m//g' "$report" | tail -20 >&2
    status=1
  else
    echo "check-style: clang-tidy found nothing"
  fi
fi
exit "$status"
