// Memory over a long exercise: the program's window and player, as the entry point builds
// them, driven through 1,000 listen-and-answer rounds by clicks on its buttons:
//   brelsamo_bench_memory [--rounds N]
//   brelsamo_bench_memory_reference [--rounds N]
// The second is the reference: the same window driven the same way, with a player that
// plays nothing and no sound library linked (built from this file with
// BRELSAMO_BENCH_REFERENCE defined); its metrics are named "memory.reference.*".
// Each round clicks "Nouvelle note", "Ecouter" and one of the note buttons (drawn
// at random), pausing a few milliseconds after each click so that the player opens and
// decodes every recording asked for. Prints the peak resident size (VmHWM) in MiB once the
// window is shown ("memory.shown"), after round 100 ("memory.round100") and after the last
// round ("memory.rounds"), and the growth of the peak between round 100 and the last round
// ("memory.growth"). Run in the folder holding the recordings, on an X server with a
// sound server.
#include "app/brelsamo_application.h"
#include "bench/bench_support.h"
#include "exercise/exercise_state.h"
#include "ui/main_window.h"
#ifdef BRELSAMO_BENCH_REFERENCE
#include "bench/silent_player.h"
#else
#include "sound/note_playback.h"
#endif

#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace brelsamo;
using namespace brelsamo::bench;

constexpr int DefaultRounds = 1000;
constexpr int EarlyRound = 100;
constexpr int PauseAfterClickMs = 5;
constexpr int SettleMs = 1000;
constexpr std::uint32_t AnswerSeed = 11;
#ifdef BRELSAMO_BENCH_REFERENCE
const std::string MetricPrefix = "memory.reference.";
#else
const std::string MetricPrefix = "memory.";
#endif

void Click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::qWait(PauseAfterClickMs);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = DefaultRounds;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(EarlyRound, std::atoi(argv[i + 1]));

    BrelsamoApplication application(argc, argv);
#ifdef BRELSAMO_BENCH_REFERENCE
    SilentPlayer player;
#else
    NotePlayback player(NotePlayback::Options{});
#endif
    TForm1 window(Exercise, player);
    Form1 = &window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "%s: the window was never shown\n", argv[0]);
        return EXIT_FAILURE;
    }
    QTest::qWait(SettleMs);
    EmitResult(MetricPrefix + "shown", PeakResidentMib(getpid()));

    std::mt19937 generator(AnswerSeed);
    std::uniform_int_distribution<NoteIndex> answer(FirstNote, LastNote);
    auto button = [&](const QString& name) { return window.findChild<QPushButton*>(name); };
    double early = 0;
    for (int round = 1; round <= rounds; ++round) {
        Click(button(QStringLiteral("Button_nouvellenote")));
        Click(button(QStringLiteral("Button_question")));
        Click(window.NoteButton(answer(generator)));
        if (round == EarlyRound) {
            early = PeakResidentMib(getpid());
            EmitResult(MetricPrefix + "round100", early);
        }
    }
    QTest::qWait(SettleMs);
    const double last = PeakResidentMib(getpid());
    EmitResult(MetricPrefix + "rounds", last);
    EmitResult(MetricPrefix + "growth", last - early);
    Form1 = nullptr;
    return EXIT_SUCCESS;
}
