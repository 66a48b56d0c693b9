#!/usr/bin/env bash
# Runs every benchmark of Brelsamo and prints one table (Markdown): each measure's median,
# minimum and maximum, its ratio to the reference measured in the same run, and whether
# its goal is met. Takes about thirty minutes, most of it playing notes.
#   bench/run.sh                   everything
#   bench/run.sh --pipewire-only   the PipeWire part alone: click to sound, the MIDI keyboard, idle (about fifteen minutes)
# It installs what is missing and builds into build/ (the same set-up as ./test.sh; BUILD_DIR
# may name another build folder), then runs everything inside a private desktop session:
# an Xvfb server and a PulseAudio server whose only sink is a null sink named "test"; then
# click to sound again, ours and the floor, in a session with PipeWire's pulse server instead.
# The raw values and the benchmarks' own remarks are kept in $BUILD_DIR/bench-results/.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
BENCH="$BUILD_DIR/bench"
PROGRAM_DIR="$BUILD_DIR/bin"

# Click to sound: each play lasts the whole note (2 s). The players take turns, round by
# round, idle and under load, so that a busy moment of the machine hits them alike.
CLICK_ROUNDS=2
CLICK_PLAYS_OURS=50          # a round: 100 counted notes idle and 100 under load
CLICK_PLAYS_FLOOR=25         # 50 and 50
CLICK_PLAYS_QSOUNDEFFECT=10  # 20 and 20
CLICK_PLAYS_WINDOW=25        # the window answered by a key and by a click: 50 each, idle only
BUSY_LOOPS=2            # "under load": one busy process for each of the machine's two cores
STARTS=10               # the program and the reference window start in turn
HOLD_CALLS=200          # PlayNote calls for each kind of file
MEMORY_RUNS=3           # runs of 1,000 rounds, each
IDLE_RUNS=3             # idle stretches of the program, with and without a MIDI keyboard, each
IDLE_SECONDS=20

if [ "${1:-}" != "--in-session" ]; then
  pipewire_only=0
  [ "${1:-}" != "--pipewire-only" ] || pipewire_only=1
  mkdir -p "$BUILD_DIR/bench-results"
  setup_log="$BUILD_DIR/bench-results/setup.log"
  echo "Setting up and building into $BUILD_DIR ..." >&2
  if ! CMAKE_ARGS="${CMAKE_ARGS:-} -DBRELSAMO_BUILD_BENCHMARKS=ON" \
      bash "$ROOT/scripts/setup.sh" product test bench >"$setup_log" 2>&1; then
    tail -n 40 "$setup_log" >&2
    echo "bench/run.sh: the set-up failed (whole log: $setup_log)" >&2
    exit 1
  fi
  started="$(date -u '+%Y-%m-%d %H:%M UTC')"
  load_at_start="$(cut -d' ' -f1-3 /proc/loadavg)"
  stamp="$(date -u +%Y%m%dT%H%M%SZ)"
  export BENCH_RESULTS="$BUILD_DIR/bench-results/$stamp.txt"
  export BENCH_REMARKS="$BUILD_DIR/bench-results/$stamp.log"
  : >"$BENCH_RESULTS"
  : >"$BENCH_REMARKS"
  [ "$pipewire_only" = 1 ] || "$ROOT/testing/desktop_session.sh" --x --pulse -- "$0" --in-session pulseaudio
  "$ROOT/testing/desktop_session.sh" --x --pipewire -- "$0" --in-session pipewire

  echo
  echo "Brelsamo benchmarks, $started to $(date -u '+%H:%M UTC')"
  echo "Load average (1, 5, 15 minutes) at the start: $load_at_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"\
    "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) RAM, Debian $(cat /etc/debian_version)"
  echo
  "$BENCH/brelsamo_bench_table" "$BENCH_RESULTS"
  echo
  echo "Raw values: $BENCH_RESULTS"
  echo "Remarks: $BENCH_REMARKS"
  exit 0
fi

# --- Inside a desktop session (DISPLAY and PULSE_SERVER are set), on the server named by $2.
server=$2
results="$BENCH_RESULTS"
remarks="$BENCH_REMARKS"
export BRELSAMO_PROGRAM_DIR="$PROGRAM_DIR"
XDG_RUNTIME_DIR="$(mktemp -d /tmp/brelsamo-bench-xdg.XXXXXX)"
export XDG_RUNTIME_DIR
load_pid=""
# Starts one busy loop a core (testing/busy_load.sh, as the tests do).
start_load() {
  "$ROOT/testing/busy_load.sh" "$BUSY_LOOPS" &
  load_pid=$!
}
stop_load() {
  if [ -n "$load_pid" ]; then kill "$load_pid" 2>/dev/null; wait "$load_pid" 2>/dev/null || true; fi
  load_pid=""
}
trap 'stop_load; rm -rf "$XDG_RUNTIME_DIR"' EXIT

# Runs one benchmark program in the recordings' folder; its values go to the results.
measure() {
  if ! (cd "$PROGRAM_DIR" && "$@") >>"$results" 2>>"$remarks"; then
    tail -n 20 "$remarks" >&2
    echo "bench/run.sh: $* failed (remarks: $remarks)" >&2
    exit 1
  fi
}

# One round of the three players; the argument, added to each label, tells the runs under
# load apart.
click_round() {
  local suffix=$1
  measure "$BENCH/brelsamo_bench_click" --contender ours --plays "$CLICK_PLAYS_OURS" --label "ours$suffix"
  measure "$BENCH/brelsamo_bench_click" --contender qsoundeffect --plays "$CLICK_PLAYS_QSOUNDEFFECT" \
    --label "qsoundeffect$suffix"
  measure "$BENCH/brelsamo_bench_click" --contender floor --plays "$CLICK_PLAYS_FLOOR" --label "floor$suffix"
}

if [ "$server" = pipewire ]; then
  echo "5/6 Click to sound on PipeWire: ours and raw libpulse, idle and under load (about 10 minutes) ..." >&2
  for _ in $(seq "$CLICK_ROUNDS"); do
    for suffix in "" .loaded; do
      [ -z "$suffix" ] || start_load
      measure "$BENCH/brelsamo_bench_click" --contender ours --plays "$CLICK_PLAYS_OURS" --label "ours.pipewire$suffix"
      measure "$BENCH/brelsamo_bench_click" --contender floor --plays "$CLICK_PLAYS_FLOOR" --label "floor.pipewire$suffix"
      [ -z "$suffix" ] || stop_load
    done
  done
  echo "6/6 On PipeWire: the window answered by a key and by a MIDI keyboard; idle wake-ups with and without one (about 5 minutes) ..." >&2
  measure "$BENCH/brelsamo_bench_click" --contender key --plays "$CLICK_PLAYS_WINDOW" --label key.pipewire
  measure "$BENCH/brelsamo_bench_click" --contender midi --plays "$CLICK_PLAYS_WINDOW" --label midi.pipewire
  for _ in $(seq "$IDLE_RUNS"); do
    measure "$BENCH/brelsamo_bench_idle" --label none --seconds "$IDLE_SECONDS" -- ./brelsamo
    measure "$BENCH/brelsamo_bench_idle" --label keyboard --keyboard --seconds "$IDLE_SECONDS" -- ./brelsamo
  done
  exit 0
fi

echo "1/6 Click to sound: ours, QSoundEffect, raw PulseAudio, idle and under load; the window by key and by click (about 18 minutes) ..." >&2
for _ in $(seq "$CLICK_ROUNDS"); do
  click_round ""
  # A note answered on the program's window, through the X server: by its key, and by a click.
  measure "$BENCH/brelsamo_bench_click" --contender key --plays "$CLICK_PLAYS_WINDOW"
  measure "$BENCH/brelsamo_bench_click" --contender window-click --plays "$CLICK_PLAYS_WINDOW"
  start_load
  click_round ".loaded"
  stop_load
done

echo "2/6 Start-up: the program and the reference window (the program's window, no sound), $STARTS starts each ..." >&2
for _ in $(seq "$STARTS"); do
  measure "$BENCH/brelsamo_bench_startup" --label ours --runs 1 -- ./brelsamo
  measure "$BENCH/brelsamo_bench_startup" --label reference --runs 1 -- "$BENCH/brelsamo_bench_reference_window"
done

echo "3/6 PlayNote hold time, $HOLD_CALLS calls for each kind of file ..." >&2
measure "$BENCH/brelsamo_bench_hold" --calls "$HOLD_CALLS"

echo "4/6 Memory over 1,000 listen-and-answer rounds: the program and the reference, $MEMORY_RUNS runs each ..." >&2
for _ in $(seq "$MEMORY_RUNS"); do
  measure "$BENCH/brelsamo_bench_memory" --rounds 1000
  measure "$BENCH/brelsamo_bench_memory_reference" --rounds 1000
done
