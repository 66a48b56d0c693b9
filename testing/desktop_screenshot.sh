#!/usr/bin/env bash
# Writes the whole screen, in the monitor's pixels, to the PNG file named, through GNOME
# Shell's own screenshot call (which its unsafe mode lets the tests make):
#   desktop_screenshot.sh FILE
# Run inside testing/desktop_session.sh --desktop gnome-wayland --scale S, where the nested
# window shows the desktop at its own (logical) size.
set -uo pipefail
reply=$(gdbus call --session --timeout 10 --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
  --method org.gnome.Shell.Screenshot.Screenshot false false "${1:?desktop_screenshot.sh FILE}") || exit 1
[[ "$reply" == "(true,"* ]] || { echo "desktop_screenshot.sh: the shell answered $reply" >&2; exit 1; }
