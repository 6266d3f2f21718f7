#!/usr/bin/env bash
# Browser tests of the web interface against the real core.
# The kit's gallery and the web's tests run side by side (mostly waiting on pages, not
# computing); the kit's report is printed once the web's has ended.
set -euo pipefail
cd "$(dirname "$0")/.."
has_e2e() { node -e "process.exit(require('./$1/package.json').scripts?.e2e ? 0 : 1)"; }

kit_log=$(mktemp)
kit_pid=""
trap 'rm -f "$kit_log"; [ -n "$kit_pid" ] && kill "$kit_pid" 2>/dev/null; true' EXIT
if has_e2e packages/kit; then
  npm run e2e --silent -w packages/kit >"$kit_log" 2>&1 &
  kit_pid=$!
fi
web=0
if has_e2e web; then
  npm run e2e --silent -w web || web=$?
fi
kit=0
if [ -n "$kit_pid" ]; then
  wait "$kit_pid" || kit=$?
  kit_pid=""
  cat "$kit_log"
fi
[ "$web" -eq 0 ] && [ "$kit" -eq 0 ]
