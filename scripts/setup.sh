#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet.
# Usage: scripts/setup.sh [--window] [--browser]
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(build-essential cmake ninja-build pkg-config libsqlite3-dev nlohmann-json3-dev
      libcpp-httplib-dev libcurl4-openssl-dev libargon2-dev libbrotli-dev libgtest-dev
      libbenchmark-dev libssl-dev openssl clang-format ccache libsecret-1-dev libsecret-tools gnome-keyring
      dbus-daemon sqlite3 nodejs npm)
for arg in "$@"; do
  case "$arg" in
    --window) pkgs+=(libgtk-3-dev libwebkit2gtk-4.1-dev xvfb x11-utils imagemagick xauth dbus-daemon) ;;
    --browser) pkgs+=(chromium) ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  # node and npm may come from outside Debian's packages; take them when present
  if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  stamp=node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
  fi
fi
