#!/usr/bin/env bash
# Runs a command inside a private desktop session and tears the session down afterwards:
#   --x      an Xvfb server on a free display (DISPLAY is exported), 1280x1024x24
#   --screen WIDTHxHEIGHT   another size for the X server's screen (24-bit colour)
#   --pulse  a private PulseAudio server whose only sink is a null sink named "test"
#            (PULSE_SERVER and PULSE_RUNTIME_PATH are exported; record with
#            `parec -d test.monitor`: it records every sample the sink plays)
#   --pipewire  the same with a private PipeWire, WirePlumber and pipewire-pulse instead, on
#            a private session D-Bus (XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR are exported)
#            With either server, BRELSAMO_SOUND_SERVER names it (pulseaudio or pipewire) and
#            BRELSAMO_SOUND_SERVER_CONTROL is testing/sound_server.sh, which stops and starts
#            it again on the same socket.
#   --a11y   a private session D-Bus and the AT-SPI accessibility bus, with Qt's
#            accessibility always on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1); needs --x
#   --orca   --a11y, a window manager (JWM, which gives windows the focus) and the Orca
#            screen reader, which logs every phrase it speaks to the file named by
#            BRELSAMO_ORCA_LOG, as lines `SPEECH OUTPUT: '...'`
#   --desktop NAME  a desktop's own compositor or window manager on the Xvfb (implies --x,
#            whose root is then black), with its settings as toolkits read them: gsettings on
#            dconf and the settings portal (xdg-desktop-portal with the desktop's back end),
#            on a private session D-Bus. NAME is one of
#              gnome-wayland  gnome-shell --nested --wayland, drawing in a window of the Xvfb;
#                             where GNOME has no nested mode (GNOME 49 and later),
#                             gnome-shell --devkit, its monitor shown in the development
#                             kit's viewer on the Xvfb (package mutter-dev-bin; the Xvfb is
#                             then larger than the monitor, by room for the viewer's title
#                             bar and borders); without that viewer, gnome-shell --headless,
#                             which draws nowhere the Xvfb shows
#              gnome-x11      gnome-shell --x11 as the window manager, and gsd-xsettings
#              kde-wayland    kwin_wayland, drawing in a window of the Xvfb
#              kde-x11        kwin_x11 as the window manager
#            Keys and clicks typed on the Xvfb (DISPLAY stays the Xvfb) reach the compositor's
#            focused client; GNOME has left its overview. The desktop background is black.
#            Exported:
#              BRELSAMO_DESKTOP           NAME
#              XDG_SESSION_TYPE           wayland or x11
#              XDG_CURRENT_DESKTOP        GNOME or KDE (and for KDE, KDE_FULL_SESSION=true and
#                                         KDE_SESSION_VERSION, Plasma's major version)
#              XDG_RUNTIME_DIR            a private folder, mode 0700
#              XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME
#                                         private folders: the session's dconf database, KDE's
#                                         kdeglobals and the shell's state live there
#              WAYLAND_DISPLAY            the compositor's socket name in XDG_RUNTIME_DIR
#                                         (Wayland desktops only)
#              BRELSAMO_CLIENT_DISPLAY    the X display where X11 clients run: the
#                                         compositor's Xwayland, or the Xvfb on X11 desktops
#              BRELSAMO_CLIENT_XAUTHORITY its authority file (empty for the Xvfb, which has none)
#              DBUS_SYSTEM_BUS_ADDRESS    a private system bus that allows everything (GNOME)
#              BRELSAMO_DESKTOP_APPEARANCE  testing/desktop_appearance.sh, which switches the
#                                         desktop's dark preference and waits for the portal
#              BRELSAMO_DESKTOP_SCALE     the monitor's scale (1 unless --scale)
#              BRELSAMO_DESKTOP_SCREENSHOT  GNOME at a scale, and GNOME's development kit:
#                                         testing/desktop_screenshot.sh, which reads the
#                                         screen in the monitor's pixels (the Xvfb then shows
#                                         the desktop at its own size, or in the viewer)
#              BRELSAMO_DESKTOP_WINDOW_FRAME  GNOME at a scale: testing/desktop_window_frame.sh,
#                                         which prints the frame the shell gives a window,
#                                         in the monitor's pixels
#              BRELSAMO_DESKTOP_INPUT_SCALE nested GNOME at a scale: the monitor's pixels per
#                                         Xvfb pixel where keys and clicks are typed
#              BRELSAMO_DESKTOP_INPUT_ORIGIN  GNOME's development kit: "X,Y", where the
#                                         monitor's top-left corner shows on the Xvfb
#            Where this release has no such desktop (GNOME 49 and later: no gnome-x11), the
#            session says so and ends with exit code 77, which CTest counts as a skip.
#            Every process of the session is ended with it, and the X lock files and sockets
#            its Xwayland leaves are removed.
#   --scale S  with --desktop: the compositor's monitor at scale S (1.25, 1.5, 2...; GNOME on
#            X11 a whole number, set once it has started as its Displays panel sets it); the
#            Xvfb and the monitor are S times the screen's size in pixels, so that the
#            desktop keeps the screen's size in its own (logical) pixels
#   --on-screen  with --desktop: the command grabs the Xvfb's screen and types on it, so a
#            desktop that cannot draw there (headless) is skipped the same way
# Usage: desktop_session.sh [--x [--screen WxH]] [--desktop NAME [--scale S] [--on-screen]] [--pulse | --pipewire] [--a11y] [--orca] -- command [args...]
# The command's exit code is returned.
set -uo pipefail

readonly script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly jwm_config="$script_dir/jwmrc"
source "$script_dir/await.sh"
source "$script_dir/desktop_compositor.sh"
all_arguments=("$@")
want_x=0 want_pulse=0 want_pipewire=0 want_a11y=0 want_orca=0 want_on_screen=0
desktop=""
screen_size=1280x1024
desktop_scale=1
while [ $# -gt 0 ]; do
  case "$1" in
    --x) want_x=1 ;;
    --screen) screen_size=${2:?--screen needs WIDTHxHEIGHT}; shift ;;
    --pulse) want_pulse=1 ;;
    --pipewire) want_pipewire=1 ;;
    --a11y) want_a11y=1 ;;
    --orca) want_a11y=1 want_orca=1 ;;
    --desktop) desktop=${2:?--desktop needs a NAME}; want_x=1; shift ;;
    --scale) desktop_scale=${2:?--scale needs a scale}; shift ;;
    --on-screen) want_on_screen=1 ;;
    --) shift; break ;;
    *) echo "desktop_session.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: desktop_session.sh [--x] [--pulse | --pipewire] [--a11y] [--orca] -- command" >&2; exit 2; }
[ $((want_pulse + want_pipewire)) -le 1 ] || { echo "desktop_session.sh: --pulse or --pipewire, not both" >&2; exit 2; }
[ $want_a11y -eq 0 ] || [ $want_x -eq 1 ] || { echo "desktop_session.sh: --a11y and --orca need --x" >&2; exit 2; }
case "$desktop" in
  "" | gnome-wayland | gnome-x11 | kde-wayland | kde-x11) ;;
  *) echo "desktop_session.sh: --desktop is gnome-wayland, gnome-x11, kde-wayland or kde-x11, not $desktop" >&2; exit 2 ;;
esac
[ "$desktop_scale" = 1 ] || [ -n "$desktop" ] || { echo "desktop_session.sh: --scale needs --desktop" >&2; exit 2; }
[[ "$desktop_scale" =~ ^[1-9]([.][0-9]+)?$ ]] || { echo "desktop_session.sh: --scale is a number from 1 up, not $desktop_scale" >&2; exit 2; }
# The Xvfb holds the monitor at its size in pixels.
monitor_size=$(awk -v size="$screen_size" -v scale="$desktop_scale" \
  'BEGIN { split(size, side, "x"); printf "%dx%d", side[1] * scale + 0.5, side[2] * scale + 0.5 }')
[ -z "$desktop" ] || [ $want_orca -eq 0 ] || { echo "desktop_session.sh: --orca brings its own window manager: not with --desktop" >&2; exit 2; }

# The accessibility bus and WirePlumber find each other through the session bus: the whole
# session runs inside a private one, which dbus-run-session ends with it.
# A desktop finds its settings and portal there too.
if { [ $((want_a11y + want_pipewire)) -gt 0 ] || [ -n "$desktop" ]; } && [ -z "${BRELSAMO_SESSION_BUS:-}" ]; then
  BRELSAMO_SESSION_BUS=1 exec dbus-run-session -- "$0" "${all_arguments[@]}"
fi

session_dir=$(mktemp -d /tmp/brelsamo-session.XXXXXX)
pids=()
cleanup() {
  [ -z "${BRELSAMO_SOUND_SERVER:-}" ] || "$script_dir/sound_server.sh" stop
  [ -z "$desktop" ] || stop_desktop
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -z "$desktop" ] || remove_x_leftovers
  rm -rf --one-file-system "$session_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The desktop's way to show on the Xvfb decides the Xvfb's size; a desktop this release does
# not have ends the session before anything starts.
xvfb_size=$monitor_size
if [ -n "$desktop" ]; then
  choose_desktop_mode || exit $?
  xvfb_size=$(desktop_xvfb_size)
fi

if [ $want_x -eq 1 ]; then
  exec 5<> "$session_dir/displayfd"
  xvfb_root=()
  [ -z "$desktop" ] || xvfb_root=(-br)
  Xvfb -displayfd 5 -screen 0 "${xvfb_size}x24" "${xvfb_root[@]}" -nolisten tcp -noreset >"$session_dir/xvfb.log" 2>&1 &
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

if [ $((want_pulse + want_pipewire)) -gt 0 ]; then
  export BRELSAMO_SESSION_DIR="$session_dir"
  export BRELSAMO_SOUND_SERVER_CONTROL="$script_dir/sound_server.sh"
  if [ $want_pulse -eq 1 ]; then
    export BRELSAMO_SOUND_SERVER=pulseaudio
    export PULSE_RUNTIME_PATH="$session_dir/pulse"
    export PULSE_SERVER="unix:$session_dir/pulse.sock"
  else
    export BRELSAMO_SOUND_SERVER=pipewire
    export XDG_RUNTIME_DIR="$session_dir/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR"
    export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  fi
  "$BRELSAMO_SOUND_SERVER_CONTROL" start || exit 1
fi

if [ -n "$desktop" ]; then
  start_desktop
  desktop_status=$?
  [ $desktop_status -eq 0 ] || exit $desktop_status
fi

if [ $want_orca -eq 1 ]; then
  jwm -f "$jwm_config" >"$session_dir/jwm.log" 2>&1 &
  pids+=($!)
  if ! await 10 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"; then
    echo "desktop_session.sh: the window manager did not start" >&2; cat "$session_dir/jwm.log" >&2; exit 1
  fi
  # With no window open, JWM leaves the X input focus at PointerRoot, where a desktop's
  # window manager puts it on a window. AT-SPI's X11 keyboard device grabs the screen
  # reader's keys on the focused window, and every grab made at PointerRoot fails: Orca 51
  # then never takes Insert as its modifier. The focus rests on the root window instead.
  root_window=$(xwininfo -root | awk '/Window id:/ { print $4; exit }')
  if [ -z "$root_window" ] || ! xdotool windowfocus "$root_window"; then
    echo "desktop_session.sh: could not give the root window the input focus" >&2; exit 1
  fi
fi

if [ $want_a11y -eq 1 ]; then
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$session_dir/at-spi.log" 2>&1 &
  pids+=($!)
  if ! await 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress; then
    echo "desktop_session.sh: the accessibility bus did not start" >&2; cat "$session_dir/at-spi.log" >&2; exit 1
  fi
  a11y_bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | tr -d ' ')
fi

# True once a client of the accessibility bus listens for focus changes and window
# activations, as a screen reader does once it has started: every Orca release registers
# them with the bus's registry, whatever its log says.
screen_reader_listens() {
  local events
  events=$(dbus-send --bus="$a11y_bus" --print-reply --reply-timeout=2000 --dest=org.a11y.atspi.Registry \
    /org/a11y/atspi/registry org.a11y.atspi.Registry.GetRegisteredEvents) || return 1
  grep -q '"Object:StateChanged:Focused"' <<<"$events" && grep -q '"Window:Activate:"' <<<"$events"
}

if [ $want_orca -eq 1 ]; then
  # Orca keeps its settings in a home of its own. It writes its log through an 8 KiB buffer;
  # its customisation hook, run at start-up, makes it write each line at once instead.
  orca_prefs="$session_dir/orca-home/.local/share/orca"
  mkdir -p "$orca_prefs"
  cat >"$orca_prefs/orca-customizations.py" <<'PYTHON'
import orca.debug
if orca.debug.debugFile:
    orca.debug.debugFile.reconfigure(line_buffering=True)
PYTHON
  # Orca would start a speech server that outlives the session; it logs what it would say
  # without one.
  mkdir -p "$session_dir/orca-home/.config/speech-dispatcher"
  echo "DisableAutoSpawn" >"$session_dir/orca-home/.config/speech-dispatcher/speechd.conf"
  export BRELSAMO_ORCA_LOG="$session_dir/orca.log"
  HOME="$session_dir/orca-home" orca --user-prefs "$orca_prefs" --debug-file "$BRELSAMO_ORCA_LOG" \
    >"$session_dir/orca-output.log" 2>&1 &
  pids+=($!)
  # It takes a few seconds; more on a busy machine.
  if ! await 30 screen_reader_listens; then
    echo "desktop_session.sh: Orca did not start" >&2; cat "$session_dir/orca-output.log" >&2; exit 1
  fi
fi

"$@" &
child=$!
wait $child
status=$?
# A command that failed may have lost its sound server on the way: whether it still runs,
# and its logs, before the session and its logs go.
if [ $status -ne 0 ] && [ -n "${BRELSAMO_SOUND_SERVER:-}" ]; then
  "$BRELSAMO_SOUND_SERVER_CONTROL" report
fi
exit $status
