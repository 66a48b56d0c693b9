// The built program on a machine with no sound at all: no sound server to reach (PULSE_SERVER
// names a socket that does not exist) and no ALSA device (an empty ALSA configuration). It
// starts in its usual time, runs the whole exercise with every verdict shown, and exits with 0.
// The session's own sound server listens meanwhile, to show that nothing was heard.
#include "e2e/program_under_test.h"

#include <QtTest>

#include <memory>

using namespace brelsamo;
using namespace brelsamo::e2e;

namespace {

constexpr int VerdictBoundMs = 1000;    // a click that changes no verdict in this long changed none
constexpr int QuitBoundMs = 10000;
// Start-up may take this much longer than with sound: what a connection attempt that
// waits for a timeout would cost, not a measure of speed.
constexpr double StartupSlackMs = 2000.0;

}  // namespace

class NoSoundEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startsInItsUsualTime();
    void ecouterIsSilent();
    void everyAnswerShowsItsVerdict();
    void notationStillSwitches();
    void quitterExitsWithZeroAndWritesNothing();

private:
    // Draws a note and listens to it, in silence: the note buttons then answer.
    void AskNote();

    PrivateHome home_;
    QTemporaryDir soundless_;
    SinkListener listener_;
    double usualStartupMs_ = 0.0;
    std::unique_ptr<ProgramUnderTest> program_;
    FolderSnapshot homeBefore_;
    bool noteAsked_ = false;
};

void NoSoundEndToEndTest::initTestCase()
{
    QVERIFY(home_.IsValid() && soundless_.isValid());
    QVERIFY2(listener_.Start(), qPrintable(listener_.Error()));

    // The usual start: with the session's sound server.
    ProgramUnderTest usual(ProgramUnderTest::ProgramFolder(), home_.Environment());
    QVERIFY2(usual.Start(), qPrintable(usual.Error()));
    usualStartupMs_ = usual.StartupMs();
    QVERIFY2(usual.Quit(QuitBoundMs), qPrintable(usual.Error()));

    QFile emptyAlsaConfiguration(soundless_.filePath("alsa.conf"));
    QVERIFY(emptyAlsaConfiguration.open(QIODevice::WriteOnly));
    emptyAlsaConfiguration.close();
    QProcessEnvironment environment = home_.Environment();
    environment.insert("PULSE_SERVER", "unix:" + soundless_.filePath("no-server/native"));
    environment.insert("PULSE_RUNTIME_PATH", soundless_.filePath("no-server"));
    environment.insert("ALSA_CONFIG_PATH", emptyAlsaConfiguration.fileName());
    homeBefore_ = home_.Snapshot();
    program_ = std::make_unique<ProgramUnderTest>(ProgramUnderTest::ProgramFolder(), environment);
    // Started here, so that each function also passes alone.
    QVERIFY2(program_->Start(), qPrintable(program_->Error()));
}

void NoSoundEndToEndTest::AskNote()
{
    QVERIFY2(program_->Click(NewNoteButtonRect), qPrintable(program_->Error()));
    const std::size_t mark = listener_.Position();
    QVERIFY2(program_->Click(ListenButtonRect), qPrintable(program_->Error()));
    const Heard heard = program_->Listen(listener_, mark);
    QVERIFY2(heard.kind == SoundKind::Silence, qPrintable("heard " + heard.Describe()));
    noteAsked_ = true;
}

void NoSoundEndToEndTest::startsInItsUsualTime()
{
    QVERIFY(program_);
    qInfo("window drawn %.0f ms after the start with no sound, %.0f ms with sound", program_->StartupMs(),
          usualStartupMs_);
    QVERIFY2(program_->StartupMs() < usualStartupMs_ + StartupSlackMs,
             qPrintable(QString("%1 ms with no sound against %2 ms with sound")
                            .arg(program_->StartupMs(), 0, 'f', 0)
                            .arg(usualStartupMs_, 0, 'f', 0)));
}

void NoSoundEndToEndTest::ecouterIsSilent()
{
    QVERIFY(program_);
    AskNote();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
}

void NoSoundEndToEndTest::everyAnswerShowsItsVerdict()
{
    QVERIFY(program_);
    if (!noteAsked_)
        AskNote();
    if (QTest::currentTestFailed())
        return;
    // Answering each note in turn: the first answer shows a verdict, and exactly one answer,
    // the drawn note, turns it green. A wrong answer after a wrong one changes nothing on screen.
    Verdict shown = Verdict::None;
    NoteIndex right = NoNote;
    QStringList seen;
    for (NoteIndex answer = FirstNote; answer <= LastNote && right == NoNote; ++answer) {
        const auto change = program_->ClickAndAwaitVerdict(NoteButtonRect(answer), shown, VerdictBoundMs);
        QVERIFY2(change || shown != Verdict::None, qPrintable(program_->Error()));
        if (change) {
            seen << QString("Button%1: %2 after %3 ms")
                        .arg(answer)
                        .arg(VerdictName(change->verdict))
                        .arg(change->ms, 0, 'f', 1);
            shown = change->verdict;
        }
        QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
        if (shown == Verdict::Right)
            right = answer;
    }
    qInfo("%s", qPrintable(seen.join("; ")));
    QVERIFY2(right != NoNote, "no answer was right");
    const auto wrongAgain = program_->ClickAndAwaitVerdict(NoteButtonRect(NoteAbove(right, 1)), Verdict::Right,
                                                           VerdictBoundMs);
    QVERIFY2(wrongAgain, qPrintable(program_->Error()));
    QCOMPARE(wrongAgain->verdict, Verdict::Wrong);
}

void NoSoundEndToEndTest::notationStillSwitches()
{
    QVERIFY(program_);
    // The verdict on screen, whichever it is (red after the answers above), stays.
    const Verdict before = program_->ReadVerdict();
    QVERIFY2(program_->SwitchNotationToLettersAndBack(), qPrintable(program_->Error()));
    QCOMPARE(program_->ReadVerdict(), before);
}

void NoSoundEndToEndTest::quitterExitsWithZeroAndWritesNothing()
{
    QVERIFY(program_);
    QVERIFY2(program_->Quit(QuitBoundMs), qPrintable(program_->Error()));
    QCOMPARE(program_->ExitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->ExitCode(), 0);
    const FolderSnapshot homeAfter = home_.Snapshot();
    QVERIFY2(homeAfter == homeBefore_, qPrintable("the home changed: " + DescribeDifference(homeBefore_, homeAfter)));
    qInfo("\"Quitter\" with no sound: exit code %d; the program said: %s", program_->ExitCode(),
          qPrintable(program_->Output().trimmed().isEmpty() ? QString("nothing") : program_->Output().trimmed()));
}

QTEST_MAIN(NoSoundEndToEndTest)
#include "no_sound_e2e_test.moc"
