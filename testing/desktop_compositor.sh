# shellcheck shell=bash
# Sourced by desktop_session.sh: starts a desktop's own compositor or window manager on the
# session's Xvfb (--desktop NAME), with its settings and portal, and ends all of it again.
# Uses the session's variables: desktop, desktop_scale, session_dir, screen_size, monitor_size,
# script_dir, DISPLAY.

# gnome-shell and KWin start in a second or two; on a busy machine, under a sanitizer, more.
readonly desktop_start_bound_s=60
# The portal and its back end are started by D-Bus on the first question; the back end then
# reads the desktop's settings.
readonly portal_start_bound_s=30
# One question to a service that runs is answered at once.
readonly answer_bound_s=2
# How long GNOME is given to leave its overview after one Escape, before another.
readonly overview_escape_bound_s=2
# The session's processes are asked to end, then killed after this.
readonly desktop_stop_bound_s=5

# The session's processes carry this in their environment, also those that D-Bus starts.
session_mark() { echo "BRELSAMO_SESSION_DIR=$session_dir"; }

# The pids of every live process of the session but this shell and its subshells.
session_processes() {
  local environ pid mark
  mark=$(session_mark)
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}; pid=${pid%/environ}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    grep -qzxF -- "$mark" "$environ" 2>/dev/null || continue
    grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null && continue
    echo "$pid"
  done
}

# The desktop's settings reach the services that D-Bus starts (dconf, the portal and its
# back ends) as they reach the desktop's own processes.
update_activation_environment() {
  dbus-update-activation-environment "$@" >/dev/null
}

# A system bus of the session's own, for gnome-shell's login-manager and account code: it
# answers everyone and allows everything.
start_system_bus() {
  local config="$session_dir/system-bus.conf" socket="$session_dir/system_bus_socket"
  cat >"$config" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
XML
  dbus-daemon --config-file="$config" --nofork --nopidfile >"$session_dir/system-bus.log" 2>&1 &
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$socket"
  await "$answer_bound_s" dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId \
    || { echo "desktop_session.sh: the private system bus did not start" >&2; cat "$session_dir/system-bus.log" >&2; return 1; }
}

has_bus_name() {
  dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

# True when a Wayland compositor answers on the socket: a round trip of wl_display.sync.
wayland_answers() { timeout "$answer_bound_s" python3 "$script_dir/wayland_answers.py" "$XDG_RUNTIME_DIR/$1"; }

# The X display of the compositor's Xwayland and its authority file: ":N FILE". The display
# is the lowest whose lock file holds the compositor's pid: Mutter and KWin make the X
# sockets and lock files themselves and hand them to Xwayland, which KWin 6 starts only when
# the first X11 client connects (as this check's does). Mutter writes its authority file in
# XDG_RUNTIME_DIR at start-up; KWin writes it where it is told (KWin 5.27 runs Xwayland
# without one, and every local client is let in).
xwayland_of() {
  local compositor=$1 lock n pid display="" auth=""
  for lock in /tmp/.X[0-9]*-lock; do
    [ -f "$lock" ] || continue
    pid=$(tr -dc '0-9' <"$lock" 2>/dev/null)
    [ "$pid" = "$compositor" ] || continue
    n=${lock#/tmp/.X}; n=${n%-lock}
    [ -z "$display" ] || [ "$n" -lt "${display#:}" ] && display=":$n"
  done
  case "$desktop" in
    gnome-*) auth=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n1) ;;
    kde-*) [ -f "$kwin_xauthority" ] && auth=$kwin_xauthority ;;
  esac
  [ -n "$display" ] && DISPLAY=$display XAUTHORITY=$auth xdpyinfo >/dev/null 2>&1 || return 1
  echo "$display $auth"
}

# True when GNOME's overview is shown (true) or not (false).
overview_is() {
  dbus-send --session --print-reply --reply-timeout=2000 --dest=org.gnome.Shell /org/gnome/Shell \
    org.freedesktop.DBus.Properties.Get string:org.gnome.Shell string:OverviewActive 2>/dev/null | grep -q "boolean $1"
}

# GNOME starts in its overview, which it enters once its start-up animation is over, and
# takes an Escape only then.
leave_overview() {
  local deadline=$((SECONDS + desktop_start_bound_s))
  await "$desktop_start_bound_s" overview_is true || { echo "desktop_session.sh: GNOME did not show its overview" >&2; return 1; }
  while [ $SECONDS -lt $deadline ]; do
    overview_is false && return 0
    xdotool key Escape
    await "$overview_escape_bound_s" overview_is false && return 0
  done
  echo "desktop_session.sh: GNOME did not leave its overview" >&2
  return 1
}

portal_answers() { "$script_dir/desktop_appearance.sh" scheme; }

# KWin draws the pointer into the picture of its output that the tests grab; KWin 6.7,
# nested in an X server, draws it dozens of times its size, over the windows, wherever the
# pointer is. A cursor theme of one transparent pixel, chosen as KDE's Settings choose one
# (kcminputrc), keeps it out of every picture. Xcursor's file format: a header, a table of
# one image, and the image (1 x 1, nominal size 24, its one pixel transparent).
use_blank_cursor() {
  local theme="$session_dir/icons/brelsamo-blank" name
  mkdir -p "$theme/cursors"
  printf '[Icon Theme]\nName=brelsamo-blank\n' >"$theme/index.theme"
  printf 'Xcur\x10\0\0\0\0\0\x01\0\x01\0\0\0''\x02\0\xfd\xff\x18\0\0\0\x1c\0\0\0''\x24\0\0\0\x02\0\xfd\xff\x18\0\0\0\x01\0\0\0''\x01\0\0\0\x01\0\0\0''\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' \
    >"$theme/cursors/default"
  for name in left_ptr arrow pointer hand2 text xterm wait watch progress; do ln -s default "$theme/cursors/$name"; done
  printf '[Mouse]\ncursorTheme=brelsamo-blank\ncursorSize=24\n' >"$XDG_CONFIG_HOME/kcminputrc"
  export XCURSOR_PATH="$session_dir/icons${XCURSOR_PATH:+:$XCURSOR_PATH}"
}

# The exit code of a session whose desktop this release does not have, or cannot show on
# the Xvfb when the command needs it shown (--on-screen): CTest counts the test as skipped.
readonly desktop_missing_code=77
desktop_missing() {
  echo "desktop_session.sh: SKIPPED: $1" >&2
  return $desktop_missing_code
}

# Whether this release's gnome-shell has an option, by its own help. GNOME 49 and later run
# on Wayland alone: no X11 session (--x11), and no nested mode (--nested) drawing in a
# window of the Xvfb. Their development kit (--devkit) runs the shell on a virtual monitor
# and shows that monitor in a viewer window, mutter-devkit (package mutter-dev-bin), which
# lives on the Xvfb and hands the keys and clicks typed there to the shell; headless
# (--headless --virtual-monitor) they draw nowhere the Xvfb shows.
gnome_shell_offers() { gnome-shell --help-all 2>&1 | grep -q -- "^ *$1[ =]"; }
gnome_shell_version() { gnome-shell --version 2>/dev/null | grep -o '[0-9][0-9.]*' | head -n1; }
readonly devkit_viewer=/usr/libexec/mutter-devkit

# Sets gnome_mode (nested, devkit or headless, for gnome-wayland) and desktop_on_xvfb: 1 when
# the desktop draws on the Xvfb, or in a viewer there, where the tests grab and type; 0 when
# it runs headless. Returns desktop_missing_code when the desktop cannot run here, or cannot
# show on the Xvfb and the command needs it shown.
choose_desktop_mode() {
  desktop_on_xvfb=1
  gnome_mode=""
  case "$desktop" in
    gnome-x11)
      gnome_shell_offers --x11 ||
        { desktop_missing "GNOME Shell $(gnome_shell_version) has no X11 session (no --x11 option): no GNOME on X11 to test here"; return; }
      ;;
    gnome-wayland)
      if gnome_shell_offers --nested; then
        gnome_mode=nested
      elif gnome_shell_offers --devkit && [ -x "$devkit_viewer" ]; then
        gnome_mode=devkit
      else
        gnome_mode=headless desktop_on_xvfb=0
      fi
      ;;
  esac
  if [ $desktop_on_xvfb -eq 0 ] && [ "${want_on_screen:-0}" -eq 1 ]; then
    if gnome_shell_offers --devkit; then
      desktop_missing "GNOME Shell $(gnome_shell_version) has no nested mode (no --nested option), and its development kit's viewer ($devkit_viewer, package mutter-dev-bin) is not installed: it runs headless, and nothing of it shows on the Xvfb where this test types"
    else
      desktop_missing "GNOME Shell $(gnome_shell_version) has no nested mode (no --nested option): it runs headless, and nothing of it shows on the Xvfb where this test grabs the screen and types"
    fi
  fi
}

# The development kit's viewer window holds the monitor below its title bar, inside its
# borders (GTK's own, some 60 pixels in all), and never grows past the X screen: the Xvfb is
# made larger than the monitor by more than that.
readonly devkit_room_w=64 devkit_room_h=128
# The Xvfb's size for the desktop chosen: the monitor's, or the monitor's and room for the
# viewer around it.
desktop_xvfb_size() {
  if [ "${gnome_mode:-}" = devkit ]; then
    echo "$((${monitor_size%x*} + devkit_room_w))x$((${monitor_size#*x} + devkit_room_h))"
  else
    echo "$monitor_size"
  fi
}

desktop_failed() {
  echo "desktop_session.sh: $1" >&2
  local log
  for log in "$session_dir"/desktop*.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 30 "$log" >&2; }
  done
  return 1
}

# The monitor's scale, as each desktop takes it before it starts. Mutter takes it from its
# nested monitor's settings (MUTTER_DEBUG_DUMMY_MONITOR_SCALES); a fractional one only with
# its framebuffer scaling on, as GNOME's Settings turns it on. X11 programs learn it from
# gsd-xsettings, which a real GNOME session runs on Wayland too.
gnome_unsafe_option=()
gnome_scale_monitor() {
  [ "$desktop_scale" != 1 ] || return 0
  # Scaled, the nested window shows the desktop at its own (logical) size: the monitor's
  # pixels are read with the shell's own screenshot call, which its unsafe mode lets any
  # client make.
  gnome_unsafe_option=(--unsafe-mode)
  export BRELSAMO_DESKTOP_SCREENSHOT="$script_dir/desktop_screenshot.sh"
  # The frame the shell gives a window, which the screen shows once the window is drawn there.
  export BRELSAMO_DESKTOP_WINDOW_FRAME="$script_dir/desktop_window_frame.sh"
  # Keys and clicks typed on the Xvfb land on that picture, in the desktop's own pixels. The
  # development kit's viewer shows the monitor's own pixels.
  [ "$gnome_mode" = devkit ] || export BRELSAMO_DESKTOP_INPUT_SCALE="$desktop_scale"
  case "$desktop_scale" in
    *.*) gsettings set org.gnome.mutter experimental-features "['scale-monitor-framebuffer']" \
           || { echo "desktop_session.sh: gsettings could not turn on fractional scaling" >&2; return 1; } ;;
  esac
}

# Mutter's monitor settings, as GNOME Settings' Displays panel reads and sets them.
display_config() {
  gdbus call --session --timeout "$answer_bound_s" --dest org.gnome.Mutter.DisplayConfig \
    --object-path /org/gnome/Mutter/DisplayConfig --method "org.gnome.Mutter.DisplayConfig.$1" "${@:2}"
}
# True when the monitor's layout is in its own pixels, where X11 programs draw at its scale
# themselves (Mutter's layout-mode 2: GNOME on X11, and GNOME 43 on Wayland at an integer scale).
physical_layout() { display_config GetCurrentState | grep -q "'layout-mode': <uint32 2>"; }
# True when X11 programs are told the monitor's scale: Xft.dpi, 96 at scale 1.
x11_clients_scaled() {
  local dpi
  dpi=$(DISPLAY=$BRELSAMO_CLIENT_DISPLAY XAUTHORITY=$BRELSAMO_CLIENT_XAUTHORITY xrdb -query | awk '$1 == "Xft.dpi:" { print $2 }')
  [ "$dpi" = "$(awk -v scale="$desktop_scale" 'BEGIN { print 96 * scale }')" ]
}
# GNOME on X11 scales its monitor as the Displays panel does: its one monitor, in its mode,
# at the new scale (an integer: Mutter scales no X11 desktop by a fraction). The panel asks
# for it to be kept, and the shell then asks the user to keep it within 20 seconds; asked
# for this session alone (method 1), it is kept without asking.
gnome_x11_scale_monitor() {
  [ "$desktop" = gnome-x11 ] && [ "$desktop_scale" != 1 ] || return 0
  local state serial connector mode
  [[ "$desktop_scale" =~ ^[0-9]+$ ]] || { echo "desktop_session.sh: GNOME on X11 scales by a whole number, not $desktop_scale" >&2; return 1; }
  await "$desktop_start_bound_s" display_config GetCurrentState && state=$(display_config GetCurrentState) \
    || { echo "desktop_session.sh: Mutter tells no monitor settings" >&2; return 1; }
  serial=$(sed -n 's/^(uint32 \([0-9]*\),.*/\1/p' <<<"$state")
  connector=$(grep -o "^(uint32 [0-9]*, \[(('[^']*'" <<<"$state" | sed "s/.*'\(.*\)'/\1/")
  mode=$(grep -o "^(uint32 [0-9]*, \[(([^)]*), \[('[^']*'" <<<"$state" | sed "s/.*'\(.*\)'/\1/")
  display_config ApplyMonitorsConfig "$serial" 1 "[(0, 0, $desktop_scale.0, 0, true, [('$connector', '$mode', @a{sv} {})])]" '@a{sv} {}' >/dev/null \
    || { echo "desktop_session.sh: Mutter took no scale $desktop_scale for monitor $connector in mode $mode" >&2; return 1; }
}

# The development kit's viewer takes the monitor's picture from the shell as a screen cast,
# through PipeWire: where the session's sound server is no PipeWire, a PipeWire and
# WirePlumber of the desktop's own carry it (they make no sound server).
start_screencast_pipewire() {
  [ "${BRELSAMO_SOUND_SERVER:-}" = pipewire ] && return 0
  pipewire </dev/null >"$session_dir/desktop-pipewire.log" 2>&1 &
  await "$desktop_start_bound_s" timeout "$answer_bound_s" pw-cli info 0 || desktop_failed "PipeWire did not start for the screen cast" || return 1
  wireplumber </dev/null >"$session_dir/desktop-wireplumber.log" 2>&1 &
}

# The viewer's window on the Xvfb, the largest visible one of its class (GTK maps no other).
devkit_window() {
  local id size best="" best_area=0
  for id in $(xdotool search --onlyvisible --class mutter-devkit 2>/dev/null); do
    size=$(window_size "$id") || continue
    [ $((${size%x*} * ${size#*x})) -gt $best_area ] && { best=$id; best_area=$((${size%x*} * ${size#*x})); }
  done
  [ -n "$best" ] && echo "$best"
}
window_size() { xwininfo -id "$1" 2>/dev/null | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { if (w) print w "x" h; else exit 1 }'; }
# The monitor's size as the shell's own screenshot shows it.
monitor_shown_size() {
  "$script_dir/desktop_screenshot.sh" "$session_dir/monitor.png" && identify -format '%wx%h' "$session_dir/monitor.png"
}
monitor_shows() { [ "$(monitor_shown_size)" = "$1" ]; }

# The viewer shows the monitor at the size of the room it gives it: its window is sized so
# that the monitor is the session's, in the monitor's pixels one to one on the Xvfb. Keys
# and clicks typed on the viewer reach the shell (through its input emulation, EIS); a click
# at a point of the monitor lands at that point plus where the viewer shows the monitor's
# corner (BRELSAMO_DESKTOP_INPUT_ORIGIN). The tests read the monitor's own pixels with the
# shell's screenshot call.
show_devkit_monitor() {
  local window shown size chrome_w chrome_h left top
  await "$desktop_start_bound_s" devkit_window || desktop_failed "the development kit's viewer did not show on the Xvfb" || return 1
  window=$(devkit_window)
  await "$desktop_start_bound_s" monitor_shown_size || desktop_failed "the shell's screenshot call does not answer" || return 1
  shown=$(monitor_shown_size) size=$(window_size "$window")
  chrome_w=$((${size%x*} - ${shown%x*})) chrome_h=$((${size#*x} - ${shown#*x}))
  xdotool windowsize "$window" $((${monitor_size%x*} + chrome_w)) $((${monitor_size#*x} + chrome_h)) ||
    desktop_failed "the viewer's window could not be resized" || return 1
  await "$desktop_start_bound_s" monitor_shows "$monitor_size" ||
    desktop_failed "the viewer's monitor shows $(monitor_shown_size), not $monitor_size" || return 1
  # GTK's borders are alike on the left, the right and the bottom; the title bar adds to the top.
  left=$((chrome_w / 2)) top=$((chrome_h - chrome_w / 2))
  export BRELSAMO_DESKTOP_INPUT_ORIGIN="$left,$top"
  # With no window manager on the Xvfb, the viewer takes the keys once it has the focus.
  xdotool windowfocus "$window" && xdotool mousemove $((left + ${monitor_size%x*} / 2)) $((top + ${monitor_size#*x} / 2)) ||
    desktop_failed "the viewer could not be given the focus" || return 1
  viewer_passes_function_keys || desktop_failed "the Xvfb's keymap could not be set for the viewer" || return 1
}

# The viewer hands every key on by its keycode, and the shell's own keymap names it, but two
# things of the X server's keymap, which GTK reads in the viewer, change what it hands on:
# a function key that also has a level of Ctrl+Alt there (the console switches,
# XF86Switch_VT_N) is handed on with Alt held (F10 reaches the shell as Alt+F10), and F10
# itself opens the viewer's own menu, as GTK's F10 opens every window's primary menu. The
# Xvfb's keymap leaves those levels out, and names F10 only on its key's second level: the
# key (the one a test presses for F10) then types nothing the viewer answers to.
viewer_passes_function_keys() {
  local f10
  setxkbmap -option srvrkeys:none || return 1
  f10=$(xmodmap -pke | awk '$3 == "=" && $4 == "F10" { print $2; exit }')
  [ -n "$f10" ] && xmodmap -e "keycode $f10 = XF86Launch0 F10"
}

# The development kit's monitor takes its scale as GNOME's Settings set it, through Mutter's
# display configuration (gdctl, which calls it as Settings does).
devkit_monitor() { gdctl show 2>/dev/null | sed -n 's/^[^A-Za-z]*Monitor \([^ ]*\) (.*/\1/p' | head -n1; }
# gdctl prints the scale as a number, whole or not ("Scale: 2.0" from GNOME 50's).
monitor_scale_is() {
  gdctl show 2>/dev/null | awk -v want="$1" '$1 ~ /Scale:$/ && ($2 - want) ^ 2 < 1e-6 { found = 1 } END { exit !found }'
}
scale_devkit_monitor() {
  [ "$desktop_scale" != 1 ] || return 0
  local monitor
  monitor=$(devkit_monitor)
  [ -n "$monitor" ] && gdctl set --logical-monitor --primary --monitor "$monitor" --scale "$desktop_scale" >/dev/null ||
    desktop_failed "the monitor ${monitor:-(none)} does not take the scale $desktop_scale" || return 1
  await "$desktop_start_bound_s" monitor_scale_is "$desktop_scale" || desktop_failed "the monitor's scale is not $desktop_scale" || return 1
}

# The viewer's picture at the input origin is the monitor's, as the shell's screenshot shows
# it: a few pixels may differ between the two grabs (the clock, a frame still on its way).
readonly viewer_differing_share=0.01
viewer_shows_monitor() {
  local origin=${BRELSAMO_DESKTOP_INPUT_ORIGIN:?} differing
  monitor_shown_size >/dev/null && import -window root -crop "${monitor_size}+${origin%,*}+${origin#*,}" +repage "$session_dir/viewer.png" || return 1
  differing=$(compare -fuzz 5% -metric AE "$session_dir/viewer.png" "$session_dir/monitor.png" null: 2>&1 >/dev/null | cut -d' ' -f1)
  awk -v n="$differing" -v size="$monitor_size" -v share="$viewer_differing_share" \
    'BEGIN { split(size, side, "x"); exit !(n ~ /^[0-9.e+]+$/ && n <= share * side[1] * side[2]) }'
}

# KWin 5.27 takes the scale on its command line, and ignores it from 6 on, where the output
# settings that System Settings writes (kwinoutputconfig.json, read at start) set it.
kwin_scale_option=()
kwin_scale_output() {
  [ "$desktop_scale" != 1 ] || return 0
  if [ "${KDE_SESSION_VERSION:-5}" -le 5 ]; then
    # KScreen tells 5.27 the scale for Xwayland too, which then holds the monitor's pixels.
    kwin_scale_option=(--scale "$desktop_scale")
    kwriteconfig5 --file kwinrc --group Xwayland --key Scale "$desktop_scale" \
      || { echo "desktop_session.sh: could not write KWin's Xwayland scale" >&2; return 1; }
    return 0
  fi
  # KWin 6's nested output is as large as asked in the monitor's pixels (5.27's, in its own
  # pixels, times the scale): start_desktop's width and height.
  width=${monitor_size%x*} height=${monitor_size#*x}
  "$script_dir/kwin_output_config.py" "$desktop_scale" "$monitor_size" >"$XDG_CONFIG_HOME/kwinoutputconfig.json" \
    || { echo "desktop_session.sh: could not write KWin's output settings" >&2; return 1; }
}

# Under Plasma 5.27 with X11 programs left to scale themselves (kdeglobals [KScreen]
# XwaylandClientsScale, true when absent), the session's start (krdb) gives them the scale as
# Xft.dpi; KWin 6 gives it itself.
kwin_scale_x11_clients() {
  [ "$desktop" = kde-wayland ] && [ "$desktop_scale" != 1 ] && [ "${KDE_SESSION_VERSION:-5}" -le 5 ] || return 0
  awk -v scale="$desktop_scale" 'BEGIN { printf "Xft.dpi: %d\n", 96 * scale + 0.5 }' |
    DISPLAY=$BRELSAMO_CLIENT_DISPLAY XAUTHORITY=$BRELSAMO_CLIENT_XAUTHORITY xrdb -merge \
    || { echo "desktop_session.sh: could not give X11 programs the scale" >&2; return 1; }
}

start_desktop() {
  export BRELSAMO_SESSION_DIR="$session_dir"
  export BRELSAMO_DESKTOP="$desktop"
  export BRELSAMO_DESKTOP_APPEARANCE="$script_dir/desktop_appearance.sh"
  export BRELSAMO_DESKTOP_SCALE="$desktop_scale"
  export XDG_RUNTIME_DIR="$session_dir/runtime"
  export XDG_CONFIG_HOME="$session_dir/config" XDG_DATA_HOME="$session_dir/data"
  export XDG_CACHE_HOME="$session_dir/cache" XDG_STATE_HOME="$session_dir/state"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  case "$desktop" in
    *-wayland) export XDG_SESSION_TYPE=wayland ;;
    *-x11) export XDG_SESSION_TYPE=x11 ;;
  esac
  local xvfb_display=$DISPLAY width=${screen_size%x*} height=${screen_size#*x} compositor xwayland
  kwin_xauthority="$XDG_RUNTIME_DIR/xauth_kwin"
  case "$desktop" in
    gnome-*)
      export XDG_CURRENT_DESKTOP=GNOME
      start_system_bus || return 1
      ;;
    kde-*)
      use_blank_cursor
      export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true
      KDE_SESSION_VERSION=$(dpkg-query -W -f='${Version}' kwin-common | sed 's/^[0-9]*://; s/\..*//')
      export KDE_SESSION_VERSION
      ;;
  esac
  update_activation_environment BRELSAMO_SESSION_DIR DISPLAY XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
    XDG_STATE_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP ${DBUS_SYSTEM_BUS_ADDRESS:+DBUS_SYSTEM_BUS_ADDRESS} \
    ${KDE_FULL_SESSION:+KDE_FULL_SESSION KDE_SESSION_VERSION} || { echo "desktop_session.sh: the session bus did not take the environment" >&2; return 1; }

  if [[ "$desktop" == gnome-* ]]; then
    # A black desktop, set before the shell draws it.
    gsettings set org.gnome.desktop.background picture-uri '' &&
      gsettings set org.gnome.desktop.background picture-uri-dark '' &&
      gsettings set org.gnome.desktop.background picture-options 'none' &&
      gsettings set org.gnome.desktop.background primary-color '#000000' &&
      gsettings set org.gnome.desktop.background color-shading-type 'solid' ||
      { echo "desktop_session.sh: gsettings could not set the background" >&2; return 1; }
  fi

  case "$desktop" in
    gnome-wayland)
      export WAYLAND_DISPLAY=wayland-brelsamo
      gnome_scale_monitor || return 1
      case "$gnome_mode" in
        nested)
          MUTTER_DEBUG_DUMMY_MODE_SPECS="$monitor_size" MUTTER_DEBUG_DUMMY_MONITOR_SCALES="$desktop_scale" gnome-shell --nested --wayland --wayland-display="$WAYLAND_DISPLAY" ${gnome_unsafe_option[@]+"${gnome_unsafe_option[@]}"} \
            </dev/null >"$session_dir/desktop.log" 2>&1 &
          ;;
        devkit)
          start_screencast_pipewire || return 1
          export BRELSAMO_DESKTOP_SCREENSHOT="$script_dir/desktop_screenshot.sh"
          # The viewer, which the shell starts, is a GTK program of the Xvfb; GTK's GL
          # renderer paints wrong colours there.
          GDK_BACKEND=x11 GSK_RENDERER=cairo gnome-shell --devkit --wayland --wayland-display="$WAYLAND_DISPLAY" --unsafe-mode \
            </dev/null >"$session_dir/desktop.log" 2>&1 &
          ;;
        headless)
          gnome-shell --headless --virtual-monitor "$monitor_size" --wayland --wayland-display="$WAYLAND_DISPLAY" ${gnome_unsafe_option[@]+"${gnome_unsafe_option[@]}"} \
            </dev/null >"$session_dir/desktop.log" 2>&1 &
          ;;
      esac
      compositor=$!
      ;;
    gnome-x11)
      gnome-shell --x11 </dev/null >"$session_dir/desktop.log" 2>&1 &
      compositor=$!
      ;;
    kde-wayland)
      export WAYLAND_DISPLAY=wayland-brelsamo
      # The packaged file has a file capability (CAP_SYS_NICE) that these machines refuse
      # to execute; a plain copy runs.
      cp /usr/bin/kwin_wayland "$session_dir/kwin_wayland"
      # KWin writes its Xwayland's authority file where it is told, as Plasma's wrapper
      # tells it.
      kwin_scale_output || return 1
      "$session_dir/kwin_wayland" --x11-display "$xvfb_display" --socket "$WAYLAND_DISPLAY" --xwayland --no-lockscreen \
        --xwayland-xauthority "$kwin_xauthority" --width "$width" --height "$height" ${kwin_scale_option[@]+"${kwin_scale_option[@]}"} </dev/null >"$session_dir/desktop.log" 2>&1 &
      compositor=$!
      ;;
    kde-x11)
      kwin_x11 </dev/null >"$session_dir/desktop.log" 2>&1 &
      compositor=$!
      ;;
  esac
  echo "$compositor" >"$session_dir/compositor.pid"

  case "$desktop" in
    gnome-*) await "$desktop_start_bound_s" has_bus_name org.gnome.Shell || desktop_failed "gnome-shell did not start" || return 1 ;;
    kde-*) await "$desktop_start_bound_s" has_bus_name org.kde.KWin || desktop_failed "KWin did not start" || return 1 ;;
  esac
  case "$desktop" in
    *-wayland)
      await "$desktop_start_bound_s" wayland_answers "$WAYLAND_DISPLAY" || desktop_failed "the compositor's Wayland socket does not answer" || return 1
      await "$desktop_start_bound_s" xwayland_of "$compositor" || desktop_failed "the compositor's Xwayland does not answer" || return 1
      xwayland=$(xwayland_of "$compositor")
      export BRELSAMO_CLIENT_DISPLAY=${xwayland%% *} BRELSAMO_CLIENT_XAUTHORITY=${xwayland#* }
      ;;
    *-x11)
      await "$desktop_start_bound_s" sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" \
        || desktop_failed "the window manager did not start" || return 1
      export BRELSAMO_CLIENT_DISPLAY=$DISPLAY BRELSAMO_CLIENT_XAUTHORITY=""
      ;;
  esac
  kwin_scale_x11_clients || return 1
  # The portal's back ends are clients of the compositor, on its Wayland socket or its
  # Xwayland.
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    DISPLAY=$BRELSAMO_CLIENT_DISPLAY XAUTHORITY=$BRELSAMO_CLIENT_XAUTHORITY update_activation_environment WAYLAND_DISPLAY DISPLAY XAUTHORITY
  fi

  if [ "$desktop" = gnome-x11 ] || { [ "$desktop" = gnome-wayland ] && [ "$desktop_scale" != 1 ]; }; then
    # X11 clients learn GNOME's theme settings through XSETTINGS, which gsd-xsettings serves;
    # on Wayland, with the scale, also the DPI at which to draw themselves. It serves the X
    # display where those clients run: on Wayland the compositor's Xwayland, as the session
    # starts it there.
    DISPLAY=$BRELSAMO_CLIENT_DISPLAY XAUTHORITY=$BRELSAMO_CLIENT_XAUTHORITY /usr/libexec/gsd-xsettings </dev/null >"$session_dir/desktop-xsettings.log" 2>&1 &
    await "$desktop_start_bound_s" has_bus_name org.gnome.SettingsDaemon.XSettings || desktop_failed "gsd-xsettings did not start" || return 1
  fi
  if [ "${gnome_mode:-}" = devkit ]; then
    show_devkit_monitor || return 1
  fi
  # Escape reaches a headless shell from nowhere; nothing there needs the overview left.
  if [[ "$desktop" == gnome-* ]] && [ $desktop_on_xvfb -eq 1 ]; then
    leave_overview || return 1
  fi
  # Once the desktop has started: a new scale meanwhile would end its start-up animation
  # short of the overview.
  gnome_x11_scale_monitor || return 1
  # The development kit's monitor takes its scale once the shell has started and left its
  # overview: a monitor changed before that ends the shell's start-up animation, and the
  # overview never shows.
  if [ "${gnome_mode:-}" = devkit ]; then
    scale_devkit_monitor || return 1
    await "$desktop_start_bound_s" viewer_shows_monitor ||
      desktop_failed "the viewer does not show the monitor at $BRELSAMO_DESKTOP_INPUT_ORIGIN on the Xvfb" || return 1
  fi
  if [[ "$desktop" == gnome-* ]] && [ "$desktop_scale" != 1 ] && physical_layout; then
    await "$desktop_start_bound_s" x11_clients_scaled || desktop_failed "gsd-xsettings did not give X11 programs the scale" || return 1
  fi
  await "$portal_start_bound_s" portal_answers || desktop_failed "the settings portal does not answer" || return 1
}

# Asks every process of the session to end, then kills those that do not.
stop_desktop() {
  local pids
  pids=$(session_processes)
  [ -n "$pids" ] || return 0
  echo "$pids" >"$session_dir/ended.pids"
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null
  # shellcheck disable=SC2086
  await "$desktop_stop_bound_s" none_alive $pids && return 0
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null
  # shellcheck disable=SC2086
  await "$desktop_stop_bound_s" none_alive $pids || echo "desktop_session.sh: processes $pids did not end" >&2
}

# A killed compositor leaves its Xwayland's lock files (/tmp/.XN-lock, holding the pid of
# the compositor or of its Xwayland) and sockets behind: those of the session's processes go.
remove_x_leftovers() {
  local ended lock pid n
  ended=" $(cat "$session_dir/ended.pids" "$session_dir/compositor.pid" 2>/dev/null | tr '\n' ' ') "
  for lock in /tmp/.X[0-9]*-lock; do
    [ -f "$lock" ] || continue
    pid=$(tr -dc '0-9' <"$lock" 2>/dev/null)
    [ -n "$pid" ] && [[ "$ended" == *" $pid "* ]] || continue
    n=${lock#/tmp/.X}; n=${n%-lock}
    rm -f "$lock" "/tmp/.X11-unix/X$n"
  done
}

