#!/bin/sh
# Keeps COUNT processors busy until it is ended (TERM or INT): one busy loop each, at the
# default priority, as other programs would be. The tests' BusyProcesses and bench/run.sh
# both load the machine with it.
#   testing/busy_load.sh COUNT
count=${1:?usage: busy_load.sh COUNT}
pids=""
trap 'kill $pids 2>/dev/null; exit 0' TERM INT
i=0
while [ "$i" -lt "$count" ]; do
  # Each loop also ends by itself once this script is gone, however it ended.
  (while kill -0 $$ 2>/dev/null; do :; done) &
  pids="$pids $!"
  i=$((i + 1))
done
wait
