#!/usr/bin/env bash
# Browser tests of the web interface against the real core.
set -euo pipefail
cd "$(dirname "$0")/.."
for ws in packages/kit web; do
  if node -e "process.exit(require('./$ws/package.json').scripts?.e2e ? 0 : 1)"; then
    npm run e2e --silent -w "$ws"
  fi
done
