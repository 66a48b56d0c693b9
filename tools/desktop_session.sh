#!/usr/bin/env bash
# Runs a command inside a private desktop session and tears the session down afterwards:
#   --x      an Xvfb server on a free display (DISPLAY is exported), 1280x1024x24
#   --pulse  a private PulseAudio server whose only sink is a null sink named "test"
#            (PULSE_SERVER and PULSE_RUNTIME_PATH are exported; record with
#            `parec -d test.monitor`)
# Usage: desktop_session.sh [--x] [--pulse] -- command [args...]
# The command's exit code is returned.
set -uo pipefail

want_x=0 want_pulse=0
while [ $# -gt 0 ]; do
  case "$1" in
    --x) want_x=1 ;;
    --pulse) want_pulse=1 ;;
    --) shift; break ;;
    *) echo "desktop_session.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: desktop_session.sh [--x] [--pulse] -- command" >&2; exit 2; }

session_dir=$(mktemp -d /tmp/brelsamo-session.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$session_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $want_x -eq 1 ]; then
  exec 5<> "$session_dir/displayfd"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$session_dir/xvfb.log" 2>&1 &
  pids+=($!)
  display=""
  for _ in $(seq 1 100); do
    display=$(head -n1 "$session_dir/displayfd" 2>/dev/null | tr -dc '0-9')
    [ -n "$display" ] && break
    sleep 0.05
  done
  exec 5>&-
  if [ -z "$display" ]; then echo "desktop_session.sh: Xvfb did not start" >&2; cat "$session_dir/xvfb.log" >&2; exit 1; fi
  export DISPLAY=":$display"
fi

if [ $want_pulse -eq 1 ]; then
  export PULSE_RUNTIME_PATH="$session_dir/pulse"
  mkdir -p "$PULSE_RUNTIME_PATH"
  socket="$session_dir/pulse.sock"
  HOME="$session_dir" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --load="module-null-sink sink_name=test" \
    --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
    >"$session_dir/pulse.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$socket"
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  if ! pactl info >/dev/null 2>&1; then echo "desktop_session.sh: PulseAudio did not start" >&2; cat "$session_dir/pulse.log" >&2; exit 1; fi
  pactl set-default-sink test >/dev/null 2>&1
fi

"$@" &
child=$!
wait $child
