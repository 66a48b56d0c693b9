// PlayNote hold time: how long PlayNote keeps its caller (the window's click handler), for
// each kind of file that may lie at the note's name:
//   brelsamo_bench_hold [--calls N]
// Prints "hold.<kind> <milliseconds>" a call, for the kinds recording, big (a WAV header
// announcing 3 GiB of silence, sparse), fifo, missing and random. Needs the recordings in
// $BRELSAMO_PROGRAM_DIR; plays as the program does, through the sound server (bench/run.sh
// gives it a private PulseAudio server), or SDL where none answers.
//
// Each kind gets a fresh folder holding only that file under the note's name, and a fresh
// player started in it. The calls come 0 to 20 ms apart, at random, so that many arrive
// while the player is still opening, reading or decoding the file of an earlier call.
#include "bench/bench_support.h"
#include "exercise/note_catalogue.h"
#include "sound/note_playback.h"
#include "testing/file_kinds.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace brelsamo;
using namespace brelsamo::bench;
namespace fs = std::filesystem;

constexpr int DefaultCalls = 200;
constexpr int MaxGapMicroseconds = 20'000;
constexpr std::uint32_t GapSeed = 7;
constexpr auto OutputSettleTime = std::chrono::milliseconds(300);
constexpr double MillisecondsPerSecond = 1000.0;

constexpr testing::FileKind Kinds[] = {
    testing::FileKind::Recording, testing::FileKind::BigWav, testing::FileKind::Fifo,
    testing::FileKind::Missing, testing::FileKind::RandomBytes,
};

// The metric's name of each kind.
const char* MetricOf(testing::FileKind kind)
{
    switch (kind) {
    case testing::FileKind::Recording: return "recording";
    case testing::FileKind::BigWav: return "big";
    case testing::FileKind::Fifo: return "fifo";
    case testing::FileKind::Missing: return "missing";
    case testing::FileKind::RandomBytes: return "random";
    default: return testing::NameOf(kind);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int calls = DefaultCalls;
    if (argc == 3 && std::strcmp(argv[1], "--calls") == 0)
        calls = std::max(1, std::atoi(argv[2]));
    const char* programDir = std::getenv(ProgramDirVariable);
    if (!programDir) {
        std::fprintf(stderr, "brelsamo_bench_hold: set %s to the folder of the recordings\n", ProgramDirVariable);
        return EXIT_FAILURE;
    }
    const std::string name(FindNote(BenchNote)->SoundFile);
    const fs::path recording = fs::path(programDir) / name;
    const fs::path workDir = fs::temp_directory_path() / ("brelsamo-bench-hold." + std::to_string(getpid()));

    std::mt19937 generator(GapSeed);
    std::uniform_int_distribution<int> gap(0, MaxGapMicroseconds);
    int status = EXIT_SUCCESS;
    for (const testing::FileKind kind : Kinds) {
        fs::remove_all(workDir);
        fs::create_directories(workDir);
        fs::current_path(workDir);
        if (!testing::PlaceFile(kind, name, recording)) {
            std::fprintf(stderr, "brelsamo_bench_hold: cannot make the %s file\n", MetricOf(kind));
            status = EXIT_FAILURE;
            continue;
        }
        {
            NotePlayback player(NotePlayback::Options{});
            std::this_thread::sleep_for(OutputSettleTime);
            for (int call = 0; call < calls; ++call) {
                const double start = NowSeconds();
                player.PlayNote(BenchNote);
                EmitResult(std::string("hold.") + MetricOf(kind), (NowSeconds() - start) * MillisecondsPerSecond);
                std::this_thread::sleep_for(std::chrono::microseconds(gap(generator)));
            }
        }
        fs::current_path(fs::temp_directory_path());
    }
    fs::remove_all(workDir);
    return status;
}
