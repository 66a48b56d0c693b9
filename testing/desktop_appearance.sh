#!/usr/bin/env bash
# Switches the dark preference of the desktop of a session made by testing/desktop_session.sh
# --desktop, the desktop's own way, and waits until the settings portal tells the new colour
# scheme, as a toolkit that follows the desktop reads it:
#   desktop_appearance.sh dark    GNOME: gsettings color-scheme prefer-dark; KDE: BreezeDark
#   desktop_appearance.sh light   GNOME: color-scheme default; KDE: BreezeLight
#   desktop_appearance.sh scheme  prints what the portal says: 0 no preference, 1 dark,
#                                 2 light (nothing while it does not answer; exit code 1)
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

case "${1:-}" in
  scheme) scheme=$(portal_color_scheme); [ -n "$scheme" ] && echo "$scheme"; exit ;;
  dark) gnome_scheme=prefer-dark kde_scheme=BreezeDark portal_schemes=(1) ;;
  light) gnome_scheme=default kde_scheme=BreezeLight portal_schemes=(0 2) ;;
  *) echo "usage: desktop_appearance.sh dark|light|scheme" >&2; exit 2 ;;
esac

case "$desktop" in
  gnome-*)
    gsettings set org.gnome.desktop.interface color-scheme "$gnome_scheme" \
      || { echo "desktop_appearance.sh: gsettings failed" >&2; exit 1; }
    ;;
  kde-*)
    # It says so and changes nothing when the scheme is already the one asked for. It needs
    # a display of its own, which the offscreen platform gives.
    output=$(QT_QPA_PLATFORM=offscreen plasma-apply-colorscheme "$kde_scheme" 2>&1) \
      || { echo "desktop_appearance.sh: plasma-apply-colorscheme failed: $output" >&2; exit 1; }
    ;;
  *) echo "desktop_appearance.sh: unknown desktop $desktop" >&2; exit 2 ;;
esac

await "$portal_bound_s" portal_says "${portal_schemes[@]}" \
  || { echo "desktop_appearance.sh: the portal still says color-scheme $(portal_color_scheme), not ${portal_schemes[*]}" >&2; exit 1; }
