// Measures how long PlayNote holds its caller, for each kind of file that may lie at a
// recording's name. The calls come at uneven short intervals, so that many arrive while
// the player is still opening, reading or decoding the previous one.
//
//   play_note_timing [calls-per-kind]     (default 200)
//
// It plays through whatever output SDL picks: for instance
//   SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null build/sound/play_note_timing
//   tools/desktop_session.sh --pulse -- build/sound/play_note_timing
#include "sound/sdl_note_player.h"
#include "sound/tests/sound_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brelsamo;
using testing::FileKind;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int DefaultCalls = 200;
constexpr int MaxGapMicroseconds = 20'000;
constexpr auto SettleTime = std::chrono::milliseconds(300);
constexpr std::uint32_t GapSeed = 7;
constexpr NoteIndex MeasuredNote = 6;

constexpr FileKind Kinds[] = {
    FileKind::Recording,   FileKind::Missing,   FileKind::Empty,      FileKind::TruncatedHeader,
    FileKind::TruncatedData, FileKind::RandomBytes, FileKind::WavHeaderThenRandom, FileKind::OtherFormat,
    FileKind::Directory,   FileKind::Fifo,      FileKind::DeviceLink, FileKind::BigZeros,
    FileKind::BigWav,
};

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultCalls;
    const fs::path workDir = fs::temp_directory_path() / ("play_note_timing." + std::to_string(getpid()));
    fs::create_directories(workDir);
    const fs::path recording = fs::path(BRELSAMO_PROGRAM_DIR) / FindNote(MeasuredNote)->SoundFile;
    fs::current_path(workDir);
    const fs::path name(FindNote(MeasuredNote)->SoundFile);

    std::mt19937 generator(GapSeed);
    std::uniform_int_distribution<int> gap(0, MaxGapMicroseconds);
    std::printf("PlayNote(%d), %d calls per kind, 0-%d ms apart\n", MeasuredNote, calls, MaxGapMicroseconds / 1000);
    std::printf("%-30s %12s %12s\n", "file at the name", "median (us)", "worst (us)");
    int status = EXIT_SUCCESS;
    for (FileKind kind : Kinds) {
        if (!testing::PlaceFile(kind, name, recording)) {
            status = EXIT_FAILURE;
            continue;
        }
        std::vector<double> times;
        {
            SdlNotePlayer player([] {});
            std::this_thread::sleep_for(SettleTime);  // let the output open
            for (int i = 0; i < calls; ++i) {
                const auto start = Clock::now();
                player.PlayNote(MeasuredNote);
                times.push_back(Microseconds(Clock::now() - start));
                std::this_thread::sleep_for(std::chrono::microseconds(gap(generator)));
            }
        }
        std::sort(times.begin(), times.end());
        std::printf("%-30s %12.1f %12.1f\n", testing::NameOf(kind), times[times.size() / 2], times.back());
        std::fflush(stdout);
    }
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(workDir);
    return status;
}
