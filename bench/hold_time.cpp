// PlayNote hold time: how long PlayNote keeps its caller (the window's click handler), for
// each kind of file that may lie at the note's name:
//   brelsamo_bench_hold [--calls N]
// Prints "hold.<kind> <milliseconds>" a call, for the kinds recording, big (a 500 MB WAV
// file of silence), fifo, missing and random. Needs the recordings in
// $BRELSAMO_PROGRAM_DIR; plays through whatever output SDL finds (bench/run.sh gives it a
// private PulseAudio server).
//
// Each kind gets a fresh folder holding only that file under the note's name, and a fresh
// player started in it. The calls come 0 to 20 ms apart, at random, so that many arrive
// while the player is still opening, reading or decoding the file of an earlier call.
#include "bench/bench_support.h"
#include "exercise/note_catalogue.h"
#include "sound/note_playback.h"
#include "testing/file_kinds.h"
#include "tools/audio_analysis.h"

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

constexpr std::uintmax_t BigFileBytes = 500'000'000;
constexpr int BigFileRate = 44100;
constexpr int BigFileChannels = 1;
constexpr std::uintmax_t WavHeaderBytes = 44;

// A valid WAV header announcing 500 MB of samples, followed by that much silence (sparse).
bool PlaceBigWav(const fs::path& path)
{
    const std::string header =
        analysis::WavHeader(BigFileRate, BigFileChannels, static_cast<std::uint32_t>(BigFileBytes - WavHeaderBytes));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        if (!out)
            return false;
    }
    std::error_code error;
    fs::resize_file(path, BigFileBytes, error);
    return !error;
}

struct Kind {
    const char* metric;
    std::optional<testing::FileKind> placed;   // nullopt: the 500 MB file
};

constexpr Kind Kinds[] = {
    {"recording", testing::FileKind::Recording}, {"big", std::nullopt},
    {"fifo", testing::FileKind::Fifo},           {"missing", testing::FileKind::Missing},
    {"random", testing::FileKind::RandomBytes},
};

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
    for (const Kind& kind : Kinds) {
        fs::remove_all(workDir);
        fs::create_directories(workDir);
        fs::current_path(workDir);
        const bool placed = kind.placed ? testing::PlaceFile(*kind.placed, name, recording) : PlaceBigWav(name);
        if (!placed) {
            std::fprintf(stderr, "brelsamo_bench_hold: cannot make the %s file\n", kind.metric);
            status = EXIT_FAILURE;
            continue;
        }
        {
            NotePlayback player(NotePlayback::Options{});
            std::this_thread::sleep_for(OutputSettleTime);
            for (int call = 0; call < calls; ++call) {
                const double start = NowSeconds();
                player.PlayNote(BenchNote);
                EmitResult(std::string("hold.") + kind.metric, (NowSeconds() - start) * MillisecondsPerSecond);
                std::this_thread::sleep_for(std::chrono::microseconds(gap(generator)));
            }
        }
        fs::current_path(fs::temp_directory_path());
    }
    fs::remove_all(workDir);
    return status;
}
