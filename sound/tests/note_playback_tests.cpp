// Plays notes through a real output and checks what it played against the recordings,
// sample by sample. The same tests run on either output, chosen by the first argument:
//   --output server   the sound server: a private PulseAudio server with a null sink named
//                     "test" (testing/desktop_session.sh --pulse), recorded from its monitor;
//   --output sdl      SDL's output, the fallback where no server answers, on SDL's disk
//                     driver, which writes what it plays to a file.
#include "sound/alert_sound.h"
#include "sound/note_playback.h"
#include "sound/pulse_output.h"
#include "sound/sdl_output.h"
#include "testing/file_kinds.h"
#include "testing/hung_server.h"
#include "testing/processes.h"
#include "testing/sink_recorder.h"
#include "testing/this_process.h"
#include "analysis/audio_analysis.h"
#include "analysis/wav_writer.h"

#include <QtTest>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace brelsamo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::FileKind;
using testing::StderrCapture;

Q_DECLARE_METATYPE(testing::FileKind)

namespace {

constexpr auto DeviceOpenBound = 5s;
constexpr auto OutputWaitBound = 10s;
constexpr auto PollInterval = 5ms;
// PlayNote or closing the player taking longer than this is blocking, not slowness.
constexpr auto BlockingBound = 1s;
constexpr auto IdleCheckTime = 400ms;
// SDL's audio thread, there while its device is open.
constexpr char SdlAudioThread[] = "SDLAudio";
// Room past SDL's idle close for a loaded machine to get round to it.
constexpr auto IdleCloseSlack = 5s;
// Well past a bound that the player gives a start-up.
constexpr auto PastTheBound = 1s;
// How long a thread left in SDL's start-up takes to end once its hung server goes away:
// its connection is reset at once.
constexpr auto LeftThreadEndBound = 10s;
// The share of one core an idle player may take: far below any loop that polls.
constexpr double IdleCpuShare = 0.02;

constexpr int BytesPerOutputFrame = OutputChannels * 2;
constexpr double S16FullScale = 32768.0;
// A recording's samples reach the output through floats (the decoder's, a server's mixing),
// which may move a sample by a step or so.
constexpr float SampleTolerance = static_cast<float>(4 / S16FullScale);
constexpr double OnsetDbfs = -40.0;
constexpr std::size_t MatchWindowFrames = OutputRate / 10;
constexpr std::size_t PitchSkipFrames = OutputRate / 20;   // past the attack
constexpr std::size_t PitchFrames = OutputRate * 3 / 10;
constexpr double PitchToleranceCents = 3.0;
constexpr std::size_t MemoryAllowanceBytes = std::size_t{64} << 20;
constexpr std::size_t BytesPerKib = 1024;
// The null sink of the session, whose monitor hands over every sample it plays.
constexpr char SinkMonitor[] = "test.monitor";

std::size_t ResidentBytes(pid_t pid) { return std::size_t(testing::ResidentKib(pid)) * BytesPerKib; }

// The recordings' names and a note to stand in for "some note" in the tests.
constexpr NoteIndex SomeNote = 6;
constexpr NoteIndex OtherNote = 8;
constexpr NoteIndex LowestNote = 1;

// How long the output runs on past the expected end of a sound: room for a late start.
constexpr std::chrono::milliseconds AfterSound = 1000ms;

std::chrono::milliseconds LengthOf(const std::vector<float>& sound)
{
    return std::chrono::milliseconds(sound.size() * 1000 / OutputRate);
}

std::size_t FramesOf(std::chrono::milliseconds duration)
{
    return static_cast<std::size_t>(duration.count()) * OutputRate / 1000;
}

bool Near(float a, float b) { return std::fabs(a - b) <= SampleTolerance; }

// Number of samples from position on at which output follows reference from its start.
std::size_t MatchLength(const std::vector<float>& output, std::size_t position, const std::vector<float>& reference)
{
    std::size_t n = 0;
    while (position + n < output.size() && n < reference.size() && Near(output[position + n], reference[n]))
        ++n;
    return n;
}

// First position at or after from where output plays reference from its very start.
std::optional<std::size_t> FindStart(const std::vector<float>& output, const std::vector<float>& reference,
                                     std::size_t from = 0)
{
    const auto onset = analysis::FindOnset(reference, OnsetDbfs);
    if (!onset)
        return std::nullopt;
    const std::size_t needed = std::min(reference.size(), *onset + MatchWindowFrames);
    for (std::size_t q = from + *onset; q + (needed - *onset) <= output.size(); ++q) {
        if (!Near(output[q], reference[*onset]))
            continue;
        const std::size_t p = q - *onset;
        if (MatchLength(output, p, reference) >= needed)
            return p;
    }
    return std::nullopt;
}

bool SilentBetween(const std::vector<float>& output, std::size_t from, std::size_t to)
{
    to = std::min(to, output.size());
    return std::all_of(output.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                       output.begin() + static_cast<std::ptrdiff_t>(to), [](float x) { return x == 0.0f; });
}

// Whether output plays sound whole from start, with nothing after it.
bool WholeThenSilence(const std::vector<float>& output, std::size_t start, const std::vector<float>& sound)
{
    return MatchLength(output, start, sound) == sound.size() && SilentBetween(output, start + sound.size(), output.size());
}

// The bell in the output format, as the player decodes it.
std::vector<float> DecodeBell()
{
    const std::optional<Samples> bell = DecodeAlertSound(DesktopBellPath);
    return bell ? analysis::MonoFromS16(bell->data(), bell->size() * sizeof(OutputSample), OutputChannels)
                : std::vector<float>{};
}

// Which output the tests play through (the test program's argument).
SoundOutputs TestedOutput = SoundOutputs::SdlOnly;

bool OnServer() { return TestedOutput == SoundOutputs::ServerOnly; }

// The server's monitor hands over what the sink played about 0.8 s late, and drops what is
// still on its way when a stream closes: listening runs on by this much more there.
std::chrono::milliseconds OutputLag() { return OnServer() ? 2000ms : 0ms; }

// One player on the tested output, whose every played sample is kept in real time: SDL's
// disk driver writes it to a file, or the recorder of the server's monitor keeps it.
class PlaySession {
public:
    explicit PlaySession(const fs::path& output, std::string bellPath = DesktopBellPath, bool connectNow = true)
        : output_(output)
    {
        fs::remove(output_);
        if (OnServer()) {
            recorder_ = std::make_unique<testing::SinkRecorder>(SinkMonitor, testing::SinkRecorder::Mode::Untimed);
        } else {
            qputenv("SDL_AUDIODRIVER", "disk");
            qputenv("SDL_DISKAUDIOFILE", output_.c_str());
        }
        NotePlayback::Options options;
        options.outputs = TestedOutput;
        options.fallbackAlert = [this] { ++fallbackAlerts; };
        options.bellPath = std::move(bellPath);
        options.connectNow = connectNow;
        player_ = std::make_unique<NotePlayback>(options);
        if (connectNow)
            AwaitOutput();
    }

    // Records the server's monitor anew, once the server is back: a recording ends with its
    // server. What was recorded before is dropped.
    void RecordAgain()
    {
        recorder_ = std::make_unique<testing::SinkRecorder>(SinkMonitor, testing::SinkRecorder::Mode::Untimed);
        AwaitOutput();
    }

    void Connect()
    {
        player_->Connect();
        AwaitOutput();
    }

    // Waits until the output runs: SDL's disk driver writes only once the player opened it.
    void AwaitOutput()
    {
        const auto deadline = Clock::now() + DeviceOpenBound;
        while (Frames() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(PollInterval);
    }

    // Frames written so far: the output's clock.
    std::size_t Frames() const
    {
        if (recorder_)
            return recorder_->RecordedFrames();
        std::error_code error;
        const auto bytes = fs::file_size(output_, error);
        return error ? 0 : static_cast<std::size_t>(bytes) / BytesPerOutputFrame;
    }

    // Returns how long PlayNote held the caller.
    Clock::duration Play(NoteIndex note)
    {
        const auto start = Clock::now();
        player_->PlayNote(note);
        return Clock::now() - start;
    }

    // Lets the output run on for the given time, measured on its own clock.
    void Listen(std::chrono::milliseconds duration)
    {
        const std::size_t target = Frames() + FramesOf(duration);
        const auto deadline = Clock::now() + OutputWaitBound + duration;
        while (Frames() < target && Clock::now() < deadline)
            std::this_thread::sleep_for(PollInterval);
    }

    // Closes the player; returns how long that took.
    Clock::duration Close()
    {
        const auto start = Clock::now();
        player_.reset();
        return Clock::now() - start;
    }

    // Lets what was played reach the file, closes the player and returns what it played.
    std::vector<float> Finish()
    {
        Listen(OutputLag());
        Close();
        return Output();
    }

    std::vector<float> Output()
    {
        if (recorder_)
            return std::exchange(recorder_, nullptr)->Mono(0, SIZE_MAX);
        std::ifstream in(output_, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return analysis::MonoFromS16(bytes.data(), bytes.size(), OutputChannels);
    }

    // Processor time this process has taken, less the monitor recorder's.
    double PlayerCpuSeconds() const
    {
        const double process = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
        return recorder_ ? process - recorder_->ThreadCpuSeconds() : process;
    }

    std::atomic<int> fallbackAlerts{0};

private:
    fs::path output_;
    std::unique_ptr<testing::SinkRecorder> recorder_;
    std::unique_ptr<NotePlayback> player_;
};

constexpr int PactlTimeoutMs = 10000;

// The sink inputs the server lists, as pactl prints them.
QString SinkInputs()
{
    QString error;
    return testing::RunTool("pactl", {"list", "sink-inputs"}, PactlTimeoutMs, &error).value_or(error);
}

// Has the server kill a stream, as a volume mixer's "Terminate" does (pactl 16 has no
// such command); what went wrong, or nothing.
std::optional<QString> KillSinkInput(std::uint32_t index)
{
    constexpr auto ServerBound = 10s;
    const auto deadline = Clock::now() + ServerBound;
    const std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop.get()), "note_playback_tests");
    const auto release = qScopeGuard([context] {
        pa_context_disconnect(context);
        pa_context_unref(context);
    });
    const auto runUntil = [&](auto done) {
        while (!done()) {
            if (Clock::now() >= deadline || pa_mainloop_iterate(loop.get(), 0, nullptr) < 0)
                return false;
            std::this_thread::sleep_for(PollInterval);
        }
        return true;
    };
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return pa_strerror(pa_context_errno(context));
    const bool settled = runUntil([context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY)
        return QString("the server did not answer: %1").arg(pa_strerror(pa_context_errno(context)));
    int killed = -1;
    pa_operation* operation = pa_context_kill_sink_input(
        context, index, [](pa_context*, int success, void* result) { *static_cast<int*>(result) = success; }, &killed);
    const bool answered = runUntil([&killed] { return killed >= 0; });
    pa_operation_unref(operation);
    if (!answered || killed != 1)
        return QString("the server did not kill stream %1").arg(index);
    return std::nullopt;
}

// Has the server kill the one stream that plays on it; what went wrong, or nothing.
std::optional<QString> KillTheOnlyStream()
{
    QString error;
    const std::optional<QString> list = testing::RunTool("pactl", {"list", "short", "sink-inputs"}, PactlTimeoutMs, &error);
    if (!list)
        return error;
    const QStringList lines = list->split('\n', Qt::SkipEmptyParts);
    if (lines.size() != 1)
        return "expected one stream, the server lists:\n" + *list;
    bool isNumber = false;
    const std::uint32_t index = lines.first().section('\t', 0, 0).toUInt(&isNumber);
    if (!isNumber)
        return "no stream number in: " + lines.first();
    return KillSinkInput(index);
}

// What this process wrote so far into a capture of its stderr that still runs.
QString CapturedSoFar(const fs::path& capture)
{
    std::ifstream in(capture, std::ios::binary);
    return QString::fromStdString(std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

// The lines the player wrote on stderr.
QStringList PlayerLines(StderrCapture& capture)
{
    return capture.Text().split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^brelsamo: "));
}

// SDL names its audio thread "SDLAudioP<device>" while a device is open, and the SDL output
// names its own SdlThreadName.
bool ThreadRuns(const QString& prefix) { return testing::ThreadRuns(prefix); }

// A duration in milliseconds, as QCOMPARE_LT prints it.
double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// A bound for QTRY_VERIFY2_WITH_TIMEOUT.
int TimeoutMs(Clock::duration bound)
{
    return static_cast<int>(std::max<Clock::duration::rep>(0, std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()));
}

// Closes the player; the time it took where that is BlockingBound or more, else nothing.
std::optional<QString> SlowClose(std::unique_ptr<NotePlayback>& player)
{
    const auto closing = Clock::now();
    player.reset();
    const auto closeTime = Clock::now() - closing;
    if (closeTime < BlockingBound)
        return std::nullopt;
    return QString("closing took %1 ms").arg(Ms(closeTime));
}

// What is wrong with the player's lines on stderr: it must have said nothing while it still
// waits, and, once it has given up, said so in one line that holds `said`.
std::optional<QString> WrongGivingUpLines(const QStringList& lines, bool givenUp, const char* said)
{
    if (givenUp ? lines.size() == 1 && lines.first().contains(said) : lines.isEmpty())
        return std::nullopt;
    return QString("expected %1, got:\n%2").arg(givenUp ? QString("one line with \"%1\"").arg(said) : "none", lines.join('\n'));
}

}  // namespace

class NotePlaybackTests : public QObject {
    Q_OBJECT

    QTemporaryDir workDir_;
    fs::path outputFile_;
    std::vector<std::vector<float>> recordings_;  // recordings_[note - 1]
    std::vector<float> bell_;

    fs::path Source(NoteIndex note) const { return fs::path(BRELSAMO_PROGRAM_DIR) / FindNote(note)->SoundFile; }
    fs::path Working(NoteIndex note) const { return fs::path(FindNote(note)->SoundFile); }
    const std::vector<float>& Recording(NoteIndex note) const { return recordings_.at(note - FirstNote); }

private slots:
    void initTestCase()
    {
        QVERIFY(workDir_.isValid());
        outputFile_ = fs::path(workDir_.path().toStdString()) / "output.raw";
        for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
            std::string error;
            auto pcm = analysis::ReadWav(Source(note).string(), &error);
            QVERIFY2(pcm, error.c_str());
            // The sample-by-sample comparisons below need no resampling on the way, and
            // the cut recording's length is reckoned in mono 16-bit samples.
            QCOMPARE(pcm->sampleRate, OutputRate);
            QCOMPARE(pcm->channels, 1);
            QCOMPARE(pcm->bitsPerSample, 16);
            recordings_.push_back(std::move(pcm->mono));
        }
        bell_ = DecodeBell();
        QVERIFY2(!bell_.empty(), "the desktop's bell sound could not be decoded");
        // The player resolves the bare names against the working directory.
        QVERIFY(QDir::setCurrent(workDir_.path()));
    }

    // Every test starts with every recording of the catalogue in place.
    void init()
    {
        for (NoteIndex note = FirstNote; note <= LastNote; ++note)
            QVERIFY(testing::PlaceFile(FileKind::Recording, Working(note), Source(note)));
    }

    void eachNoteSoundsAtItsPitch_data()
    {
        QTest::addColumn<int>("note");
        for (NoteIndex note = FirstNote; note <= LastNote; ++note)
            QTest::newRow(FindNote(note)->SoundFile.data()) << note;
    }

    void eachNoteSoundsAtItsPitch()
    {
        QFETCH(int, note);
        PlaySession session(outputFile_);
        QCOMPARE_LT(Ms(session.Play(note)), Ms(BlockingBound));
        session.Listen(std::chrono::milliseconds((PitchSkipFrames + PitchFrames) * 1000 / OutputRate) + AfterSound);
        const std::vector<float> output = session.Finish();

        const auto start = FindStart(output, Recording(note));
        QVERIFY2(start, "the note's recording is not in the output");
        const auto onset = analysis::FindOnset(std::span(output).subspan(*start), OnsetDbfs);
        QVERIFY(onset);
        const std::size_t from = *start + *onset + PitchSkipFrames;
        QVERIFY(from + PitchFrames <= output.size());
        const double heard = analysis::FindFundamental(std::span(output).subspan(from, PitchFrames), OutputRate);
        const double inFile = analysis::FindFundamental(
            std::span(Recording(note)).subspan(*onset + PitchSkipFrames, PitchFrames), OutputRate);
        QCOMPARE(analysis::NearestNote(heard), note);
        QVERIFY2(std::fabs(analysis::CentsFrom(heard, inFile)) < PitchToleranceCents,
                 qPrintable(QStringLiteral("heard %1 Hz, file %2 Hz").arg(heard).arg(inFile)));
        QCOMPARE(session.fallbackAlerts.load(), 0);
    }

    void secondCallCutsOffTheFirstAndStartsFromTheBeginning_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("another note") << int{SomeNote} << int{OtherNote};
        QTest::newRow("the same note again") << int{SomeNote} << int{SomeNote};
    }

    void secondCallCutsOffTheFirstAndStartsFromTheBeginning()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        PlaySession session(outputFile_);
        session.Play(first);
        session.Listen(400ms);
        session.Play(second);
        session.Listen(LengthOf(Recording(second)) + AfterSound);
        const std::vector<float> output = session.Finish();

        const auto firstStart = FindStart(output, Recording(first));
        QVERIFY(firstStart);
        const auto secondStart = FindStart(output, Recording(second), *firstStart + 1);
        QVERIFY2(secondStart, "the second note does not start from its beginning");
        // The first note sounds from its start until it is cut, then nothing until the second.
        const std::size_t firstHeard = MatchLength(output, *firstStart, Recording(first));
        QVERIFY(firstHeard < Recording(first).size());
        QVERIFY(*firstStart + firstHeard <= *secondStart);
        QVERIFY(SilentBetween(output, *firstStart + firstHeard, *secondStart));
        // The second sounds whole and alone: the first does not go on beneath it.
        QVERIFY(WholeThenSilence(output, *secondStart, Recording(second)));
    }

    // The program connects to its output only once its window is painted: a note asked
    // for before then plays once the output is open, and only the latest of them.
    void notesAskedBeforeConnectingPlayTheLatestOnceConnected()
    {
        PlaySession session(outputFile_, DesktopBellPath, false);
        QCOMPARE_LT(Ms(session.Play(OtherNote)), Ms(BlockingBound));
        QCOMPARE_LT(Ms(session.Play(SomeNote)), Ms(BlockingBound));
        std::this_thread::sleep_for(300ms);
        session.Connect();
        session.Listen(LengthOf(Recording(SomeNote)) + AfterSound);
        const std::vector<float> output = session.Finish();

        const auto start = FindStart(output, Recording(SomeNote));
        QVERIFY2(start, "the note asked for before connecting did not play");
        QVERIFY(SilentBetween(output, 0, *start));
        QVERIFY(WholeThenSilence(output, *start, Recording(SomeNote)));
    }

    void noteSoundsOnceThenSilence()
    {
        PlaySession session(outputFile_);
        session.Play(SomeNote);
        session.Listen(LengthOf(Recording(SomeNote)) + AfterSound + 500ms);
        const std::vector<float> output = session.Finish();

        const auto start = FindStart(output, Recording(SomeNote));
        QVERIFY(start);
        QVERIFY2(output.size() >= *start + Recording(SomeNote).size() + FramesOf(1000ms),
                 "too little output after the note to see a repeat");
        QVERIFY(SilentBetween(output, 0, *start));
        QVERIFY(WholeThenSilence(output, *start, Recording(SomeNote)));
    }

    void unplayableFileGivesTheAlertAtOnce_data()
    {
        QTest::addColumn<FileKind>("kind");
        for (FileKind kind : {FileKind::Missing, FileKind::Empty, FileKind::TruncatedHeader, FileKind::RandomBytes,
                              FileKind::WavHeaderThenRandom, FileKind::OtherFormat, FileKind::OggRenamed,
                              FileKind::TextRenamed, FileKind::Directory,
                              FileKind::Fifo, FileKind::DeviceLink, FileKind::BigZeros, FileKind::BigWav,
                              FileKind::HugeChunkClaimed})
            QTest::newRow(testing::NameOf(kind)) << kind;
    }

    void unplayableFileGivesTheAlertAtOnce()
    {
        QFETCH(FileKind, kind);
        QVERIFY(testing::PlaceFile(kind, Working(SomeNote), Source(SomeNote)));
        PlaySession session(outputFile_);
        QCOMPARE_LT(Ms(session.Play(SomeNote)), Ms(BlockingBound));
        session.Listen(LengthOf(bell_) + AfterSound);
        QCOMPARE_LT(Ms(session.Close()), Ms(BlockingBound));
        const std::vector<float> output = session.Output();

        const auto bell = FindStart(output, bell_);
        QVERIFY2(bell, "the alert is not in the output");
        QVERIFY(SilentBetween(output, 0, *bell));
        QVERIFY(WholeThenSilence(output, *bell, bell_));
        QCOMPARE(session.fallbackAlerts.load(), 0);
    }

    // A sound asked for as the one before it ends, or as the server's stream is corked once
    // it has played out, still plays whole: a note after the short alert, as two clicks give.
    void secondSoundPlaysWholeWhateverTheGapBeforeIt_data()
    {
        // Close enough to a moment to fall on either side of it, as the worker's own delay varies.
        constexpr auto Near = 15ms;
        const auto bell = LengthOf(bell_);
        QTest::addColumn<int>("gapMs");
        const std::pair<const char*, std::chrono::milliseconds> gaps[] = {
            {"halfway through the alert", bell / 2},
            {"just before the alert ends", bell - Near},
            {"as the alert ends", bell},
            {"just before the cork", bell + CorkAfterSound - Near},
            {"at the cork", bell + CorkAfterSound},
            {"just after the cork", bell + CorkAfterSound + Near},
            {"well after the cork", bell + 2 * CorkAfterSound},
        };
        for (const auto& [name, gap] : gaps)
            QTest::newRow(qPrintable(QStringLiteral("%1 (%2 ms)").arg(name).arg(gap.count()))) << int(gap.count());
    }

    void secondSoundPlaysWholeWhateverTheGapBeforeIt()
    {
        QFETCH(int, gapMs);
        QVERIFY(testing::PlaceFile(FileKind::Missing, Working(OtherNote), Source(OtherNote)));
        PlaySession session(outputFile_);
        session.Play(OtherNote);
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        session.Play(SomeNote);
        session.Listen(LengthOf(Recording(SomeNote)) + AfterSound);
        const std::vector<float> output = session.Finish();

        // The alert sounds, whole or cut, unless a busy worker had not handed it over yet.
        const auto start = FindStart(output, Recording(SomeNote));
        QVERIFY2(start, "the note after the alert did not start from its beginning");
        QVERIFY(WholeThenSilence(output, *start, Recording(SomeNote)));
    }

    // A writer waits at the FIFO: opening it for writing returns as soon as anyone opens
    // it for reading, so the writer sees whether the player ever did.
    void fifoIsNeverOpened()
    {
        QVERIFY(testing::PlaceFile(FileKind::Fifo, Working(SomeNote), Source(SomeNote)));
        std::atomic<bool> testEnding{false}, openedByPlayer{false};
        std::thread writer([&] {
            const int fd = open(Working(SomeNote).c_str(), O_WRONLY | O_CLOEXEC);
            openedByPlayer = !testEnding;
            if (fd >= 0)
                close(fd);
        });
        PlaySession session(outputFile_);
        session.Play(SomeNote);
        session.Listen(LengthOf(bell_) + AfterSound);
        session.Close();
        // Release the writer by opening the FIFO here.
        testEnding = true;
        const int fd = open(Working(SomeNote).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        close(fd);
        QVERIFY(!openedByPlayer);
        QVERIFY(FindStart(session.Output(), bell_));
    }

    void recordingCutInItsSamplesPlaysWhatIsThere()
    {
        QVERIFY(testing::PlaceFile(FileKind::TruncatedData, Working(SomeNote), Source(SomeNote)));
        PlaySession session(outputFile_);
        session.Play(SomeNote);
        session.Listen(LengthOf(Recording(SomeNote)) / 2 + AfterSound);
        const std::vector<float> output = session.Finish();

        // Mono 16-bit: what lies before the samples is the header.
        constexpr std::size_t SampleBytes = 2;
        const std::size_t headerBytes = fs::file_size(Source(SomeNote)) - Recording(SomeNote).size() * SampleBytes;
        const std::size_t kept = (fs::file_size(Working(SomeNote)) - headerBytes) / SampleBytes;
        const auto start = FindStart(output, Recording(SomeNote));
        QVERIFY(start);
        QCOMPARE(MatchLength(output, *start, Recording(SomeNote)), kept);
        QVERIFY(SilentBetween(output, *start + kept, output.size()));
        QVERIFY(!FindStart(output, bell_));
    }

    void bigRecordingIsOvertakenAndLeavesNoMemoryBehind()
    {
        constexpr NoteIndex BigNote = 3;
        QVERIFY(testing::PlaceFile(FileKind::BigWav, Working(BigNote), Source(BigNote)));
        PlaySession session(outputFile_);
        const std::size_t residentBefore = ResidentBytes(getpid());
        QCOMPARE_LT(Ms(session.Play(BigNote)), Ms(BlockingBound));
        std::this_thread::sleep_for(20ms);  // the big file is being read
        const std::size_t requestedAt = session.Frames();
        QCOMPARE_LT(Ms(session.Play(SomeNote)), Ms(BlockingBound));
        session.Listen(LengthOf(Recording(SomeNote)) + AfterSound);
        const std::size_t residentAfter = ResidentBytes(getpid());
        const std::vector<float> output = session.Finish();

        const auto start = FindStart(output, Recording(SomeNote));
        QVERIFY(start);
        QVERIFY2(*start < requestedAt + FramesOf(BlockingBound + OutputLag()),
                 "the newer note waited for the big file to be read");
        QVERIFY(WholeThenSilence(output, *start, Recording(SomeNote)));
        QVERIFY2(residentAfter < residentBefore + MemoryAllowanceBytes,
                 qPrintable(QStringLiteral("%1 MB more resident").arg((residentAfter - residentBefore) >> 20)));
    }

    void closingStopsAReadInProgress()
    {
        constexpr NoteIndex BigNote = 3;
        QVERIFY(testing::PlaceFile(FileKind::BigWav, Working(BigNote), Source(BigNote)));
        PlaySession session(outputFile_);
        session.Play(BigNote);
        std::this_thread::sleep_for(20ms);
        QCOMPARE_LT(Ms(session.Close()), Ms(BlockingBound));
    }

    // A recording at a rate far from the output's takes seconds to convert: a newer note,
    // or closing the player, stops the conversion at once.
    void longConversionStopsForANewerNoteOrTheClose_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("a newer note") << false;
        QTest::newRow("the close") << true;
    }

    void longConversionStopsForANewerNoteOrTheClose()
    {
        QFETCH(bool, closing);
        constexpr NoteIndex LongNote = 3;
        // 8-bit mono at eight times the output's rate, as large as a recording may be: over
        // three minutes of sound, read in a few tenths of a second and converted in several
        // seconds.
        constexpr int EightTimesTheOutputRate = 8 * OutputRate;
        const analysis::WavLayout layout{analysis::SampleEncoding::Unsigned8, EightTimesTheOutputRate, 1};
        const auto dataBytes = static_cast<std::uint32_t>(MaxRecordingBytes - analysis::WavHeader(layout, 0).size());
        {
            const std::string header = analysis::WavHeader(layout, dataBytes);
            std::ofstream out(Working(LongNote), std::ios::binary | std::ios::trunc);
            QVERIFY(out.write(header.data(), static_cast<std::streamsize>(header.size())));
        }
        fs::resize_file(Working(LongNote), MaxRecordingBytes);  // sparse: its samples take no disk
        // Long enough for the file to be read, far too short for it to be converted.
        constexpr auto ConversionUnderWay = 1s;

        PlaySession session(outputFile_);
        session.Play(LongNote);
        std::this_thread::sleep_for(ConversionUnderWay);
        if (closing) {
            QCOMPARE_LT(Ms(session.Close()), Ms(BlockingBound));
            return;
        }
        const std::size_t requestedAt = session.Frames();
        QCOMPARE_LT(Ms(session.Play(SomeNote)), Ms(BlockingBound));
        session.Listen(LengthOf(Recording(SomeNote)) + AfterSound);
        const std::vector<float> output = session.Finish();
        const auto start = FindStart(output, Recording(SomeNote));
        QVERIFY2(start, "the newer note did not play");
        QVERIFY2(*start < requestedAt + FramesOf(BlockingBound + OutputLag()), "the newer note waited for the conversion");
        QVERIFY(WholeThenSilence(output, *start, Recording(SomeNote)));
    }

    void replacedFileIsHeardNewAtTheNextCall_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("renamed over") << false;
        QTest::newRow("rewritten in place") << true;
    }

    void replacedFileIsHeardNewAtTheNextCall()
    {
        QFETCH(bool, inPlace);
        PlaySession session(outputFile_);
        session.Play(SomeNote);
        session.Listen(300ms);
        if (inPlace) {
            std::ifstream in(Source(LowestNote), std::ios::binary);
            std::ofstream out(Working(SomeNote), std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
            QVERIFY(out.flush());
        } else {
            const fs::path fresh = "fresh.wav";
            QVERIFY(testing::PlaceFile(FileKind::Recording, fresh, Source(LowestNote)));
            fs::rename(fresh, Working(SomeNote));
        }
        session.Play(SomeNote);
        session.Listen(LengthOf(Recording(LowestNote)) + AfterSound);
        const std::vector<float> output = session.Finish();

        const auto before = FindStart(output, Recording(SomeNote));
        QVERIFY(before);
        const auto after = FindStart(output, Recording(LowestNote), *before + 1);
        QVERIFY2(after, "the second call did not play the new file");
        QVERIFY(WholeThenSilence(output, *after, Recording(LowestNote)));
    }

    void noteOutsideTheTablePlaysNothingAndCutsNothing_data()
    {
        QTest::addColumn<int>("note");
        QTest::newRow("0, before the first draw") << int{NoNote};
        QTest::newRow("-1") << -1;
        QTest::newRow("14") << LastNote + 1;
        QTest::newRow("INT_MAX") << INT_MAX;
    }

    void noteOutsideTheTablePlaysNothingAndCutsNothing()
    {
        QFETCH(int, note);
        PlaySession session(outputFile_);
        session.Play(note);
        session.Listen(200ms);
        session.Play(SomeNote);
        session.Listen(200ms);
        session.Play(note);
        session.Listen(LengthOf(Recording(SomeNote)) + AfterSound);
        const std::vector<float> output = session.Finish();

        const auto start = FindStart(output, Recording(SomeNote));
        QVERIFY(start);
        QVERIFY(SilentBetween(output, 0, *start));
        QVERIFY(WholeThenSilence(output, *start, Recording(SomeNote)));
        QCOMPARE(session.fallbackAlerts.load(), 0);
    }

    void missingBellFallsBackToTheCallersAlert()
    {
        QVERIFY(testing::PlaceFile(FileKind::Missing, Working(SomeNote), Source(SomeNote)));
        PlaySession session(outputFile_, (fs::path(workDir_.path().toStdString()) / "no-bell.oga").string());
        session.Play(SomeNote);
        session.Listen(300ms);
        session.Close();
        QCOMPARE(session.fallbackAlerts.load(), 1);
        const std::vector<float> output = session.Output();
        QVERIFY(SilentBetween(output, 0, output.size()));
    }

    // The program's own choice, where no sound server answers: SDL's output if it has one,
    // else silence; either way one line on stderr says what was tried, and the player
    // never holds up its caller nor takes processor time while idle.
    void withoutSoundServerFallsBackToSdlOrStaysSilent_data()
    {
        QTest::addColumn<QByteArray>("sdlDriver");
        QTest::addColumn<bool>("heard");
        QTest::addColumn<QString>("saying");
        QTest::newRow("SDL's disk output") << QByteArray("disk") << true
                                           << "no sound server answered (Connection refused); playing through SDL's disk output";
        QTest::newRow("no SDL output either") << QByteArray("no-such-driver") << false << "and SDL has no audio output";
    }

    void withoutSoundServerFallsBackToSdlOrStaysSilent()
    {
        if (OnServer())
            QSKIP("needs no sound server: run with --output sdl");
        QFETCH(QByteArray, sdlDriver);
        QFETCH(bool, heard);
        QFETCH(QString, saying);
        const fs::path socket = fs::path(workDir_.path().toStdString()) / "no-server.sock";
        const testing::ScopedVariable noServer("PULSE_SERVER", QByteArray("unix:") + socket.c_str());
        qputenv("SDL_AUDIODRIVER", sdlDriver);
        qputenv("SDL_DISKAUDIOFILE", outputFile_.c_str());
        fs::remove(outputFile_);

        StderrCapture stderrLines(fs::path(workDir_.path().toStdString()) / "stderr.txt");
        std::atomic<int> fallbackAlerts{0};
        NotePlayback::Options options;  // the program's choice: the server, else SDL
        options.fallbackAlert = [&] { ++fallbackAlerts; };
        const auto start = Clock::now();
        auto player = std::make_unique<NotePlayback>(options);
        QCOMPARE_LT(Ms(Clock::now() - start), Ms(BlockingBound));
        for (NoteIndex note : {OtherNote, SomeNote}) {
            const auto before = Clock::now();
            player->PlayNote(note);
            QCOMPARE_LT(Ms(Clock::now() - before), Ms(BlockingBound));
        }
        std::this_thread::sleep_for(LengthOf(Recording(SomeNote)) + AfterSound);
        if (!heard) {
            // Idle, the player takes no processor time (a worker spinning would take it all).
            const std::clock_t cpuBefore = std::clock();
            std::this_thread::sleep_for(IdleCheckTime);
            const double idleCpuMs = 1000.0 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
            QCOMPARE_LT(idleCpuMs, Ms(IdleCheckTime) / 2);
        }
        const std::optional<QString> slow = SlowClose(player);
        QVERIFY2(!slow, qPrintable(slow.value_or("")));
        QCOMPARE(fallbackAlerts.load(), 0);

        // SDL's disk driver says so on stderr too; the program says one line of its own.
        const QStringList lines = PlayerLines(stderrLines);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(saying), qPrintable(lines.first()));
        std::ifstream in(outputFile_, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::vector<float> output = analysis::MonoFromS16(bytes.data(), bytes.size(), OutputChannels);
        QCOMPARE(FindStart(output, Recording(SomeNote)).has_value(), heard);
    }

    // A server that accepts the connection and never answers: the player does not hand over
    // to SDL (whose own connection would hang on it), says once that the server does not
    // answer, and closes at once, whether it still waits for the answer or has given up.
    void hungServerNeverHoldsUpClosing_data()
    {
        QTest::addColumn<int>("closeAfterMs");
        QTest::addColumn<bool>("givenUp");
        constexpr int WhileWaitingMs = 100;
        constexpr int PastTheBoundMs = 1000;
        QTest::newRow("while it waits for the answer") << WhileWaitingMs << false;
        QTest::newRow("once it has given up") << int(ServerAnswerBound.count()) + PastTheBoundMs << true;
    }

    void hungServerNeverHoldsUpClosing()
    {
        if (OnServer())
            QSKIP("makes its own server: run with --output sdl");
        QFETCH(int, closeAfterMs);
        QFETCH(bool, givenUp);
        const testing::HungServerSocket hung(workDir_.filePath("hung.sock"));
        QVERIFY(hung.IsListening());
        const testing::ScopedVariable hungServer("PULSE_SERVER", hung.Address().toLocal8Bit());
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", outputFile_.c_str());
        fs::remove(outputFile_);

        StderrCapture stderrLines(fs::path(workDir_.path().toStdString()) / "stderr.txt");
        auto player = std::make_unique<NotePlayback>(NotePlayback::Options{});
        std::this_thread::sleep_for(std::chrono::milliseconds(closeAfterMs));
        const auto before = Clock::now();
        player->PlayNote(SomeNote);
        QCOMPARE_LT(Ms(Clock::now() - before), Ms(BlockingBound));
        const std::optional<QString> slow = SlowClose(player);
        QVERIFY2(!slow, qPrintable(slow.value_or("")));
        const auto wrong = WrongGivingUpLines(PlayerLines(stderrLines), givenUp, "the sound server does not answer");
        QVERIFY2(!wrong, qPrintable(wrong.value_or("")));
        QVERIFY2(!fs::exists(outputFile_), "SDL's output was opened");
    }

    // SDL's own start-up hangs: its PulseAudio driver, pointed at a server that accepts and
    // never answers, waits 30 s for it. The player gives up on SDL after the server's bound,
    // saying so once; PlayNote and closing never wait for it, and the thread left in SDL's
    // start-up ends by itself once the call returns (here when the hung server goes away).
    void hungSdlStartUpNeverHoldsUpClosing_data()
    {
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("while it waits for SDL") << false;
        QTest::newRow("once it has given up") << true;
    }

    void hungSdlStartUpNeverHoldsUpClosing()
    {
        if (OnServer())
            QSKIP("makes its own server: run with --output sdl");
        QFETCH(bool, givenUp);
        std::optional<testing::HungServerSocket> hung(std::in_place, workDir_.filePath("hung.sock"));
        QVERIFY(hung->IsListening());
        {
            const testing::ScopedVariable hungServer("PULSE_SERVER", hung->Address().toLocal8Bit());
            qputenv("SDL_AUDIODRIVER", "pulseaudio");
            StderrCapture stderrLines(fs::path(workDir_.path().toStdString()) / "stderr.txt");
            NotePlayback::Options options;
            options.outputs = SoundOutputs::SdlOnly;
            const auto started = Clock::now();
            auto player = std::make_unique<NotePlayback>(options);
            QTRY_VERIFY2_WITH_TIMEOUT(ThreadRuns(SdlThreadName), "SDL's start-up never ran", TimeoutMs(DeviceOpenBound));
            // One note as SDL starts, one just before closing: while the player still waits
            // for SDL, or past the bound it gives SDL's start-up.
            const auto playTime = [&player](NoteIndex note) {
                const auto before = Clock::now();
                player->PlayNote(note);
                return Clock::now() - before;
            };
            QCOMPARE_LT(Ms(playTime(OtherNote)), Ms(BlockingBound));
            if (givenUp)
                std::this_thread::sleep_until(started + ServerAnswerBound + PastTheBound);
            QCOMPARE_LT(Ms(playTime(SomeNote)), Ms(BlockingBound));
            const std::optional<QString> slow = SlowClose(player);
            QVERIFY2(!slow, qPrintable(slow.value_or("")));
            const auto wrong =
                WrongGivingUpLines(PlayerLines(stderrLines), givenUp, "SDL's audio output did not open in time");
            QVERIFY2(!wrong, qPrintable(wrong.value_or("")));
        }
        QVERIFY2(ThreadRuns(SdlThreadName), "SDL's start-up did not block: the test shows nothing");
        hung.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(!ThreadRuns(SdlThreadName),
                                  "the thread left in SDL's start-up did not end once the call returned",
                                  TimeoutMs(LeftThreadEndBound));
    }

    // The device closes once idle for SdlIdleClose after the sound has played out (SDL's audio
    // thread ends and its output file stops growing), and the next note opens it again and
    // is heard whole: the disk driver starts its file anew at the reopening.
    void sdlDeviceClosesWhenIdleAndOpensForTheNextNote()
    {
        if (OnServer())
            QSKIP("SDL's device: run with --output sdl");
        PlaySession session(outputFile_);
        QVERIFY(ThreadRuns(SdlAudioThread));
        const auto played = Clock::now();
        session.Play(SomeNote);
        const auto soundEnd = played + LengthOf(Recording(SomeNote));
        std::this_thread::sleep_until(soundEnd + SdlIdleClose / 2);
        QVERIFY2(ThreadRuns(SdlAudioThread), "the device closed before it was idle for long");
        const int closeTimeoutMs = TimeoutMs(soundEnd + SdlIdleClose + IdleCloseSlack - Clock::now());
        QTRY_VERIFY2_WITH_TIMEOUT(!ThreadRuns(SdlAudioThread), "the idle device did not close", closeTimeoutMs);
        // SDL's audio thread ends first; the disk driver's last buffered write reaches the
        // file when SDL closes it just after.
        std::this_thread::sleep_for(IdleCheckTime);
        const std::size_t framesAtClose = session.Frames();
        std::this_thread::sleep_for(IdleCheckTime);
        QCOMPARE(session.Frames(), framesAtClose);
        const std::vector<float> first = session.Output();
        const auto firstStart = FindStart(first, Recording(SomeNote));
        QVERIFY(firstStart);
        QVERIFY(WholeThenSilence(first, *firstStart, Recording(SomeNote)));

        QCOMPARE_LT(Ms(session.Play(OtherNote)), Ms(BlockingBound));
        QTRY_VERIFY2_WITH_TIMEOUT(ThreadRuns(SdlAudioThread), "the device did not open again", TimeoutMs(DeviceOpenBound));
        session.Listen(LengthOf(Recording(OtherNote)) + AfterSound);
        const std::vector<float> output = session.Finish();
        const auto start = FindStart(output, Recording(OtherNote));
        QVERIFY2(start, "the note after the reopening was not heard");
        QVERIFY(SilentBetween(output, 0, *start));
        QVERIFY(WholeThenSilence(output, *start, Recording(OtherNote)));
    }

    // Once a sound has ended, the player takes no processor time, and on the server its
    // stream is corked, so that the server stops asking for data.
    void idleAfterASoundTakesNoProcessorTime()
    {
        PlaySession session(outputFile_);
        session.Play(SomeNote);
        session.Listen(LengthOf(Recording(SomeNote)) + OutputLag());
        const double cpuBefore = session.PlayerCpuSeconds();
        const auto wallBefore = Clock::now();
        std::this_thread::sleep_for(IdleCheckTime);
        const double cpuShare = (session.PlayerCpuSeconds() - cpuBefore)
            / std::chrono::duration<double>(Clock::now() - wallBefore).count();
        if (OnServer()) {
            // The worker and the server's client thread both sleep.
            QVERIFY2(cpuShare < IdleCpuShare, qPrintable(QString::number(cpuShare)));
            QVERIFY2(SinkInputs().contains("Corked: yes"), qPrintable(SinkInputs()));
        }
        const std::vector<float> output = session.Finish();
        const auto start = FindStart(output, Recording(SomeNote));
        QVERIFY(start);
        QVERIFY(WholeThenSilence(output, *start, Recording(SomeNote)));
    }

    // With both cores kept busy by other processes, a note still plays whole, with no gap.
    void noteUnderLoadPlaysWholeWithNoGap()
    {
        constexpr int Cores = 2;
        constexpr int Plays = 3;
        PlaySession session(outputFile_);
        std::vector<float> output;
        {
            const testing::BusyProcesses load(Cores);
            for (int i = 0; i < Plays; ++i) {
                session.Play(SomeNote);
                session.Listen(LengthOf(Recording(SomeNote)) + AfterSound);
            }
            output = session.Finish();
        }
        std::size_t from = 0;
        for (int i = 0; i < Plays; ++i) {
            const auto start = FindStart(output, Recording(SomeNote), from);
            QVERIFY2(start, qPrintable(QStringLiteral("play %1 did not start whole").arg(i + 1)));
            QCOMPARE(MatchLength(output, *start, Recording(SomeNote)), Recording(SomeNote).size());
            from = *start + Recording(SomeNote).size();
        }
    }

    void lostServerIsSaidOnceAndReachedAgainBeforeTheNextNote_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<QString>("lossSaid");
        QTest::newRow("stream ended by the server") << false << QString("(%1)").arg(pa_strerror(PA_ERR_KILLED));
        QTest::newRow("server restarted") << true << QString("the sound server went away");
    }

    // A stream that the server ends while the connection lives, or a server that restarts,
    // in the middle of a note: the loss is said once on stderr, with the reason; the player
    // reaches the server again with no note asked for, so that the first click after its
    // return plays, and says that the sound is back; the next note plays whole.
    void lostServerIsSaidOnceAndReachedAgainBeforeTheNextNote()
    {
        QFETCH(bool, restart);
        QFETCH(QString, lossSaid);
        if (!OnServer())
            QSKIP("the sound server's stream: run with --output server");
        const fs::path capture = fs::path(workDir_.path().toStdString()) / "stderr.txt";
        StderrCapture stderrLines(capture);
        PlaySession session(outputFile_);
        session.Play(SomeNote);
        session.Listen(LengthOf(Recording(SomeNote)) / 2);
        if (restart) {
            QString error;
            QVERIFY2(testing::ControlSoundServer("stop", &error), qPrintable(error));
            QVERIFY2(testing::ControlSoundServer("start", &error), qPrintable(error));
        } else {
            const std::optional<QString> notKilled = KillTheOnlyStream();
            QVERIFY2(!notKilled, qPrintable(notKilled.value_or("")));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(CapturedSoFar(capture).contains("the sound is back"),
                                  "the player did not reach the server again by itself", TimeoutMs(OutputWaitBound));
        if (restart)
            session.RecordAgain();
        session.Play(OtherNote);
        session.Listen(LengthOf(Recording(OtherNote)) + AfterSound);
        const std::vector<float> output = session.Finish();

        const QStringList lines = PlayerLines(stderrLines);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(lossSaid), qPrintable(lines[0]));
        QVERIFY2(lines[1].contains("the sound is back"), qPrintable(lines[1]));
        const auto start = FindStart(output, Recording(OtherNote));
        QVERIFY2(start, "the first note after the loss did not play from its start");
        QVERIFY(WholeThenSilence(output, *start, Recording(OtherNote)));
    }

    // The desktop's volume mixer lists the stream under the program's name and icon, as
    // music; closing the player releases it.
    void serverListsTheStreamUnderTheProgramsName()
    {
        if (!OnServer())
            QSKIP("the sound server's stream: run with --output server");
        PlaySession session(outputFile_);
        session.Play(SomeNote);
        session.Listen(LengthOf(Recording(SomeNote)) / 2);
        const QString inputs = SinkInputs();
        QVERIFY2(inputs.contains(R"(application.name = "Brelsamo")"), qPrintable(inputs));
        QVERIFY2(inputs.contains(R"(application.icon_name = "org.example.Brelsamo")"), qPrintable(inputs));
        QVERIFY2(inputs.contains(R"(media.role = "music")"), qPrintable(inputs));
        session.Finish();
        QVERIFY(!SinkInputs().contains("Brelsamo"));
    }
};

// Takes "--output server|sdl" before QtTest's own arguments.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::vector<char*> arguments(argv, argv + argc);
    if (arguments.size() >= 3 && std::string_view(arguments[1]) == "--output") {
        const std::string_view output = arguments[2];
        if (output != "server" && output != "sdl") {
            std::fprintf(stderr, "usage: %s [--output server|sdl] [QtTest options]\n", argv[0]);
            return 2;
        }
        TestedOutput = output == "server" ? SoundOutputs::ServerOnly : SoundOutputs::SdlOnly;
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    }
    NotePlaybackTests tests;
    return QTest::qExec(&tests, static_cast<int>(arguments.size()), arguments.data());
}

#include "note_playback_tests.moc"
