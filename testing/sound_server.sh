#!/usr/bin/env bash
# Starts and stops the private sound server of a session made by testing/desktop_session.sh,
# always on the same socket, so that a test can make the server go away and come back as a
# crash, an update or `systemctl --user restart` does:
#   sound_server.sh start   starts the server and waits until it serves the null sink "test"
#                           as its default sink
#   sound_server.sh stop    SIGKILLs every process of the server and waits until they are gone
#   sound_server.sh report  says which of the server's processes still run, and shows its logs
# The session exports what this needs: BRELSAMO_SOUND_SERVER (pulseaudio or pipewire),
# BRELSAMO_SESSION_DIR, PULSE_SERVER, and for PipeWire XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR.
# The servers' pids are kept in $BRELSAMO_SESSION_DIR/sound-server.pids; their output goes to
# logs in the session folder, never to the caller's output.
set -uo pipefail

readonly session_dir=${BRELSAMO_SESSION_DIR:?not inside a session of desktop_session.sh}
readonly server=${BRELSAMO_SOUND_SERVER:?not inside a session with a sound server}
readonly pid_file="$session_dir/sound-server.pids"
# A local server starts within a second; on a busy machine, under a sanitizer, more.
readonly start_bound_s=20
readonly stop_bound_s=10
# One question to a server that listens is answered at once; a hung one is asked again.
readonly answer_bound_s=2

source "$(dirname "${BASH_SOURCE[0]}")/await.sh"

# Starts one server process in the background, detached from the caller's output.
launch() {
  local log=$1; shift
  "$@" </dev/null >>"$session_dir/$log" 2>&1 &
  echo $! >>"$pid_file"
}

has_test_sink() { pactl list short sinks | grep -q $'\ttest\t'; }

show_logs() {
  local log
  for log in pulse.log pipewire.log wireplumber.log pipewire-pulse.log; do
    [ -f "$session_dir/$log" ] && { echo "--- $log" >&2; tail -n 20 "$session_dir/$log" >&2; }
  done
}

fail() {
  echo "sound_server.sh: $1" >&2
  show_logs
  exit 1
}

# Says which of the server's processes still run, with their logs: for a command that
# failed, whether its sound server went away under it.
report() {
  local pid pids
  pids=$(cat "$pid_file" 2>/dev/null)
  for pid in $pids; do
    if none_alive "$pid"; then
      echo "sound_server.sh: server process $pid has ended" >&2
    else
      echo "sound_server.sh: server process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) still runs" >&2
    fi
  done
  show_logs
}

start_pulseaudio() {
  mkdir -p "$PULSE_RUNTIME_PATH"
  # No rewinds: a sink that rewrites what it has already mixed, to start a new stream at
  # once, hands its monitor the first few milliseconds of that stream as silence.
  # No PID file: the killed server's PID may still be held by a zombie, which PulseAudio
  # would take for a running server.
  # No memfd pools: the null sink hands a playing client's imported block on to the monitor's
  # recorder, and PulseAudio 16 and 17 then log "Cannot send block reference with
  # non-registered memfd ID" and, now and then, abort on an assertion in memblock.c
  # (stat_remove), ending the server under a test. POSIX shared memory has no such path.
  launch pulse.log env HOME="$session_dir" pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
    --enable-memfd=no \
    --load="module-null-sink sink_name=test norewinds=1" \
    --load="module-native-protocol-unix socket=${PULSE_SERVER#unix:} auth-anonymous=1"
  await "$start_bound_s" pactl info || fail "PulseAudio did not start"
  pactl set-default-sink test >/dev/null 2>&1
}

# PipeWire and WirePlumber read their settings and keep their state (the default sink, each
# stream's sink) under the home: the session's own, so that no user's settings or earlier
# run's state take part, and the state dies with the session.
readonly in_session_home=(env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME HOME="$session_dir")

# PipeWire raises its smallest period on a virtual machine (its vm.overrides, the same on
# 0.3 and 1.4), which it recognises by the firmware's DMI tables. A container on a virtual
# machine hides those tables: the graph then runs at periods of under 3 ms that such a
# machine cannot keep, and every low-latency stream, even one whose sound is written whole
# in advance, loses pieces of it. Where the processor says that it runs under a hypervisor,
# the session's PipeWire is given those overrides, as a desktop on that machine would be.
vm_overrides() {
  grep -qw hypervisor /proc/cpuinfo 2>/dev/null || return 0
  local config="$session_dir/.config/pipewire"
  mkdir -p "$config/pipewire.conf.d" "$config/pipewire-pulse.conf.d"
  echo 'context.properties = { default.clock.min-quantum = 1024 }' >"$config/pipewire.conf.d/virtual-machine.conf"
  echo 'pulse.properties = { pulse.min.quantum = 1024/48000 }' >"$config/pipewire-pulse.conf.d/virtual-machine.conf"
}

start_pipewire() {
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  vm_overrides
  launch pipewire.log "${in_session_home[@]}" pipewire
  # The socket file of a killed server stays: only an answer says that the new one listens.
  # WirePlumber and the pulse server started before that fail to connect, and end.
  await "$start_bound_s" timeout "$answer_bound_s" pw-cli info 0 || fail "PipeWire did not start"
  launch wireplumber.log "${in_session_home[@]}" wireplumber
  local wireplumber=$!
  launch pipewire-pulse.log "${in_session_home[@]}" pipewire-pulse
  await "$start_bound_s" pactl info || fail "PipeWire's pulse server did not start"
  pactl load-module module-null-sink sink_name=test rate=44100 >/dev/null || fail "the null sink could not be made"
  await "$start_bound_s" has_test_sink || fail "the null sink did not appear"
  # WirePlumber sets the default only once it has seen the sink.
  await "$start_bound_s" sh -c 'pactl set-default-sink test && pactl get-default-sink | grep -qx test' \
    || fail "the null sink did not become the default"
  # WirePlumber follows the outputs that come and go for the rest of the session.
  none_alive "$wireplumber" && fail "WirePlumber is not running"
  return 0
}

stop_server() {
  [ -f "$pid_file" ] || return 0
  local pids
  pids=$(cat "$pid_file")
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null
  # shellcheck disable=SC2086
  await "$stop_bound_s" none_alive $pids || fail "the server did not die"
  rm -f "$pid_file"
}

case "${1:-}" in
  start) "start_$server" ;;
  stop) stop_server ;;
  report) report ;;
  *) echo "usage: sound_server.sh start|stop|report" >&2; exit 2 ;;
esac
