#!/usr/bin/env bash
# Switches the dark preference of the desktop of a session made by testing/desktop_session.sh
# --desktop, the desktop's own way, and waits until the settings portal tells the new colour
# scheme, as a toolkit that follows the desktop reads it:
#   desktop_appearance.sh dark    GNOME: gsettings color-scheme prefer-dark; KDE: BreezeDark
#   desktop_appearance.sh light   GNOME: color-scheme default; KDE: BreezeLight
#   desktop_appearance.sh scheme  prints what the portal says: 0 no preference, 1 dark,
#                                 2 light (nothing while it does not answer; exit code 1)
#   desktop_appearance.sh high-contrast      GNOME: gsettings org.gnome.desktop.a11y.interface
#                                 high-contrast true, as GNOME's Settings switches it; KDE:
#                                 a high-contrast colour scheme (no KDE release ships one, so
#                                 this writes BrelsamoHighContrast into the session's
#                                 XDG_DATA_HOME/color-schemes) applied with plasma-apply-colorscheme
#   desktop_appearance.sh ordinary-contrast  GNOME: high-contrast false; KDE: BreezeLight
#   desktop_appearance.sh contrast  prints 1 while the portal serves high contrast, else 0
# and the desktop's larger text, each waiting until it is served:
#   desktop_appearance.sh text-scaling FACTOR  GNOME: gsettings text-scaling-factor (Large
#                                 Text); until the portal serves it and, where gsd-xsettings
#                                 runs, X11 clients' Xft.dpi says it
#   desktop_appearance.sh kde-font POINTS      KDE: the General font (kdeglobals [General]
#                                 font) at that size, written and notified as Plasma's
#                                 Settings does; until the portal serves it
#   desktop_appearance.sh kde-font-dpi DPI     KDE: the font DPI as Plasma's Settings writes it
#                                 (kdeglobals [General] forceFontDPI; in a Plasma 5 Wayland
#                                 session kcmfontsrc forceFontDPIWayland), applied by kcminit as at session
#                                 start; on X11 until X11 clients' Xft.dpi says it. In a Wayland
#                                 session, startplasma-wayland hands it to programs at start
#                                 as QT_WAYLAND_FORCE_DPI: `kde-font-dpi` alone prints the
#                                 forceFontDPIWayland it would hand (nothing where none is set)
# The session exports what this needs: BRELSAMO_DESKTOP and the session bus.
set -uo pipefail

readonly desktop=${BRELSAMO_DESKTOP:?not inside a session of desktop_session.sh --desktop}
# The portal's back end hears the change from dconf or KDE's config notification at once;
# on a busy machine, later.
readonly portal_bound_s=20
readonly answer_bound_s=2

source "$(dirname "${BASH_SOURCE[0]}")/await.sh"

# The portal's colour scheme: 0 no preference, 1 dark, 2 light.
portal_color_scheme() {
  timeout "$answer_bound_s" gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.portal.Settings.Read \
    org.freedesktop.appearance color-scheme 2>/dev/null | grep -o 'uint32 [0-9]*' | cut -d' ' -f2
}
portal_says() { [[ " $* " == *" $(portal_color_scheme) "* ]]; }

# One of the portal's settings, as gdbus prints it; empty while it does not answer. Plasma
# 6.7's back end answers a Read of a kdeglobals group (org.kde.kdeglobals.General) with "not
# supported", and serves that group through ReadAll alone: the key is then taken from there,
# as `'key': <value>`.
portal_setting() {
  local answer
  answer=$(timeout "$answer_bound_s" gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.portal.Settings.Read "$1" "$2" 2>/dev/null) \
    && { echo "$answer"; return; }
  timeout "$answer_bound_s" gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.portal.Settings.ReadAll "['$1']" 2>/dev/null |
    grep -o "'$2': <[^>]*>"
}
# The portal's text-scaling-factor equals $1 (a number, however it is printed).
portal_text_scaling_is() {
  portal_setting org.gnome.desktop.interface text-scaling-factor | tr -d '(<>,)' |
    awk -v want="$1" '$1 != "" && ($1 - want) ^ 2 < 1e-6 { found = 1 } END { exit !found }'
}
# The portal's General font has the point size $1.
portal_font_size_is() {
  portal_setting org.kde.kdeglobals.General font | grep -q "'[^,']*,$1,"
}
# Xft.dpi as X11 clients of the session read it.
client_xft_dpi() {
  DISPLAY=${BRELSAMO_CLIENT_DISPLAY:-$DISPLAY} XAUTHORITY=${BRELSAMO_CLIENT_XAUTHORITY:-} xrdb -query 2>/dev/null |
    awk -F':[ \t]*' '$1 == "Xft.dpi" { print $2 }'
}
client_xft_dpi_is() { [ "$(client_xft_dpi)" = "$1" ]; }
# Within a DPI of $1: the daemon rounds the factor's DPI its own way.
client_xft_dpi_near() {
  client_xft_dpi | awk -v want="$1" '$1 != "" && ($1 - want) ^ 2 <= 1 { found = 1 } END { exit !found }'
}
# GNOME's X settings daemon runs in the session and serves X11 clients.
xsettings_serves() {
  dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.gnome.SettingsDaemon.XSettings 2>/dev/null | grep -q 'boolean true'
}
# Writes a GNOME setting, unless it already holds that value (as GVariant text, a string
# quoted or not, a number however it is printed). GNOME Shell 43 rebuilds parts of itself on
# every write (its background on each of color-scheme, the same value or not), and now and
# then its main thread then hangs for good freeing an object (GLib 2.74's weak-reference lock
# left held), which freezes the whole screen. A write that changes nothing is no part of what
# a test asks of the desktop, and makes that rarer.
gsettings_change() {
  local now
  now=$(gsettings get "$1" "$2") || return 1
  if [ "$now" = "$3" ] || [ "$now" = "'$3'" ] ||
    awk -v now="$now" -v want="$3" 'BEGIN { number = "^[0-9]+([.][0-9]*)?$"; exit !(now ~ number && want ~ number && now + 0 == want + 0) }'; then
    return 0
  fi
  gsettings set "$1" "$2" "$3"
}
kde_version() { echo "${KDE_SESSION_VERSION:-5}"; }
kwriteconfig() { "kwriteconfig$(kde_version)" "$@"; }
kreadconfig() { "kreadconfig$(kde_version)" "$@"; }
# KConfig's notification of changed keys, which Plasma's Settings sends as it writes and
# the portal's KDE back end follows: {group: [key]} for a file of the config folder.
notify_config_changed() {
  gdbus emit --session --object-path "/$1" --signal org.kde.kconfig.notify.ConfigChanged "{'$2': [b'$3']}" >/dev/null
}
# KDE's older notification to every program, of the kind of change (1: fonts).
readonly kde_font_changed=1
notify_global_settings() {
  dbus-send --session --type=signal /KGlobalSettings org.kde.KGlobalSettings.notifyChange "int32:$1" int32:0
}
# The General font as Plasma writes it: family, points, pixels (-1: none), style hint, weight
# (Plasma 6 counts it as CSS does) and flags.
kde_font() {
  if [ "$(kde_version)" -ge 6 ]; then echo "Noto Sans,$1,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"; else echo "Noto Sans,$1,-1,5,50,0,0,0,0,0"; fi
}

# 1 while the portal serves high contrast the way this desktop does, else 0: GNOME 43's back
# end serves GNOME's own key, GNOME 48's also org.freedesktop.appearance contrast; KDE's the
# colour scheme's name.
portal_contrast() {
  case "$desktop" in
    gnome-*)
      if portal_setting org.gnome.desktop.a11y.interface high-contrast | grep -q true ||
        portal_setting org.freedesktop.appearance contrast | grep -q 'uint32 1'; then echo 1; else echo 0; fi ;;
    kde-*)
      if portal_setting org.kde.kdeglobals.General ColorScheme | grep -q "'$kde_high_contrast'"; then echo 1; else echo 0; fi ;;
  esac
}
portal_contrast_is() { [ "$(portal_contrast)" = "$1" ]; }

readonly kde_high_contrast=BrelsamoHighContrast
# Black on white, a dark blue selection with white text, as high-contrast themes make them.
write_kde_high_contrast_scheme() {
  local folder="${XDG_DATA_HOME:?}/color-schemes" set
  mkdir -p "$folder" || return 1
  {
    for set in Button Complementary Header Tooltip View Window; do
      printf '[Colors:%s]\nBackgroundNormal=255,255,255\nBackgroundAlternate=255,255,255\n' "$set"
      printf 'ForegroundNormal=0,0,0\nForegroundInactive=64,64,64\nForegroundActive=0,0,0\n'
      printf 'ForegroundLink=0,0,204\nForegroundVisited=85,26,139\nForegroundNegative=160,0,0\n'
      printf 'ForegroundNeutral=96,64,0\nForegroundPositive=0,96,0\nDecorationFocus=11,61,145\nDecorationHover=11,61,145\n\n'
    done
    printf '[Colors:Selection]\nBackgroundNormal=11,61,145\nBackgroundAlternate=11,61,145\nForegroundNormal=255,255,255\n'
    printf 'ForegroundInactive=255,255,255\nForegroundActive=255,255,255\nForegroundLink=255,255,255\n'
    printf 'ForegroundVisited=255,255,255\nForegroundNegative=255,255,255\nForegroundNeutral=255,255,255\n'
    printf 'ForegroundPositive=255,255,255\nDecorationFocus=11,61,145\nDecorationHover=11,61,145\n\n'
    printf '[General]\nColorScheme=%s\nName=Brelsamo High Contrast\n\n[KDE]\ncontrast=10\n' "$kde_high_contrast"
  } >"$folder/$kde_high_contrast.colors"
}

# Marks this script sends on the session bus, to learn what the bus had passed on before them.
readonly mark_path=/org/brelsamo/DesktopAppearance
readonly mark_interface=org.brelsamo.DesktopAppearance
emit_mark() { gdbus emit --session --object-path "$mark_path" --signal "$mark_interface.Mark" "$1" >/dev/null; }
# A bus watch's file shows mark $2, which is sent again at each try: a watch that was not yet
# listening missed the earlier ones.
watch_shows_mark() { emit_mark "$2" && grep -q "string \"$2\"" "$1"; }
# kdeglobals' [General] ColorScheme; empty for the default scheme.
kde_scheme_name() { kreadconfig --file kdeglobals --group General --key ColorScheme 2>/dev/null; }
readonly kde_palette_changed=0

apply_kde_scheme() {
  # It says so and changes nothing when the scheme is already the one asked for. It needs
  # a display of its own, which the offscreen platform gives.
  if [ "$(kde_version)" -ge 6 ]; then
    output=$(QT_QPA_PLATFORM=offscreen plasma-apply-colorscheme "$1" 2>&1) \
      || { echo "desktop_appearance.sh: plasma-apply-colorscheme failed: $output" >&2; return 1; }
    return 0
  fi
  # Plasma 5's tool tells programs through KGlobalSettings.notifyChange, the only change its
  # portal follows. Qt sends that signal from its own thread and the tool exits right after:
  # on a busy machine it now and then ends first, the scheme written and nothing on the bus.
  # The bus is watched while the tool runs; a signal it lost is sent as it would have sent it.
  local watch watcher before status=0
  watch=$(mktemp) || return 1
  dbus-monitor --session "type='signal',path='/KGlobalSettings',member='notifyChange'" \
    "type='signal',path='$mark_path'" >"$watch" 2>/dev/null &
  watcher=$!
  before=$(kde_scheme_name)
  if ! await "$answer_bound_s" watch_shows_mark "$watch" listening; then
    echo "desktop_appearance.sh: dbus-monitor does not watch the session bus" >&2; status=1
  elif ! output=$(QT_QPA_PLATFORM=offscreen plasma-apply-colorscheme "$1" 2>&1); then
    echo "desktop_appearance.sh: plasma-apply-colorscheme failed: $output" >&2; status=1
  # The tool has ended, so what it sent is on the bus before this mark. Two marks one after
  # the other: the bus passes on a whole round of what it read before it reads the next.
  elif ! await "$answer_bound_s" watch_shows_mark "$watch" ended ||
    ! await "$answer_bound_s" watch_shows_mark "$watch" passed; then
    echo "desktop_appearance.sh: the session bus does not pass on this script's marks" >&2; status=1
  elif [ "$(kde_scheme_name)" != "$before" ] && ! grep -q 'member=notifyChange' "$watch"; then
    echo "desktop_appearance.sh: plasma-apply-colorscheme's notifyChange never reached the bus; sent" >&2
    notify_global_settings "$kde_palette_changed" || status=1
  fi
  kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
  rm -f "$watch"
  return "$status"
}

# What a KDE scheme change left behind, for a failure's message: what
# plasma-apply-colorscheme said, and the scheme's name as kdeglobals holds it.
kde_scheme_report() {
  echo "plasma-apply-colorscheme said: ${output:-nothing}; kdeglobals [General]" \
    "ColorScheme=$(kde_scheme_name)"
}

# Switches high contrast on (1) or off (0) and waits until the portal serves it.
set_contrast() {
  case "$desktop" in
    gnome-*)
      gsettings_change org.gnome.desktop.a11y.interface high-contrast "$([ "$1" = 1 ] && echo true || echo false)" \
        || { echo "desktop_appearance.sh: gsettings failed" >&2; return 1; } ;;
    kde-*)
      if [ "$1" = 1 ]; then
        write_kde_high_contrast_scheme && apply_kde_scheme "$kde_high_contrast" || return 1
      else
        apply_kde_scheme BreezeLight || return 1
      fi ;;
    *) echo "desktop_appearance.sh: unknown desktop $desktop" >&2; return 2 ;;
  esac
  await "$portal_bound_s" portal_contrast_is "$1" \
    || { echo "desktop_appearance.sh: the portal still serves contrast $(portal_contrast), not $1" >&2; return 1; }
}

case "${1:-}" in
  scheme) scheme=$(portal_color_scheme); [ -n "$scheme" ] && echo "$scheme"; exit ;;
  contrast) portal_contrast; exit ;;
  high-contrast) set_contrast 1; exit ;;
  ordinary-contrast) set_contrast 0; exit ;;
  text-scaling)
    factor=${2:?text-scaling needs a FACTOR}
    [[ "$desktop" == gnome-* ]] || { echo "desktop_appearance.sh: text-scaling is GNOME's" >&2; exit 2; }
    # Where an X settings daemon serves X11 clients, it turns the factor into their Xft.dpi
    # (times the monitor's scale): what it serves at the old factor tells what it will at the new.
    old_factor=$(gsettings get org.gnome.desktop.interface text-scaling-factor)
    old_dpi=""
    xsettings_serves && old_dpi=$(client_xft_dpi)
    gsettings_change org.gnome.desktop.interface text-scaling-factor "$factor" \
      || { echo "desktop_appearance.sh: gsettings failed" >&2; exit 1; }
    await "$portal_bound_s" portal_text_scaling_is "$factor" \
      || { echo "desktop_appearance.sh: the portal still says text-scaling-factor $(portal_setting org.gnome.desktop.interface text-scaling-factor)" >&2; exit 1; }
    # An X11 program started now reads its Xft.dpi once, at start: it must be the new one.
    if [ -n "$old_dpi" ]; then
      dpi=$(awk -v dpi="$old_dpi" -v old="$old_factor" -v new="$factor" 'BEGIN { printf "%d\n", dpi / old * new + 0.5 }')
      await "$portal_bound_s" client_xft_dpi_near "$dpi" \
        || { echo "desktop_appearance.sh: X11 clients read Xft.dpi $(client_xft_dpi), not $dpi" >&2; exit 1; }
    fi
    exit 0 ;;
  kde-font)
    points=${2:?kde-font needs POINTS}
    [[ "$desktop" == kde-* ]] || { echo "desktop_appearance.sh: kde-font is KDE's" >&2; exit 2; }
    kwriteconfig --file kdeglobals --group General --key font "$(kde_font "$points")" \
      || { echo "desktop_appearance.sh: kwriteconfig failed" >&2; exit 1; }
    notify_config_changed kdeglobals General font && notify_global_settings "$kde_font_changed" \
      || { echo "desktop_appearance.sh: the change could not be notified" >&2; exit 1; }
    await "$portal_bound_s" portal_font_size_is "$points" \
      || { echo "desktop_appearance.sh: the portal still says font $(portal_setting org.kde.kdeglobals.General font)" >&2; exit 1; }
    exit 0 ;;
  kde-font-dpi)
    [[ "$desktop" == kde-* ]] || { echo "desktop_appearance.sh: kde-font-dpi is KDE's" >&2; exit 2; }
    if [ -z "${2:-}" ]; then
      [ "$(kde_version)" -ge 6 ] && exit 0
      kreadconfig --file kcmfontsrc --group General --key forceFontDPIWayland | grep -v '^0*$'
      exit 0
    fi
    dpi=$2
    # Plasma's Settings keeps the X11 one in kdeglobals, which kcm_fonts_init reads; Plasma 5
    # keeps the Wayland one in kcmfontsrc, which startplasma-wayland reads.
    if [ "${XDG_SESSION_TYPE:-}" = wayland ] && [ "$(kde_version)" -lt 6 ]; then
      kwriteconfig --file kcmfontsrc --group General --key forceFontDPIWayland "$dpi" &&
        notify_config_changed kcmfontsrc General forceFontDPIWayland
    else
      kwriteconfig --file kdeglobals --group General --key forceFontDPI "$dpi" &&
        notify_config_changed kdeglobals General forceFontDPI
    fi || { echo "desktop_appearance.sh: the font DPI could not be written" >&2; exit 1; }
    # kcminit reaches X11 clients through the Xvfb or the compositor's Xwayland.
    DISPLAY=${BRELSAMO_CLIENT_DISPLAY:-$DISPLAY} XAUTHORITY=${BRELSAMO_CLIENT_XAUTHORITY:-} QT_QPA_PLATFORM=xcb \
      timeout "$portal_bound_s" kcminit kcm_fonts_init >/dev/null 2>&1 \
      || { echo "desktop_appearance.sh: kcminit kcm_fonts_init failed" >&2; exit 1; }
    notify_global_settings "$kde_font_changed" || { echo "desktop_appearance.sh: the change could not be notified" >&2; exit 1; }
    if [ "${XDG_SESSION_TYPE:-}" = x11 ]; then
      await "$portal_bound_s" client_xft_dpi_is "$dpi" \
        || { echo "desktop_appearance.sh: X11 clients read Xft.dpi $(client_xft_dpi), not $dpi" >&2; exit 1; }
    fi
    exit 0 ;;
  dark) gnome_scheme=prefer-dark kde_scheme=BreezeDark portal_schemes=(1) ;;
  light) gnome_scheme=default kde_scheme=BreezeLight portal_schemes=(0 2) ;;
  *) echo "usage: desktop_appearance.sh dark|light|scheme|high-contrast|ordinary-contrast|contrast|text-scaling FACTOR|kde-font POINTS|kde-font-dpi [DPI]" >&2; exit 2 ;;
esac

case "$desktop" in
  gnome-*)
    gsettings_change org.gnome.desktop.interface color-scheme "$gnome_scheme" \
      || { echo "desktop_appearance.sh: gsettings failed" >&2; exit 1; }
    ;;
  kde-*) apply_kde_scheme "$kde_scheme" || exit 1 ;;
  *) echo "desktop_appearance.sh: unknown desktop $desktop" >&2; exit 2 ;;
esac

await "$portal_bound_s" portal_says "${portal_schemes[@]}" \
  || { echo "desktop_appearance.sh: the portal still says color-scheme $(portal_color_scheme), not ${portal_schemes[*]}" \
         "$([[ $desktop == kde-* ]] && kde_scheme_report)" >&2; exit 1; }
