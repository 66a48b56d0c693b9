#!/usr/bin/env bash
# Builds the recording decoder's libFuzzer target with clang (-fsanitize=fuzzer,address,
# undefined) and runs it, then minimises what it kept into sound/fuzz/corpus.
#
#   sound/fuzz/run_fuzzer.sh [SECONDS] [LIBFUZZER OPTION...]   fuzz (600 s by default), then merge
#   sound/fuzz/run_fuzzer.sh --build                            build only
#   sound/fuzz/run_fuzzer.sh --merge                            merge only
#
# The installed libsndfile and libsamplerate carry no coverage counters, so the fuzzer would
# be blind inside the WAV reader, its codecs and the rate converter, where the work is. The
# script therefore builds both, at the installed Debian versions, from Debian's own source
# packages (apt-get source with a private package list: the system's apt setup is left
# alone), with the same instrumentation, as static libraries linked into the fuzzer.
# libsndfile is built without its external codecs: a recording is a WAV, and the one WAV
# codec they bring, MPEG layer III through libmpg123, is left out of the fuzzing.
# Everything is built and kept in FUZZ_DIR (build-fuzz/ by default); crashes land in
# FUZZ_DIR/artifacts/.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
HERE="$ROOT/sound/fuzz"
FUZZ_DIR="${FUZZ_DIR:-$ROOT/build-fuzz}"
SRC="$FUZZ_DIR/src" PREFIX="$FUZZ_DIR/prefix" APT="$FUZZ_DIR/apt"
FUZZER="$FUZZ_DIR/decode_recording_fuzzer"
readonly default_seconds=600
# Inputs up to 16 KB from the start (-len_control=0): enough for a long header, several
# codec blocks, and a conversion of a low rate to the output's.
readonly max_len=16384

export CC=clang CXX=clang++
readonly sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
readonly instrument="-g -O1 -fsanitize=fuzzer-no-link $sanitize"

# Unpacks the source package of an installed library into SRC and prints its folder.
fetch_sources() {
  local package=$1 binary=$2 version folder
  version=$(dpkg-query -W -f='${Version}' "$binary")
  folder="$SRC/$package-${version%-*}"
  if [ ! -e "$folder/CMakeLists.txt" ]; then
    get_source "$package=$version" >&2
  fi
  echo "$folder"
}

get_source() {
  mkdir -p "$SRC" "$APT/lists/partial" "$APT/cache"
  . /etc/os-release
  printf "deb-src http://deb.debian.org/debian %s main\ndeb-src http://deb.debian.org/debian-security %s-security main\n" \
    "$VERSION_CODENAME" "$VERSION_CODENAME" > "$APT/sources.list"
  local opts=(-o "Dir::Etc::SourceList=$APT/sources.list" -o Dir::Etc::SourceParts=/nonexistent
              -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache")
  [ -e "$APT/lists/updated" ] || { apt-get "${opts[@]}" update -q && touch "$APT/lists/updated"; }
  (cd "$SRC" && apt-get "${opts[@]}" source -q "$1")
}

# Builds and installs into PREFIX one library's source folder as a static library.
build_static() {
  local name=$1 source=$2; shift 2
  cmake -S "$source" -B "$FUZZ_DIR/$name" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_C_FLAGS="$instrument" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$FUZZ_DIR/$name" -j "$(nproc)"
  cmake --install "$FUZZ_DIR/$name"
}

build_libraries() {
  if [ ! -e "$PREFIX/lib/libsndfile.a" ]; then
    build_static sndfile "$(fetch_sources libsndfile libsndfile1)" -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
      -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF
  fi
  if [ ! -e "$PREFIX/lib/libsamplerate.a" ]; then
    build_static samplerate "$(fetch_sources libsamplerate libsamplerate0)" -DLIBSAMPLERATE_EXAMPLES=OFF \
      -DLIBSAMPLERATE_INSTALL=ON
  fi
}

build_fuzzer() {
  # clang and its fuzzing runtimes, and the product's build tools (cmake, the C++ library).
  bash "$ROOT/scripts/setup.sh" --packages-only product fuzz
  build_libraries
  # shellcheck disable=SC2086
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer $sanitize -I"$ROOT" -I"$PREFIX/include" \
    "$HERE/decode_recording_fuzzer.cpp" "$ROOT/sound/recording_decoder.cpp" \
    "$PREFIX/lib/libsndfile.a" "$PREFIX/lib/libsamplerate.a" -lm -lpthread -o "$FUZZER"
}

# No block larger than the decoder's own bound on a decoded sound (64 MiB) is expected:
# one is reported as a crash (libFuzzer's -malloc_limit_mb), whatever the header announces.
# Memory really used stays limited to 2 GiB.
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
readonly memory_options=(-malloc_limit_mb=64 -rss_limit_mb=2048)

fuzz() {
  local seconds=$1; shift
  mkdir -p "$FUZZ_DIR/found" "$FUZZ_DIR/artifacts"
  "$FUZZER" -max_total_time="$seconds" -max_len=$max_len -len_control=0 -dict="$HERE/wav.dict" \
    -artifact_prefix="$FUZZ_DIR/artifacts/" -print_final_stats=1 "${memory_options[@]}" "$@" \
    "$FUZZ_DIR/found" "$HERE/corpus" "$HERE/seeds"
}

# Keeps the smallest set of inputs that reaches everything reached so far, less the seeds,
# which are kept apart under their own names.
merge() {
  local merged="$FUZZ_DIR/merged" seed
  rm -rf "$merged" && mkdir -p "$merged"
  "$FUZZER" -merge=1 -max_len=$max_len "${memory_options[@]}" "$merged" "$HERE/seeds" "$HERE/corpus" "$FUZZ_DIR/found"
  for seed in "$HERE"/seeds/*; do
    rm -f "$merged/$(sha1sum "$seed" | cut -d' ' -f1)"
  done
  rm -rf "$HERE/corpus" && mv "$merged" "$HERE/corpus"
  echo "corpus: $(find "$HERE/corpus" -type f | wc -l) files, $(du -sh "$HERE/corpus" | cut -f1)"
}

case "${1:-}" in
  --build) build_fuzzer ;;
  --merge) build_fuzzer && merge ;;
  *)
    seconds=${1:-$default_seconds}
    [ $# -gt 0 ] && shift
    build_fuzzer
    fuzz "$seconds" "$@"
    merge
    ;;
esac
