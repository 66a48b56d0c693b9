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

# One setting as the portal serves it, "" where it has none.
portal_read() {
  timeout "$answer_bound_s" gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.portal.Settings.Read "$1" "$2" 2>/dev/null
}
# 1 while the portal serves high contrast the way this desktop does, else 0: GNOME 43's back
# end serves GNOME's own key, GNOME 48's also org.freedesktop.appearance contrast; KDE's the
# colour scheme's name.
portal_contrast() {
  case "$desktop" in
    gnome-*)
      if portal_read org.gnome.desktop.a11y.interface high-contrast | grep -q true ||
        portal_read org.freedesktop.appearance contrast | grep -q 'uint32 1'; then echo 1; else echo 0; fi ;;
    kde-*)
      if portal_read org.kde.kdeglobals.General ColorScheme | grep -q "'$kde_high_contrast'"; then echo 1; else echo 0; fi ;;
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

apply_kde_scheme() {
  # It says so and changes nothing when the scheme is already the one asked for. It needs
  # a display of its own, which the offscreen platform gives.
  local output
  output=$(QT_QPA_PLATFORM=offscreen plasma-apply-colorscheme "$1" 2>&1) \
    || { echo "desktop_appearance.sh: plasma-apply-colorscheme failed: $output" >&2; return 1; }
}

# Switches high contrast on (1) or off (0) and waits until the portal serves it.
set_contrast() {
  case "$desktop" in
    gnome-*)
      gsettings set org.gnome.desktop.a11y.interface high-contrast "$([ "$1" = 1 ] && echo true || echo false)" \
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
  dark) gnome_scheme=prefer-dark kde_scheme=BreezeDark portal_schemes=(1) ;;
  light) gnome_scheme=default kde_scheme=BreezeLight portal_schemes=(0 2) ;;
  *) echo "usage: desktop_appearance.sh dark|light|scheme|high-contrast|ordinary-contrast|contrast" >&2; exit 2 ;;
esac

case "$desktop" in
  gnome-*)
    gsettings set org.gnome.desktop.interface color-scheme "$gnome_scheme" \
      || { echo "desktop_appearance.sh: gsettings failed" >&2; exit 1; }
    ;;
  kde-*) apply_kde_scheme "$kde_scheme" || exit 1 ;;
  *) echo "desktop_appearance.sh: unknown desktop $desktop" >&2; exit 2 ;;
esac

await "$portal_bound_s" portal_says "${portal_schemes[@]}" \
  || { echo "desktop_appearance.sh: the portal still says color-scheme $(portal_color_scheme), not ${portal_schemes[*]}" >&2; exit 1; }
