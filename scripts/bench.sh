#!/usr/bin/env bash
# make bench: builds with optimisation in its own folder, runs the in-process, bridge and
# web benchmarks, and prints one Markdown table, also written to bench/RESULTS.md.
# Reports only: a part that fails shows as failed in the table and the rest still runs.
# Environment: BENCH_BUILD (build folder, build-bench), JOBS, BENCH_SCALES (10000,100000),
# BENCH_SECONDS (per bridge figure, 3), BENCH_STARTUP_RUNS (10), BENCH_PAGE_RUNS (5),
# BENCH_SECTIONS (a,b: only these sections of the in-process figures).
# The in-process benchmarks build their samples at 14:00 local time (UTC+5) of the day and run
# their clock on from there, so that the sample is the same whatever the hour of the run;
# BENCH_LOCAL_HOUR (0..23) takes another hour.
# Each section of the in-process figures gets its own fresh copy of each workspace it names
# (the sample, and the grown ones as they were grown), so what one section adds is not
# measured by the next. Durations in desk.json are in µs; bridge.json and web.json keep ms.
# BENCH_CACHE_DIR (unset): a folder where each grown workspace is kept as leads-N.db; later
# runs copy it instead of growing it again (the schema upgrade on open brings it up to date).
# A cached file older than a day is grown again, as the sample's dates follow the day it was
# built; delete the folder to grow afresh.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BENCH_BUILD:-build-bench}
JOBS=${JOBS:-$(nproc)}
OUT=$BUILD/bench-results
mkdir -p "$OUT"
rm -f "$OUT"/*.json

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

echo "bench: building in $BUILD (Release)" >&2
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRM_BENCH=ON -DCRM_TESTS=OFF &&
       cmake --build "$BUILD" -j "$JOBS"; } >"$OUT/build.log" 2>&1; then
  tail -30 "$OUT/build.log" >&2
  echo "bench: the build failed (see $OUT/build.log)" >&2
  exit 1
fi

if [ ! -f dist/index.html ]; then
  echo "bench: no web build in dist/, building it" >&2
  npm run build --silent >"$OUT/web-build.log" 2>&1 || echo "bench: the web build failed (see $OUT/web-build.log)" >&2
fi

echo "bench: in-process operations (log: $OUT/desk.log)" >&2
"$BUILD/bench/crm_desk_bench" --out="$OUT/desk.json" --scales="${BENCH_SCALES:-10000,100000}" \
  --benchmark_out="$OUT/desk-gbench.json" --benchmark_out_format=json >"$OUT/desk.log" 2>&1 ||
  echo "bench: the in-process benchmarks failed (see $OUT/desk.log)" >&2

echo "bench: bridge and start-up" >&2
"$BUILD/bench/crm_bridge_bench" --out="$OUT/bridge.json" --seconds="${BENCH_SECONDS:-3}" \
  --startup-runs="${BENCH_STARTUP_RUNS:-10}" 2>"$OUT/bridge.log" ||
  echo "bench: the bridge benchmarks failed (see $OUT/bridge.log)" >&2

echo "bench: web interface" >&2
node bench/web.mjs --dist=dist --core="$BUILD/orrinvale-crm" --out="$OUT/web.json" \
  --runs="${BENCH_PAGE_RUNS:-5}" 2>"$OUT/web.log" ||
  echo "bench: the web benchmarks failed (see $OUT/web.log)" >&2

# The results file is this script's own output: a run before this one changes nothing measured.
dirty=false
[ -n "$(git status --porcelain --untracked-files=no -- . ':(exclude)bench/RESULTS.md' 2>/dev/null)" ] && dirty=true
cat >"$OUT/machine.json" <<JSON
{
  "date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "commit": "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)",
  "dirty": $dirty,
  "cpu": "$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)",
  "nproc": $(nproc),
  "load_before": "$load_before",
  "load_after": "$(cut -d' ' -f1-3 /proc/loadavg)",
  "seconds": $(( $(date +%s) - started )),
  "busy_note": "${BENCH_NOTE:-}"
}
JSON

node bench/report.mjs "$OUT" >bench/RESULTS.md && cat bench/RESULTS.md
