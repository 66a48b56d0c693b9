#!/usr/bin/env bash
# Runs every benchmark of Brelsamo and prints one table (Markdown): each measure's median,
# minimum and maximum, its ratio to the reference measured in the same run, and whether
# its goal is met. Takes about five minutes.
#   bench/run.sh
# It installs what is missing and builds into build/ (the same set-up as ./test.sh; BUILD_DIR
# may name another build folder), then runs everything inside a private desktop session:
# an Xvfb server and a PulseAudio server whose only sink is a null sink named "test".
# The raw values and the benchmarks' own remarks are kept in $BUILD_DIR/bench-results/.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
BENCH="$BUILD_DIR/bench"
PROGRAM_DIR="$BUILD_DIR/bin"

CLICK_ROUNDS=2          # the three players take turns, so that a busy moment hits them alike
CLICK_PLAYS_A_ROUND=10  # 20 counted plays each
STARTS=10               # the program and the bare window start in turn
HOLD_CALLS=200          # PlayNote calls for each kind of file
MEMORY_RUNS=3           # runs of 1,000 rounds

if [ "${1:-}" != "--in-session" ]; then
  mkdir -p "$BUILD_DIR/bench-results"
  setup_log="$BUILD_DIR/bench-results/setup.log"
  echo "Setting up and building into $BUILD_DIR ..." >&2
  if ! bash "$ROOT/scripts/setup.sh" >"$setup_log" 2>&1; then
    tail -n 40 "$setup_log" >&2
    echo "bench/run.sh: the set-up failed (whole log: $setup_log)" >&2
    exit 1
  fi
  exec "$ROOT/tools/desktop_session.sh" --x --pulse -- "$0" --in-session
fi

# --- Inside the desktop session (DISPLAY and PULSE_SERVER are set).
stamp="$(date -u +%Y%m%dT%H%M%SZ)"
results="$BUILD_DIR/bench-results/$stamp.txt"
remarks="$BUILD_DIR/bench-results/$stamp.log"
: >"$results"
: >"$remarks"
export BRELSAMO_PROGRAM_DIR="$PROGRAM_DIR"
XDG_RUNTIME_DIR="$(mktemp -d /tmp/brelsamo-bench-xdg.XXXXXX)"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

# Runs one benchmark program in the recordings' folder; its values go to the results.
measure() {
  if ! (cd "$PROGRAM_DIR" && "$@") >>"$results" 2>>"$remarks"; then
    tail -n 20 "$remarks" >&2
    echo "bench/run.sh: $* failed (remarks: $remarks)" >&2
    exit 1
  fi
}

echo "1/4 Click to sound: ours, QSoundEffect, raw PulseAudio (about 3 minutes) ..." >&2
for _ in $(seq "$CLICK_ROUNDS"); do
  for contender in ours qsoundeffect floor; do
    measure "$BENCH/brelsamo_bench_click" --contender "$contender" --plays "$CLICK_PLAYS_A_ROUND"
  done
done

echo "2/4 Start-up: the program and a bare Qt window, $STARTS starts each ..." >&2
for _ in $(seq "$STARTS"); do
  measure "$BENCH/brelsamo_bench_startup" --label ours --size 705x203 --runs 1 -- ./brelsamo
  measure "$BENCH/brelsamo_bench_startup" --label bare --size 705x203 --runs 1 -- "$BENCH/brelsamo_bench_bare_window"
done

echo "3/4 PlayNote hold time, $HOLD_CALLS calls for each kind of file ..." >&2
measure "$BENCH/brelsamo_bench_hold" --calls "$HOLD_CALLS"

echo "4/4 Memory over 1,000 listen-and-answer rounds, $MEMORY_RUNS runs ..." >&2
for _ in $(seq "$MEMORY_RUNS"); do
  measure "$BENCH/brelsamo_bench_memory" --rounds 1000
done

echo
echo "Brelsamo benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"\
  "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) RAM, Debian $(cat /etc/debian_version)"
echo
"$BENCH/brelsamo_bench_table" "$results"
echo
echo "Raw values: $results"
echo "Remarks: $remarks"
