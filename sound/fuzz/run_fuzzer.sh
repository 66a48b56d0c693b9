#!/usr/bin/env bash
# Builds the recording decoder's libFuzzer target with clang (-fsanitize=fuzzer,address,
# undefined) and runs it, then minimises what it kept into sound/fuzz/corpus.
#
#   sound/fuzz/run_fuzzer.sh [SECONDS] [LIBFUZZER OPTION...]   fuzz (600 s by default), then merge
#   sound/fuzz/run_fuzzer.sh --build                            build only
#   sound/fuzz/run_fuzzer.sh --merge                            merge only
#
# The installed SDL2 carries no coverage counters, so the fuzzer would be blind inside the
# WAV reader and the converters, where the work is. The script therefore builds it, at the
# installed Debian version, from Debian's own source package (apt-get source with a private
# package list: the system's apt setup is left alone), with the same instrumentation, as a
# static library linked into the fuzzer, whose exported SDL the decoder uses.
# Everything is built and kept in FUZZ_DIR (build-fuzz/ by default); crashes land in
# FUZZ_DIR/artifacts/.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
HERE="$ROOT/sound/fuzz"
FUZZ_DIR="${FUZZ_DIR:-$ROOT/build-fuzz}"
SRC="$FUZZ_DIR/src" PREFIX="$FUZZ_DIR/prefix" APT="$FUZZ_DIR/apt"
FUZZER="$FUZZ_DIR/decode_recording_fuzzer"
readonly default_seconds=600
# Inputs up to 16 KB from the start (-len_control=0): enough for a long header and for
# lengths whose conversion to the output rate overflows a size (12 KB at 1 Hz does).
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

build_libraries() {
  [ -e "$PREFIX/lib/libSDL2.a" ] && return 0
  local sdl
  sdl=$(fetch_sources libsdl2 libsdl2-2.0-0)
  # Audio with the dummy and disk drivers only; no video, input or system sound servers.
  cmake -S "$sdl" -B "$FUZZ_DIR/sdl2" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_C_FLAGS="$instrument" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF \
    -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF -DSDL_DBUS=OFF -DSDL_IBUS=OFF \
    -DSDL_ALSA=OFF -DSDL_PULSEAUDIO=OFF -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF \
    -DSDL_OSS=OFF -DSDL_ESD=OFF -DSDL_ARTS=OFF -DSDL_NAS=OFF -DSDL_LIBSAMPLERATE=OFF \
    -DSDL_X11=OFF -DSDL_WAYLAND=OFF -DSDL_KMSDRM=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF \
    -DSDL_VULKAN=OFF -DSDL_OFFSCREEN=OFF -DSDL_DUMMYVIDEO=OFF -DSDL_LIBUDEV=OFF
  cmake --build "$FUZZ_DIR/sdl2" -j "$(nproc)"
  cmake --install "$FUZZ_DIR/sdl2"
}

build_fuzzer() {
  # clang and its fuzzing runtimes, and the product's build tools (cmake, the C++ library).
  bash "$ROOT/scripts/setup.sh" --packages-only product fuzz
  build_libraries
  # shellcheck disable=SC2086
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer $sanitize -I"$ROOT" -I"$PREFIX/include/SDL2" -D_REENTRANT \
    "$HERE/decode_recording_fuzzer.cpp" "$ROOT/sound/recording_decoder.cpp" "$ROOT/sound/sdl_library.cpp" \
    -rdynamic "$PREFIX/lib/libSDL2.a" -lm -ldl -lpthread -o "$FUZZER"
}

# SDL's WAV reader allocates the data size a header announces, up to 4 GiB, before reading;
# a short file leaves those pages untouched, and an allocation that fails is refused as out
# of memory, as in the plain build. Under ASan, though, each such block costs a tenth of a
# second to map and poison, and mutated headers announce gigabytes all the time: blocks
# above 64 MiB (the decoder's own conversion limit) therefore fail at once, and libFuzzer's
# limit on single allocations is raised past 4 GiB. Memory really used stays limited to 2 GiB.
export ASAN_OPTIONS="detect_leaks=1:max_allocation_size_mb=64:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
readonly memory_options=(-malloc_limit_mb=4097 -rss_limit_mb=2048)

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
