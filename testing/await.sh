# Sourced by the session's scripts (desktop_session.sh, sound_server.sh): waits on another
# process with a deadline, and tells whether processes have ended.

# How often a condition is tried again: quick enough that a test never waits long past the
# moment, rare enough to cost nothing.
readonly await_poll_s=0.05

# Waits until a command succeeds, polling, for at most the given whole seconds; its output
# is dropped. The command is tried once more at the deadline, so a slow last poll still counts.
await() {
  local deadline=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $deadline ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep "$await_poll_s"
  done
  "$@" >/dev/null 2>&1
}

# True when none of the pids is a live process (a zombie left to an init that does not reap
# is dead).
none_alive() {
  local pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null && return 1
  done
  return 0
}
