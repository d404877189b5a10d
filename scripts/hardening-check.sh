#!/usr/bin/env bash
# The programs as an attacker meets them:
#   scripts/hardening-check.sh PROGRAM...
# On x86, each is marked for indirect branch tracking and the shadow stack
# (IBT and SHSTK in its .note.gnu.property, which the linker keeps only when
# every object was built with -fcf-protection); and no program reads a test
# hook (no HALVANE_TEST_ variable name is in it).
set -euo pipefail
fail() { echo "hardening-check: $*" >&2; exit 1; }
[ $# -gt 0 ] || fail "name the programs to check"
for program in "$@"; do
  [ -f "$program" ] || fail "$program does not exist"
  case "$(uname -m)" in
    x86_64|i?86)
      notes=$(readelf --notes "$program")
      grep -q 'x86 feature:.*IBT' <<<"$notes" || fail "$program is not marked for IBT"
      grep -q 'x86 feature:.*SHSTK' <<<"$notes" || fail "$program is not marked for SHSTK"
      ;;
  esac
  if grep -aq 'HALVANE_TEST_' "$program"; then
    fail "$program holds a test hook: $(grep -ao 'HALVANE_TEST_[A-Z_]*' "$program" | sort -u | tr '\n' ' ')"
  fi
  echo "hardening-check: $program: ok"
done
