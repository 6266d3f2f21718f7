#!/usr/bin/env bash
# Checks (or with --fix, rewrites) the C++ sources against .clang-format.
# Usage: scripts/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'shell/*.cpp' 'shell/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/check_format.$$; then
  grep -o '^[^:]*\.\(cpp\|h\):' /tmp/check_format.$$ | sort -u | sed 's/:$//;s/^/  not formatted: /'
  rm -f /tmp/check_format.$$
  echo "Run: make format" >&2
  exit 1
fi
rm -f /tmp/check_format.$$
