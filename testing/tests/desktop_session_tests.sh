#!/usr/bin/env bash
# Runs inside `desktop_session.sh --desktop NAME`: the session serves what the end-to-end
# tests need. The program's window appears on the Xvfb's screen, drawn by the desktop's
# compositor: on a Wayland desktop as a Wayland client and as an X11 client of its Xwayland,
# on an X11 desktop as an X11 client. The settings portal answers, and
# desktop_appearance.sh switches the desktop to dark and back to light.
# Usage: desktop_session_tests.sh PROGRAM_DIR   (the program and its recordings)
set -uo pipefail

readonly program_dir=${1:?usage: desktop_session_tests.sh PROGRAM_DIR}
# The window covers more than this (705 x 203 pixels with its title bar and frame, some
# 143,000, every one lit on the black desktop); the desktop's own changes meanwhile (its
# clock, a notice fading out) far less.
readonly window_pixels=100000
# The program shows its window within a second or two; on a busy machine, more.
readonly window_bound_s=30

source "$(dirname "${BASH_SOURCE[0]}")/../await.sh"

fail() { echo "FAIL ($BRELSAMO_DESKTOP): $*" >&2; exit 1; }

work=$(mktemp -d /tmp/brelsamo-desktop-test.XXXXXX)
program=""
stop_program() {
  [ -n "$program" ] || return 0
  kill "$program" 2>/dev/null
  wait "$program" 2>/dev/null
  program=""
}
trap 'stop_program; rm -rf "$work"' EXIT

for name in BRELSAMO_DESKTOP XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_RUNTIME_DIR BRELSAMO_CLIENT_DISPLAY \
  BRELSAMO_DESKTOP_APPEARANCE; do
  [ -n "${!name:-}" ] || fail "$name is not exported"
done
[ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || fail "XDG_RUNTIME_DIR is not private"
case "$BRELSAMO_DESKTOP" in
  *-wayland) [ -S "$XDG_RUNTIME_DIR/${WAYLAND_DISPLAY:-}" ] || fail "no Wayland socket '${WAYLAND_DISPLAY:-}'" ;;
esac

# The number of pixels of the Xvfb's screen that differ from the picture given.
grab() { import -window root "$1"; }
pixels_differing_from() {
  grab "$work/now.png" && compare -metric AE "$1" "$work/now.png" null: 2>&1 >/dev/null | cut -d' ' -f1
}
window_shown() { [ "$(pixels_differing_from "$work/desktop.png")" -ge "$window_pixels" ]; }
window_gone() { [ "$(pixels_differing_from "$work/desktop.png")" -lt "$window_pixels" ]; }

# Starts the program with the platform and environment given, and waits until its window
# covers part of the screen, then until it is gone again once the program is ended.
shows_window() {
  local what=$1; shift
  (cd "$program_dir" && exec env "$@" ./brelsamo) >"$work/program.log" 2>&1 &
  program=$!
  await "$window_bound_s" window_shown || { cat "$work/program.log" >&2; fail "no window of the program on the screen ($what)"; }
  stop_program
  await "$window_bound_s" window_gone || fail "the window stays on the screen after the program ended ($what)"
}

grab "$work/desktop.png" || fail "the Xvfb's screen cannot be grabbed"
case "$BRELSAMO_DESKTOP" in
  *-wayland)
    shows_window "Wayland client" QT_QPA_PLATFORM=wayland
    shows_window "X11 client of Xwayland" -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY="$BRELSAMO_CLIENT_DISPLAY" \
      XAUTHORITY="$BRELSAMO_CLIENT_XAUTHORITY"
    ;;
  *) shows_window "X11 client" QT_QPA_PLATFORM=xcb ;;
esac

portal_color_scheme() { "$BRELSAMO_DESKTOP_APPEARANCE" scheme; }
"$BRELSAMO_DESKTOP_APPEARANCE" dark || fail "the desktop did not turn dark"
[ "$(portal_color_scheme)" = 1 ] || fail "dark: the portal says color-scheme $(portal_color_scheme)"
"$BRELSAMO_DESKTOP_APPEARANCE" light || fail "the desktop did not turn light"
case "$(portal_color_scheme)" in
  0 | 2) ;;
  *) fail "light: the portal says color-scheme $(portal_color_scheme)" ;;
esac
echo "$BRELSAMO_DESKTOP: the program's window shows and goes; the portal follows dark and light"
