// Plays a note the way a desktop user hears it: through a PulseAudio server (a private one
// with a null sink named "test", started by tools/desktop_session.sh --pulse), recorded
// from the sink's monitor.
#include "sound/note_playback.h"
#include "sound/tests/sound_files.h"
#include "tools/audio_analysis.h"

#include <QtTest>

#include <cmath>
#include <filesystem>
#include <memory>

using namespace brelsamo;
namespace fs = std::filesystem;

namespace {

constexpr int RecordRate = 44100;
constexpr int RecordChannels = 1;
constexpr double OnsetDbfs = -40.0;
constexpr std::size_t PitchSkipFrames = RecordRate / 20;   // past the attack
constexpr std::size_t PitchFrames = RecordRate * 3 / 10;
constexpr double PitchToleranceCents = 3.0;
constexpr int ProcessBoundMs = 5000;
// parec hands over what it records in pieces of this length, so little is lost when it stops.
constexpr int RecordLatencyMs = 20;
constexpr NoteIndex SomeNote = 6;

QString SinkInputs()
{
    QProcess pactl;
    pactl.start("pactl", {"list", "sink-inputs"});
    pactl.waitForFinished(ProcessBoundMs);
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

}  // namespace

class PulsePlaybackTests : public QObject {
    Q_OBJECT

    QTemporaryDir workDir_;

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"), "run me under tools/desktop_session.sh --pulse");
        QVERIFY(workDir_.isValid());
        const fs::path name(FindNote(SomeNote)->SoundFile);
        QVERIFY(testing::PlaceFile(testing::FileKind::Recording, fs::path(workDir_.path().toStdString()) / name,
                                   fs::path(BRELSAMO_PROGRAM_DIR) / name));
        QVERIFY(QDir::setCurrent(workDir_.path()));
        qunsetenv("SDL_AUDIODRIVER");  // the platform's default choice, as in the program
    }

    void noteReachesTheSoundServerUnderTheProgramsName()
    {
        QProcess parec;
        parec.start("parec", {"-d", "test.monitor", QStringLiteral("--rate=%1").arg(RecordRate),
                              QStringLiteral("--channels=%1").arg(RecordChannels), "--format=s16le",
                              QStringLiteral("--latency-msec=%1").arg(RecordLatencyMs)});
        QVERIFY(parec.waitForStarted(ProcessBoundMs));
        QTest::qWait(300);

        int fallbackAlerts = 0;
        NotePlayback::Options options;
        options.outputs = SoundOutputs::ServerOnly;
        options.fallbackAlert = [&] { ++fallbackAlerts; };
        auto player = std::make_unique<NotePlayback>(options);
        QTest::qWait(300);
        player->PlayNote(SomeNote);
        QTest::qWait(500);
        // The desktop's volume mixer lists the stream under the program's name.
        QVERIFY(SinkInputs().contains(QStringLiteral("application.name = \"Brelsamo\"")));
        // The null sink hands its monitor what it plays late, and drops what is still on
        // its way when the stream closes: keep the player open until the note has ended.
        QTest::qWait(2000);
        player.reset();
        QTest::qWait(300);
        // Closing the player released the output.
        QVERIFY(!SinkInputs().contains(QStringLiteral("Brelsamo")));

        parec.terminate();
        QVERIFY(parec.waitForFinished(ProcessBoundMs));
        const QByteArray recorded = parec.readAllStandardOutput();
        const std::vector<float> heard = analysis::MonoFromS16(recorded.data(), recorded.size(), RecordChannels);

        const auto onset = analysis::FindOnset(heard, OnsetDbfs);
        QVERIFY2(onset, "nothing reached the sink");
        QVERIFY(*onset + PitchSkipFrames + PitchFrames <= heard.size());
        const double pitch =
            analysis::FindFundamental(std::span(heard).subspan(*onset + PitchSkipFrames, PitchFrames), RecordRate);
        const auto file = analysis::ReadWav(FindNote(SomeNote)->SoundFile.data());
        QVERIFY(file);
        const auto fileOnset = analysis::FindOnset(file->mono, OnsetDbfs);
        QVERIFY(fileOnset);
        const double filePitch = analysis::FindFundamental(
            std::span(file->mono).subspan(*fileOnset + PitchSkipFrames, PitchFrames), file->sampleRate);
        QCOMPARE(analysis::NearestNote(pitch), SomeNote);
        QVERIFY2(std::fabs(analysis::CentsFrom(pitch, filePitch)) < PitchToleranceCents,
                 qPrintable(QStringLiteral("heard %1 Hz, file %2 Hz").arg(pitch).arg(filePitch)));
        QCOMPARE(fallbackAlerts, 0);
    }
};

QTEST_GUILESS_MAIN(PulsePlaybackTests)
#include "pulse_playback_tests.moc"
