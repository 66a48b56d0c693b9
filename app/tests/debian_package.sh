#!/usr/bin/env bash
# Builds the Debian package from a build tree with cpack, into a folder of its own, and
# checks it: lintian at its default level reports nothing; the package holds the program,
# the launcher, the recordings in /usr/share/brelsamo, the manual page, the copyright file
# and the changelog, and no other WAV file; its desktop file, metainfo and icon bear the
# application id, and the metainfo the release version; it depends on the SDL version the
# program needs and recommends the sound theme that holds the alert; and its launcher, run
# from the unpacked tree, starts the program in the recordings' folder.
# Usage: debian_package.sh BUILD_DIR RECORDINGS_DIR APP_ID RECORDING...   (every recording's name)
set -uo pipefail

readonly package=brelsamo
readonly wait_steps=100 step=0.1  # 10 s: only catches a program that never starts

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -gt 3 ] || { echo "usage: debian_package.sh BUILD_DIR RECORDINGS_DIR APP_ID RECORDING..." >&2; exit 2; }
build_dir=$1 recordings_dir=$2 app_id=$3
shift 3
readonly recordings=("$@")

work=$(mktemp -d /tmp/brelsamo-package.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# --- Build. cpack stages the installation under the output folder, not in the build tree.
(cd "$build_dir" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/"$package"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not exactly one package: ${debs[*]}"
deb=${debs[0]}

# --- Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version '$version' is not three numbers"
# Whether a comma-separated relation field names the package (with any version).
names() { grep -Eq "(^|, )$2(\$|[ ,])" <<<"$1"; }
depends=$(field Depends) recommends=$(field Recommends)
names "$depends" libpulse0 || fail "Depends lacks libpulse0: $depends"
# SDL is loaded at run time, so dpkg-shlibdeps cannot see the version the program needs.
grep -Fq 'libsdl2-2.0-0 (>= 2.0.16)' <<<"$depends" || fail "Depends lacks libsdl2-2.0-0 (>= 2.0.16): $depends"
grep -q 'libc6' <<<"$depends" || fail "Depends lacks the libraries dpkg-shlibdeps finds: $depends"
# Without the sound theme the program beeps instead: a recommendation, not a dependency.
names "$recommends" sound-theme-freedesktop || fail "Recommends lacks sound-theme-freedesktop: '$recommends'"
! names "$depends" sound-theme-freedesktop || fail "Depends names sound-theme-freedesktop: $depends"

# --- Content, unpacked into a folder whose name holds a blank, to prove the launcher's
# quoting.
root="$work/unpacked tree"
dpkg-deb -x "$deb" "$root" || fail "cannot unpack $deb"
for program in usr/bin/brelsamo usr/libexec/brelsamo/brelsamo; do
  [ -f "$root/$program" ] && [ -x "$root/$program" ] || fail "no executable $program"
done
file -b "$root/usr/libexec/brelsamo/brelsamo" | grep -q '^ELF' || fail "the program is not an ELF file"

want_recordings=$(printf '%s\n' "${recordings[@]}" | sort)
got_recordings=$(cd "$root/usr/share/brelsamo" 2>/dev/null && ls -1 | sort)
[ "$got_recordings" = "$want_recordings" ] ||
  fail "/usr/share/brelsamo holds '$got_recordings', not '$want_recordings'"
for recording in "${recordings[@]}"; do
  cmp -s "$recordings_dir/$recording" "$root/usr/share/brelsamo/$recording" ||
    fail "the packaged $recording differs from the built one"
done
stray=$(find "$root/usr/libexec" -name '*.wav')
[ -z "$stray" ] || fail "recordings beside the program: $stray"

doc="$root/usr/share/doc/$package"
head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
for licence in Expat OFL-1.1; do
  grep -qx "License: $licence" "$doc/copyright" || fail "the copyright file does not state $licence"
done
changelog_head=$(gzip -dc "$doc/changelog.gz" | head -n1) || fail "no readable changelog.gz"
[[ "$changelog_head" == "$package ($version) "* ]] ||
  fail "the changelog's last entry '$changelog_head' is not version $version"
manual="$root/usr/share/man/man1/brelsamo.1.gz"
man_text=$(MANWIDTH=80 man -l "$manual" 2>"$work/man.log") || fail "man cannot show $manual"
[ ! -s "$work/man.log" ] || fail "man warns: $(cat "$work/man.log")"
grep -q '/usr/share/brelsamo/\*.wav' <<<"$man_text" || fail "the manual page names no recordings"

desktop="$root/usr/share/applications/$app_id.desktop"
[ -f "$desktop" ] || fail "no desktop file $app_id.desktop"
grep -qx 'Path=/usr/share/brelsamo' "$desktop" || fail "the desktop file's Path= is not /usr/share/brelsamo"
grep -qx 'Exec=brelsamo' "$desktop" || fail "the desktop file does not run the launcher"
grep -qxF "Icon=$app_id" "$desktop" || fail "the desktop file's icon is not $app_id"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no icon $app_id.svg"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
[ -f "$metainfo" ] || fail "no metainfo $app_id.metainfo.xml"
grep -qF "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $app_id.desktop"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not version $version"

# --- The unpacked launcher starts the unpacked program, in the recordings' folder. The
# program waits on the offscreen platform; its working folder and executable are read
# from /proc once the launcher has replaced itself with it.
QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy PULSE_SERVER="unix:$work/no-server" \
  "$root/usr/bin/brelsamo" >"$work/program.log" 2>&1 &
pid=$!
want_exe=$(readlink -f "$root/usr/libexec/brelsamo/brelsamo")
want_cwd=$(readlink -f "$root/usr/share/brelsamo")
exe="" cwd=""
for _ in $(seq $wait_steps); do
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null)
  cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null)
  [ "$exe" = "$want_exe" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep $step
done
[ "$exe" = "$want_exe" ] || { cat "$work/program.log" >&2; fail "the launcher ran '$exe', not '$want_exe'"; }
[ "$cwd" = "$want_cwd" ] || fail "the program runs in '$cwd', not '$want_cwd'"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""

# --- Debian's checker, at its default level. As root it warns that it runs as root;
# that line says nothing about the package.
report=$(lintian --tag-display-limit 0 "$deb" 2>&1)
status=$?
report=$(grep -vx 'running with root privileges is not recommended!' <<<"$report")
[ -z "$report" ] || fail "lintian reports:"$'\n'"$report"
[ $status -eq 0 ] || fail "lintian exited with $status"

echo "$(basename "$deb"): $(dpkg-deb -c "$deb" | wc -l) entries; launcher and program checked; lintian silent"
