#!/usr/bin/env bash
# Starts the program: the window when there is a display, else the bridge on 5184.
set -euo pipefail
bin="$1"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin"
fi
echo "No display: serving the loopback bridge (open the page in a browser)."
exec "$bin" --bridge 5184
