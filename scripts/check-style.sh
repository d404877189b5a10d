#!/usr/bin/env bash
# The style checks: every C++ file of src/, tests/ and bench/ formatted as
# .clang-format says, and clang-tidy (.clang-tidy) finding nothing in them.
#   bash scripts/check-style.sh             both checks
#   bash scripts/check-style.sh --format    the format check only
#   bash scripts/check-style.sh --tidy      clang-tidy only
#   bash scripts/check-style.sh --reformat  rewrite the files in the format
# clang-tidy reads the compile database of a clang build tree of its own
# (HALVANE_TIDY_BUILD_DIR, default build-tidy), in which only the moc output
# is generated, nothing compiled. It runs on every core
# (HALVANE_TIDY_JOBS) through scripts/tidy-cached.py, which skips a file it
# has found clean before in the same preprocessed content, with the same
# .clang-tidy and clang-tidy version (remembered in HALVANE_TIDY_CACHE_DIR,
# default ~/.cache/halvane-tidy; delete it to check everything again), and
# prints what it found; either check failing fails.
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
  jobs=${HALVANE_TIDY_JOBS:-$(nproc)}
  # Built with clang so the database holds flags clang-tidy understands, and
  # configured on each run so it lists every source. Nothing is compiled:
  # the moc files the sources include are generated target by target, as the
  # build does before compiling (the build's own autogen targets would first
  # compile every library they link).
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  find "$build" -name AutogenInfo.json -print0 | xargs -0 -r -P "$jobs" -I{} cmake -E cmake_autogen {} Debug >/dev/null ||
    { echo "check-style: generating the moc files in $build failed" >&2; exit 1; }
  report=$(mktemp "${TMPDIR:-/tmp}/halvane-tidy.XXXXXX")
  trap 'rm -f "$report"' EXIT
  tidy_status=0
  cache=${HALVANE_TIDY_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/halvane-tidy}
  python3 scripts/tidy-cached.py -p "$build" -j "$jobs" --cache "$cache" --root "$root" \
    "^$root/(src|tests|bench)/" >"$report" 2>&1 || tidy_status=$?
  # One line per finding, each once (a header's finding comes from every
  # file that includes it), then its context.
  findings=$(sed -E 's/\x1b\[[0-9;]*m//g' "$report" | grep -E '^/.*: (warning|error): ' | sort -u || true)
  if [ "$tidy_status" -ne 0 ] || [ -n "$findings" ]; then
    echo "check-style: clang-tidy found $(grep -c . <<<"$findings") thing(s):" >&2
    printf '%s\n' "${findings//$root\//}" >&2
    [ -n "$findings" ] || sed -E 's/\x1b\[[0-9;]*m//g' "$report" | tail -20 >&2
    status=1
  else
    echo "check-style: clang-tidy found nothing ($(sed -n 's/^tidy: //p' "$report"))"
  fi
fi
exit "$status"
