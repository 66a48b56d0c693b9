#!/usr/bin/env bash
# Proves that the product part of scripts/packages.txt is all that building the program, its
# recordings and its Debian package needs: configures with -DBUILD_TESTING=OFF, builds,
# deletes a recording and builds again (which makes it again), puts a stray WAV beside the
# program (which stays out of the package), and runs cpack -G DEB, in a private mount
# namespace where the files of every other installed package are hidden.
#   Kept: the product's packages, Debian's essential and required packages (every Debian
#   system has them), and what these depend on (Pre-Depends and Depends, recursively; in a
#   group of alternatives, the first one installed).
#   Hidden: every path that another installed package lists and no kept package lists too,
#   data under /usr/share and /etc included, by overlayfs whiteouts laid over /usr, /etc and
#   /var (changes there stay in memory); /usr/local and /opt are emptied.
# Before building, it checks that no hidden path can be seen and that every product package
# can. The build runs with a clean environment and a fresh home.
# Usage: product_build.sh SOURCE_DIR WORK_DIR RECORDING...   (WORK_DIR is emptied first; the
# recordings are the names the package must hold, every one and no other)
# Exits 77 (skipped) where no mount namespace can be made: that needs root, or user
# namespaces that may mount overlays.
set -euo pipefail
export LC_ALL=C

readonly skipped=77
readonly jobs=2
readonly package=brelsamo

fail() { echo "FAIL: $*" >&2; exit 1; }

# Prints each path read with the merged-/usr aliases (/bin, /lib, ... as links into /usr)
# replaced by the folder they lead to, so that both spellings of a file compare equal.
canonical_paths() {
  local aliases="" d
  for d in bin sbin lib lib32 lib64 libx32; do
    [ "$(readlink "/$d" 2>/dev/null)" = "usr/$d" ] && aliases+="${aliases:+|}$d"
  done
  if [ -n "$aliases" ]; then sed -E "s#^/($aliases)(/|\$)#/usr/\\1\\2#"; else cat; fi
}

# Reads dpkg-query lines "status, package, essential, priority, provides, depends" (tabs
# between) and prints the packages reached from the seeds and from the essential and
# required packages.
readonly closure_program='
function bare(name) {
  sub(/\(.*$/, "", name); gsub(/[ ]/, "", name); sub(/:[a-z0-9]+$/, "", name)
  return name
}
function installed_as(name) {
  if (name in depends) return name
  if (name in provider) return provider[name]
  return ""
}
BEGIN { FS = "\t" }
substr($1, 1, 2) == "ii" {
  depends[$2] = $6
  if ($3 == "yes" || $4 == "required") queue[++tail] = $2
  n = split($5, provided, ",")
  for (i = 1; i <= n; i++) { v = bare(provided[i]); if (v != "" && !(v in provider)) provider[v] = $2 }
}
END {
  n = split(seeds, wanted, " ")
  for (i = 1; i <= n; i++) {
    if (!(wanted[i] in depends)) { print "product package not installed: " wanted[i] > "/dev/stderr"; missing = 1 }
    queue[++tail] = wanted[i]
  }
  if (missing) exit 1
  for (head = 1; head <= tail; head++) {
    p = queue[head]
    if (p in kept) continue
    kept[p] = 1; print p
    groups = split(depends[p], group, ",")
    for (g = 1; g <= groups; g++) {
      alternatives = split(group[g], alternative, "|")
      for (a = 1; a <= alternatives; a++) {
        s = installed_as(bare(alternative[a]))
        if (s != "") { queue[++tail] = s; break }
      }
    }
  }
}'

# Prints the paths that have no ancestor among the paths read: one whiteout on a folder hides
# all that lies in it.
readonly outermost_program='
{ path[NR] = $0; listed[$0] = 1 }
END {
  for (i = 1; i <= NR; i++) {
    covered = 0
    for (a = path[i]; sub(/\/[^\/]*$/, "", a) && a != "";) if (a in listed) { covered = 1; break }
    if (!covered) print path[i]
  }
}'

# Makes a whiteout (a character device 0/0) in the upper folder for each path listed.
readonly whiteouts_program='
import os, stat, sys
upper, listing = sys.argv[1], sys.argv[2]
with open(listing) as paths:
    for line in paths:
        whiteout = upper + line.rstrip("\n")
        os.makedirs(os.path.dirname(whiteout), exist_ok=True)
        os.mknod(whiteout, stat.S_IFCHR, os.makedev(0, 0))
'

# --- Inside the private mount namespace: hide, check the view, build.
inside() {
  local source_dir=$1 work=$2 lists=$2/lists layers=$2/layers
  shift 2
  local recordings=("$@")
  mount -t tmpfs -o mode=0755 brelsamo-layers "$layers" 2>/dev/null ||
    { echo "SKIPPED: cannot mount a tmpfs in the namespace" >&2; exit $skipped; }
  python3 -c "$whiteouts_program" "$layers/upper" "$lists/whiteouts" ||
    { echo "SKIPPED: cannot make whiteouts (device nodes) in the namespace" >&2; exit $skipped; }
  local top
  for top in $(cut -d/ -f2 "$lists/whiteouts" | sort -u); do
    mkdir -p "$layers/work/$top"
    mount -t overlay brelsamo-hidden \
      -o "lowerdir=/$top,upperdir=$layers/upper/$top,workdir=$layers/work/$top" "/$top" 2>/dev/null ||
      { echo "SKIPPED: cannot lay an overlay over /$top" >&2; exit $skipped; }
  done
  mount -t tmpfs -o mode=0755 brelsamo-empty /usr/local
  mkdir -p /usr/local/{bin,etc,games,include,lib,sbin,share,src}
  [ ! -d /opt ] || mount -t tmpfs -o mode=0755 brelsamo-empty /opt

  # The view: nothing hidden shows, and every product package has its files.
  local path shown=0
  while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "still visible: $path" >&2; shown=1; fi
  done <"$lists/whiteouts"
  [ $shown -eq 0 ] || fail "paths that should be hidden can be seen"
  local name count
  while IFS= read -r name; do
    count=$(dpkg-query -L "$name" | canonical_paths | while IFS= read -r path; do
      if [ -f "$path" ]; then echo; fi; done | wc -l)
    [ "$count" -gt 0 ] || fail "the product package $name has no file left in view"
  done <"$lists/product"

  # The build, as on a fresh machine: a clean environment and an empty home.
  mkdir -p "$work/home"
  local clean=(env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8)
  local started=$SECONDS
  "${clean[@]}" cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1 ||
    { tail -n 30 "$work/configure.log" >&2; fail "configure failed (log: $work/configure.log)"; }
  "${clean[@]}" cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log" >&2; fail "build failed (log: $work/build.log)"; }
  local built=$((SECONDS - started))

  # A deleted recording, one whose name holds a '#', is made again by the next build.
  local program_dir="$work/build/bin" deleted
  deleted=$(find "$program_dir" -maxdepth 1 -name '*#*.wav' -print -quit)
  [ -n "$deleted" ] || fail "no recording whose name holds a '#' in $program_dir"
  rm -- "$deleted"
  "${clean[@]}" cmake --build "$work/build" -j "$jobs" >"$work/rebuild.log" 2>&1 ||
    { tail -n 30 "$work/rebuild.log" >&2; fail "the build after deleting a recording failed"; }
  [ -f "$deleted" ] || fail "building again did not make the deleted $(basename "$deleted") again"
  # A stray WAV beside the program stays out of the package.
  cp -- "$deleted" "$program_dir/stray.wav"

  (cd "$work/build" && "${clean[@]}" cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
    { tail -n 30 "$work/cpack.log" >&2; fail "cpack failed (log: $work/cpack.log)"; }

  local debs=("$work/package/${package}"_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not exactly one package: ${debs[*]}"
  local content
  content=$(dpkg-deb -c "${debs[0]}")
  grep -q " ./usr/libexec/$package/$package\$" <<<"$content" || fail "the package lacks the program"
  local packaged wanted
  packaged=$(sed -n "s|^.* \./usr/share/$package/\(.*\.wav\)\$|\1|p" <<<"$content" | sort)
  wanted=$(printf '%s\n' "${recordings[@]}" | sort)
  [ "$packaged" = "$wanted" ] ||
    fail "the package holds the recordings $(echo $packaged), not $(echo $wanted)"
  ! grep -q "/stray\.wav\$" <<<"$content" || fail "the stray WAV beside the program went into the package"
  echo "$(basename "${debs[0]}") built in ${built} s with $(wc -l <"$lists/kept") packages in view" \
    "($(wc -l <"$lists/product") of the product's), $(wc -l <"$lists/whiteouts") paths of" \
    "$(wc -l <"$lists/hidden-packages") other packages hidden"
}

if [ "${1:-}" = "--inside" ]; then
  shift
  inside "$@"
  exit 0
fi

[ $# -gt 2 ] || { echo "usage: product_build.sh SOURCE_DIR WORK_DIR RECORDING..." >&2; exit 2; }
source_dir=$(realpath "$1")
work=$(realpath -m "$2")
shift 2
recordings=("$@")
# What is written under an overlaid folder would stay in the namespace's memory.
case "$work/" in /usr/*|/etc/*|/var/*) fail "WORK_DIR must not lie under /usr, /etc or /var: $work" ;; esac
rm -rf "$work"
mkdir -p "$work/lists" "$work/layers"
lists="$work/lists"

# --- What stays in view and what is hidden.
"$source_dir/scripts/packages.sh" product >"$lists/product"
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n' \
  >"$lists/installed"
awk -v seeds="$(tr '\n' ' ' <"$lists/product")" "$closure_program" "$lists/installed" | sort -u >"$lists/kept" ||
  fail "the product's packages are not all installed"
awk -F'\t' 'substr($1, 1, 2) == "ii" { print $2 }' "$lists/installed" | sort -u |
  comm -23 - "$lists/kept" >"$lists/hidden-packages"
xargs -r dpkg-query -L <"$lists/kept" | grep '^/' | canonical_paths | sort -u >"$lists/kept-paths"
xargs -r dpkg-query -L <"$lists/hidden-packages" | grep '^/' | canonical_paths | sort -u |
  comm -23 - "$lists/kept-paths" | awk "$outermost_program" >"$lists/whiteouts"
# A whiteout replaces a path inside /usr, /etc or /var; one right under / could not be laid.
if grep -v -E '^/(usr|etc|var)/' "$lists/whiteouts" >"$lists/unhideable"; then
  fail "paths outside /usr, /etc and /var cannot be hidden: $(head -n 5 "$lists/unhideable" | tr '\n' ' ')"
fi
# Test packages the product needs too stay in view; the log says which.
echo "test packages in view, as the product needs them:" \
  "$(comm -12 <("$source_dir/scripts/packages.sh" test | sort -u) "$lists/kept" | tr '\n' ' ')"

# --- The namespace: as root a mount namespace; otherwise a user namespace mapping us to root.
if unshare --mount true 2>/dev/null; then
  namespace=(unshare --mount --propagation private)
elif unshare --user --map-root-user --mount true 2>/dev/null; then
  namespace=(unshare --user --map-root-user --mount --propagation private)
else
  echo "SKIPPED: no mount namespace can be made here (needs root or user namespaces)" >&2
  exit $skipped
fi
"${namespace[@]}" "$0" --inside "$source_dir" "$work" "${recordings[@]}"
