#!/usr/bin/env bash
# Starts the built program on the session's X server and checks its real window: its
# title, its outer place and size, and that the program exits with code 0 when the window
# is asked to close as a window manager asks (WM_DELETE_WINDOW).
# With --wm CONFIG, the JWM window manager frames the window first; the frame and caption
# bar then count in the outer place and size.
# The expected outer place and size are the designed ones, read from the window's form,
# moved just enough to lie within the screen where the designed place would put part of
# the window off it; with QT_SCALE_FACTOR, Qt places the window in its own pixels (the
# server's divided by the factor) and the server sees them multiplied by it.
# VERSION is the release version the build writes into the caption.
# Usage: window_on_x.sh [--wm CONFIG] VERSION PROGRAM X_CLOSE_REQUEST
set -uo pipefail

readonly form="$(dirname "$(readlink -f "$0")")/../../ui/main_window.ui"
readonly wait_steps=100 step=0.1  # 10 s: only catches a window or an exit that never comes

fail() { echo "FAIL: $*" >&2; exit 1; }

wm_config=""
if [ "${1:-}" = "--wm" ] && [ $# -ge 2 ]; then
  wm_config=$2
  shift 2
fi
[ $# -eq 3 ] || { echo "usage: window_on_x.sh [--wm CONFIG] VERSION PROGRAM X_CLOSE_REQUEST" >&2; exit 2; }
readonly title="Brelsamo              v$1"
program=$2 close_request=$3

# A number of the form's top-level window: FIELD of its PROPERTY (the first such property
# in the form is the top-level window's own).
form_number() {
  sed -n "/<property name=\"$1\"/,/<\/property>/ s:.*<$2>\(-\?[0-9]\+\)</$2>.*:\1:p" "$form" | head -n1
}
# uic keeps only the size of the top-level geometry; the place is the pos property.
designed_w=$(form_number geometry width) designed_h=$(form_number geometry height)
designed_x=$(form_number pos x) designed_y=$(form_number pos y)
for number in "$designed_x" "$designed_y" "$designed_w" "$designed_h"; do
  [ -n "$number" ] || fail "no designed place and size in $form"
done

scale=${QT_SCALE_FACTOR:-1}
[[ $scale =~ ^[1-9][0-9]*$ ]] || fail "QT_SCALE_FACTOR '$scale' is not a whole number"
read -r screen_w screen_h < <(xwininfo -root | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w, h}')
[ -n "$screen_h" ] || fail "no size for the X screen"
# Within the screen in Qt's pixels; the left or top edge wins where the window is larger.
within() {  # designed start, window length, screen length
  local at=$1
  (( at > $3 - $2 )) && at=$(( $3 - $2 ))
  (( at < 0 )) && at=0
  echo $at
}
want_x=$(within "$designed_x" "$designed_w" $(( screen_w / scale )))
want_y=$(within "$designed_y" "$designed_h" $(( screen_h / scale )))
want="$(( want_x * scale )) $(( want_y * scale )) $(( designed_w * scale )) $(( designed_h * scale ))"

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
