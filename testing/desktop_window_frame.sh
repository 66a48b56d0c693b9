#!/usr/bin/env bash
# Prints the frame that GNOME Shell gives the window whose title begins with PREFIX, in the
# monitor's pixels, as WIDTHxHEIGHT, through the shell's own introspection call (which its
# unsafe mode lets the tests make):
#   desktop_window_frame.sh PREFIX
# Run inside testing/desktop_session.sh --desktop gnome-wayland --scale S.
set -uo pipefail
prefix=${1:?usage: desktop_window_frame.sh TITLE_PREFIX}
call() { gdbus call --session --timeout 10 --dest "$1" --object-path "$2" --method "$3"; }
windows=$(call org.gnome.Shell.Introspect /org/gnome/Shell/Introspect org.gnome.Shell.Introspect.GetWindows) || exit 1
state=$(call org.gnome.Mutter.DisplayConfig /org/gnome/Mutter/DisplayConfig org.gnome.Mutter.DisplayConfig.GetCurrentState) || exit 1
entry=$(grep -o "{'app-id'[^}]*}" <<<"$windows" | grep -F "'title': <'$prefix" | head -n1)
[ -n "$entry" ] || { echo "desktop_window_frame.sh: the shell shows no window titled $prefix..." >&2; exit 1; }
# A named number of the reply: 'NAME': <uint32 N>.
number() { sed -n "s/.*'$1': <uint32 \([0-9]*\)>.*/\1/p" <<<"$2"; }
width=$(number width "$entry") height=$(number height "$entry")
[ -n "$width" ] && [ -n "$height" ] || { echo "desktop_window_frame.sh: the shell tells no size of $prefix...: $entry" >&2; exit 1; }
# The shell tells sizes in its stage's pixels: the monitor's in the physical layout (GNOME
# 43), the desktop's own in the logical one (layout-mode 1, GNOME 48), which the monitor's
# scale turns into the monitor's.
scale=1
[ "$(number layout-mode "$state")" != 1 ] || scale=${BRELSAMO_DESKTOP_SCALE:-1}
awk -v w="$width" -v h="$height" -v s="$scale" 'BEGIN { printf "%dx%d\n", w * s + 0.5, h * s + 0.5 }'
