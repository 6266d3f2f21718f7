#!/usr/bin/env bash
# The real window on a virtual X display: its size, minimum size, place and icon, a
# painted page and the bridge beside it. Then the probe build, whose page calls crm, tries
# to leave for another address, keeps a value in local storage and watches the colour
# scheme, painting one square per check (green: as expected, red: not).
# Usage: window_test.sh <orrinvale-crm> <probe build> <fake portal> <folder for the screenshots> <web|standin>
# The last argument says which page the program carries. With the web interface the test
# checks that its first screen painted; with the stand-in it says so and skips that check,
# unless CRM_TEST_REAL_PAGE is set (make test sets it), which makes the stand-in a failure.
set -euo pipefail

if [ "${1:-}" = --inside ]; then inside=1; shift; else inside=0; fi
program=$1 probe=$2 fake_portal=$3 out=$4 page=${5:-standin}
palettes="$(cd "$(dirname "$0")/../.." && pwd)/packages/kit/src/styles/palettes.css"
mkdir -p "$out"

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ $inside = 0 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Without any display the program ends with its start failure.
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" ORRINVALE_CRM_DIR="$work/data" "$program" 2>"$work/err" >/dev/null
  status=$?
  set -e
  [ $status = 101 ] || fail "without a display the exit status was $status, not 101"
  grep -q "Orrinvale CRM could not start" "$work/err" || fail "no start failure on standard error: $(cat "$work/err")"
  echo "ok: no display gives exit 101 and \"$(head -n1 "$work/err")\""

  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIPPED: xvfb-run is not installed (Debian: xvfb); the window was not tested"
    exit 77
  fi
  if [ "$page" = standin ] && [ -n "${CRM_TEST_REAL_PAGE:-}" ]; then
    fail "the program carries the stand-in page: the web interface was not built before it"
  fi
  exec xvfb-run -a -s '-screen 0 1920x1080x24' bash "$0" --inside "$program" "$probe" "$fake_portal" "$out" "$page"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start <name> <binary> [VAR=value ...]: the program in a home and data folder of its own,
# away from any session bus of the machine's own desktop.
start() {
  local name=$1 bin=$2
  shift 2
  mkdir -p "$work/$name"
  env -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR \
    -u DBUS_SESSION_BUS_ADDRESS HOME="$work/$name" \
    ORRINVALE_CRM_DIR="$work/$name/data" NO_AT_BRIDGE=1 "$@" "$bin" >"$work/$name.log" 2>&1 &
  pids+=($!)
}

# The toplevel window "main" (GTK also makes a small hidden leader window of the same name).
find_main_window() {
  local id
  for _ in $(seq 1 120); do
    for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Orrinvale CRM"/ {print $1}'); do
      if xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '"main"'; then echo "$id"; return 0; fi
    done
    sleep 0.25
  done
  return 1
}

# stop: ends the program started last and waits for it.
stop() {
  local indexes=("${!pids[@]}")
  local last=${indexes[-1]}
  kill "${pids[$last]}" 2>/dev/null || true
  wait "${pids[$last]}" 2>/dev/null || true
  unset "pids[$last]"
}

unique_colours() { convert "$1" -format '%k' info:; }

# ---- the program itself
port=$(( 20000 + RANDOM % 20000 ))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$(( port + 1 )); done
start program "$program" ORRINVALE_CRM_BRIDGE="$port"
win=$(find_main_window) || fail "the window did not appear: $(cat "$work/program.log")"

geometry=$(xwininfo -id "$win")
width=$(awk '/^  Width:/ {print $2}' <<<"$geometry")
height=$(awk '/^  Height:/ {print $2}' <<<"$geometry")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
[ "$width" = 1480 ] && [ "$height" = 920 ] || fail "the window is ${width}x${height}, not 1480x920"
# Centred on the 1920 by 1080 screen.
[ "$x" = 220 ] && [ "$y" = 80 ] || fail "the window is at ${x},${y}, not centred at 220,80"
echo "ok: window \"Orrinvale CRM\" is 1480x920 at 220,80"

hints=$(xprop -id "$win" WM_NORMAL_HINTS)
grep -q 'program specified minimum size: 1120 by 700' <<<"$hints" || fail "minimum size not 1120x700: $hints"
echo "ok: minimum size 1120x700"
xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "no 32x32 window icon"
echo "ok: 32x32 window icon"

# The page paints: wait until the window shows more than a flat colour.
shot="$out/window.png"
painted=0
for _ in $(seq 1 80); do
  import -window "$win" "$shot"
  if [ "$(unique_colours "$shot")" -ge 16 ]; then painted=1; break; fi
  sleep 0.25
done
[ $painted = 1 ] || fail "the window stayed blank ($(unique_colours "$shot") colours); log: $(cat "$work/program.log")"
echo "ok: the page is painted ($(unique_colours "$shot") colours; $shot)"

# The real interface, not the stand-in: a new device opens on the welcome screen, whose
# frame fills its right half with the brand panel in the palette's primary colour.
if [ "$page" = web ]; then
  primaries=()
  while read -r hex; do
    primaries+=("srgb($((16#${hex:0:2})),$((16#${hex:2:2})),$((16#${hex:4:2})))")
  done < <(sed -n 's/.*--c-primary: *#\([0-9a-fA-F]\{6\}\).*/\1/p' "$palettes")
  [ ${#primaries[@]} -gt 0 ] || fail "no primary colours found in $palettes"
  welcome=0
  for _ in $(seq 1 80); do
    import -window "$win" "$shot"
    panel=$(convert "$shot" -format '%[pixel:p{900,60}] %[pixel:p{1110,200}] %[pixel:p{1420,300}]' info:)
    read -r -a seen <<<"$panel"
    matched=0
    for c in "${seen[@]}"; do
      for p in "${primaries[@]}"; do [ "$c" = "$p" ] && matched=$((matched + 1)) && break; done
    done
    if [ $matched = 3 ]; then welcome=1; break; fi
    sleep 0.25
  done
  [ $welcome = 1 ] || fail "the welcome screen's brand panel is not there (saw ${seen[*]}; $shot)"
  echo "ok: the web interface's welcome screen is painted (brand panel ${seen[0]})"
else
  echo "SKIPPED: the program carries the stand-in page (build the web interface first, as make test does); its first screen was not checked"
fi

# The bridge beside the window answers the same core.
answer=$(curl -s --max-time 5 -H 'Content-Type: text/plain' -d '{"op":"auth.me","args":{},"token":null}' \
  "http://127.0.0.1:$port/call") || fail "no bridge on port $port"
[ "$answer" = '{"data":null,"ok":true}' ] || fail "the bridge answered $answer"
echo "ok: ORRINVALE_CRM_BRIDGE=$port serves the bridge beside the window"

stop

# ---- the page's calls through crm, and what the view lets in
# A stand-in desktop browser that writes down each address it is handed.
home="$work/probe"
mkdir -p "$home/.local/share/applications" "$home/.config"
printf '#!/bin/sh\necho "$1" >> "%s/links"\n' "$work" >"$work/open-link.sh"
chmod +x "$work/open-link.sh"
printf '[Desktop Entry]\nType=Application\nName=Link recorder\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "$work/open-link.sh" >"$home/.local/share/applications/link-recorder.desktop"
printf '[Default Applications]\nx-scheme-handler/http=link-recorder.desktop\nx-scheme-handler/https=link-recorder.desktop\n' \
  >"$home/.config/mimeapps.list"

checks=(resolves core-error refusal no-args concurrent query link frame remembered scheme)
green='srgb(0,160,0)' red='srgb(208,0,0)' blue='srgb(0,0,208)'
portal=""
# The centre pixel of each check's square, in one reading of the screenshot.
spec=""
for i in "${!checks[@]}"; do spec+="%[pixel:p{$(( 70 + 120 * i )),70}] "; done

# run_probe <label> <colour of "remembered"> <colour of "scheme"> [VAR=value ...]: one start
# of the probe, always in the same home.
run_probe() {
  local label=$1 remembered=$2 scheme=$3
  shift 3
  start probe "$probe" "$@"
  win=$(find_main_window) || fail "the probe window did not appear: $(cat "$work/probe.log")"
  shot="$out/probe-$label.png"
  local settled=0 c i expected failed=0
  for _ in $(seq 1 120); do
    import -window "$win" "$shot"
    read -r -a colours <<<"$(convert "$shot" -format "$spec" info:)"
    settled=1
    for c in "${colours[@]}"; do
      [ "$c" = "$green" ] || [ "$c" = "$red" ] || settled=0
      # The page saw the portal's dark: now the desktop switches to light.
      if [ "$c" = "$blue" ] && [ -n "$portal" ]; then kill -USR1 "$portal"; portal=""; fi
    done
    [ $settled = 1 ] && break
    sleep 0.25
  done
  [ $settled = 1 ] || fail "the page's checks did not all settle (${colours[*]}; $shot); log: $(cat "$work/probe.log")"
  for i in "${!checks[@]}"; do
    case "${checks[$i]}" in
      remembered) expected=$remembered ;;
      scheme) expected=$scheme ;;
      *) expected=$green ;;
    esac
    if [ "${colours[$i]}" = "$expected" ]; then
      echo "ok: $label start of the page: ${checks[$i]}"
    else
      echo "FAIL: $label start of the page: ${checks[$i]} is ${colours[$i]}, not $expected" >&2
      failed=1
    fi
  done
  [ $failed = 0 ] || fail "see $shot for the page's own account"
  stop
}

# A fresh home remembers nothing yet; without a session bus there is no portal to follow.
run_probe first "$red" "$red"
for _ in $(seq 1 20); do [ -s "$work/links" ] && break; sleep 0.1; done
[ "$(cat "$work/links" 2>/dev/null)" = "http://127.0.0.1:5/from-the-page" ] ||
  fail "the desktop's browser was handed \"$(cat "$work/links" 2>/dev/null)\", not the page's link alone"
echo "ok: the page's link went to the desktop's browser, the frame's address nowhere"

# The second start, on a private session bus whose settings portal says dark, then light.
if command -v dbus-daemon >/dev/null 2>&1; then
  bus="unix:path=$work/bus"
  # A bus that starts no services, so nothing is left running after it.
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>
EOF
  dbus-daemon --config-file="$work/bus.conf" --nofork >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 40); do [ -S "$work/bus" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS="$bus" "$fake_portal" 1 2 >"$work/portal.out" 2>&1 &
  portal=$!
  pids+=($portal)
  for _ in $(seq 1 40); do grep -q ready "$work/portal.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$work/portal.out" || fail "the stand-in portal did not start: $(cat "$work/portal.out")"
  run_probe second "$green" "$green" DBUS_SESSION_BUS_ADDRESS="$bus"
else
  echo "SKIPPED: dbus-daemon is not installed; following the desktop's colour scheme was not tested"
  run_probe second "$green" "$red"
fi
echo "all window checks passed"
