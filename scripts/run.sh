#!/usr/bin/env bash
# Starts the program: the window when there is a display; else the bridge on 5184, with the
# built page served on 5183 for a browser on this machine.
set -euo pipefail
bin="$1"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin"
fi
cd "$(dirname "$0")/.."
page_pid=""
if [ -f dist/index.html ]; then
  # A process group of its own, so that stopping the program stops the page server too.
  setsid npm run serve --silent -w web >/dev/null 2>&1 &
  page_pid=$!
  trap 'kill -- -"$page_pid" 2>/dev/null' EXIT
  echo "No display: open http://127.0.0.1:5183 in a browser on this machine."
else
  echo "No display: serving the loopback bridge only (the web interface is not built)."
fi
"$bin" --bridge 5184
