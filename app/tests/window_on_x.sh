#!/usr/bin/env bash
# Starts the built program on the session's X server and checks its real window: its
# title, its outer place and size, and that the program exits with code 0 when the window
# is asked to close as a window manager asks (WM_DELETE_WINDOW).
# With --wm CONFIG, the JWM window manager frames the window first; the frame and caption
# bar then count in the outer place and size.
# With --want "LEFT TOP WIDTH HEIGHT", the outer place and size expected in the X server's
# pixels, where they are not the designed ones: on a screen too small for the designed
# place, or with QT_SCALE_FACTOR.
# Usage: window_on_x.sh [--wm CONFIG] [--want "L T W H"] PROGRAM X_CLOSE_REQUEST
set -uo pipefail

readonly title="Brelsamo              v1.0.1"
want="367 383 705 203"   # outer left, top, width, height, as designed
readonly wait_steps=100 step=0.1  # 10 s: only catches a window or an exit that never comes

fail() { echo "FAIL: $*" >&2; exit 1; }

wm_config=""
while [ $# -gt 2 ]; do
  case "$1" in
    --wm) wm_config=$2 ;;
    --want) want=$2 ;;
    *) break ;;
  esac
  shift 2
done
[ $# -eq 2 ] || { echo "usage: window_on_x.sh [--wm CONFIG] [--want \"L T W H\"] PROGRAM X_CLOSE_REQUEST" >&2; exit 2; }
program=$1 close_request=$2

pid="" wm=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
}
trap cleanup EXIT

if [ -n "$wm_config" ]; then
  jwm -f "$wm_config" 2>/dev/null &
  wm=$!
  for _ in $(seq $wait_steps); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep $step
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "the window manager did not start"
fi

# The program opens its recordings from the working directory; it plays nothing here.
cd "$(dirname "$program")" || fail "no folder for $program"
SDL_AUDIODRIVER=dummy "$program" &
pid=$!

wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brelsamo +v' 2>/dev/null | head -n1)
[ -n "$wid" ] || fail "no window appeared"

name=$(xprop -id "$wid" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p')
[ "$name" = "$title" ] || fail "the title is '$name', not '$title'"
wm_name=$(xprop -id "$wid" -notype WM_NAME | sed -n 's/^WM_NAME = "\(.*\)"$/\1/p')
[ "$wm_name" = "$title" ] || fail "WM_NAME is '$wm_name'"

# Outer place and size: the window itself plus the frame the window manager reports.
outer() {
  local info x y w h l=0 r=0 t=0 b=0 extents
  info=$(xwininfo -id "$wid") || return 1
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
  h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
  extents=$(xprop -id "$wid" -notype _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/^_NET_FRAME_EXTENTS = //p')
  [ -n "$extents" ] && IFS=', ' read -r l r t b <<<"$extents"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
got=""
for _ in $(seq $wait_steps); do
  got=$(outer)
  [ "$got" = "$want" ] && break
  sleep $step
done
[ "$got" = "$want" ] || fail "outer place and size are '$got', not '$want'"

frame=$(xprop -id "$wid" -notype _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/^_NET_FRAME_EXTENTS = //p')
if [ -n "$wm_config" ]; then
  [ -n "$frame" ] || fail "the window manager reported no frame"
else
  [ -z "$frame" ] || fail "a frame ($frame) without a window manager"
fi

"$close_request" "$wid" || fail "could not send WM_DELETE_WINDOW"
for _ in $(seq $wait_steps); do
  kill -0 "$pid" 2>/dev/null || break
  sleep $step
done
kill -0 "$pid" 2>/dev/null && fail "still running after WM_DELETE_WINDOW"
wait "$pid"
code=$?
pid=""
[ $code -eq 0 ] || fail "exit code $code"
echo "window '$name' at outer $got (frame: ${frame:-none}); exit code 0 after WM_DELETE_WINDOW"
