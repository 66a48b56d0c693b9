// The built program while its sound server comes and goes, on the session's server
// (PulseAudio or PipeWire: testing/desktop_session.sh --pulse or --pipewire): the server
// killed and started again on the same socket, the default sink changed and removed between
// two notes, a server that accepts the connection and never answers, and how long the
// program takes to end in each state of the server.
#include "e2e/program_under_test.h"
#include "sound/pulse_output.h"
#include "testing/hung_server.h"
#include "testing/processes.h"

#include <QtTest>

#include <memory>

using namespace brelsamo;
using namespace brelsamo::e2e;
using testing::ControlSoundServer;
using testing::HungServerSocket;

namespace {

constexpr int VerdictBoundMs = 3000;     // catches a blocked window, not a speed goal
// Users are promised an end within a second; this bound holds under AddressSanitizer on a
// busy two-core machine, and each measured time is reported.
constexpr int ExitBoundMs = 5000;
constexpr int ServerControlTimeoutMs = 60000;
constexpr int PactlTimeoutMs = 10000;
// Listened for after the server is back: the issue seen was that none of three was heard.
constexpr int NotesAfterReturn = 3;
// Into the note: the stream is playing, not corked.
constexpr int MidNoteMs = 300;
// A failed attempt to reach the server holds the next one back this long; a click made
// after it reconnects. The margin covers a click's way through X to the window.
constexpr int RetryWaitMs = int(ServerRetryInterval.count()) + 300;
constexpr NoteIndex WrongAnswerDistance = 5;
constexpr char SecondSink[] = "second";
// The program connects again by itself once the server is back, and says so within this
// long. A catch of a connection that never comes, not a speed goal.
constexpr int ReconnectedBoundMs = 10000;
constexpr int OutputPollMs = 50;

// The session's sound server: "pulseaudio" or "pipewire".
QString ServerName() { return qEnvironmentVariable("BRELSAMO_SOUND_SERVER"); }

std::optional<QString> Pactl(const QStringList& arguments, QString* error)
{
    return testing::RunTool("pactl", arguments, PactlTimeoutMs, error);
}

int CountLines(const QString& text, const QString& part) { return text.count(part); }

// What the server does while the program is asked to end.
enum class ServerCondition { Healthy, Absent, Restarting, Hung };

}  // namespace

Q_DECLARE_METATYPE(ServerCondition)

class SoundServerEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theNextNoteFollowsTheDefaultSink();
    void notesAreHeardAgainAfterTheServerRestarts_data();
    void notesAreHeardAgainAfterTheServerRestarts();
    void quitterEndsTheProgramSoonInEveryServerState_data();
    void quitterEndsTheProgramSoonInEveryServerState();
    void aHungServerLeavesTheWindowWorking();
    void sigtermEndsTheProgramAsQuitterDoes_data();
    void sigtermEndsTheProgramAsQuitterDoes();

private:
    // A fresh program in the given environment, with a note drawn.
    std::unique_ptr<ProgramUnderTest> StartProgram(QProcessEnvironment environment);
    QString HungSocketPath() const { return sockets_.filePath("hung.sock"); }
    // The program's environment with the hung server as its sound server.
    QProcessEnvironment HungServerEnvironment(const HungServerSocket& hung) const
    {
        QProcessEnvironment environment = home_.Environment();
        environment.insert("PULSE_SERVER", hung.Address());
        return environment;
    }
    // Clicks "Ecouter" and says what the sink heard.
    Heard ListenToEcouter(ProgramUnderTest& program, const SinkListener& listener);
    // Answers wrongly, then rightly: both verdicts show, whatever the sound does.
    void VerdictsStillShow(ProgramUnderTest& program, NoteIndex drawn);
    // Whether the program says, within ReconnectedBoundMs, that the sound is back after each
    // restart so far.
    bool AwaitReconnected();
    // Draws a new note, listens and answers: a verdict shows (a program whose note is not known).
    void AnAnswerShowsAVerdict(ProgramUnderTest& program);

    PrivateHome home_;
    QTemporaryDir sockets_;
    std::unique_ptr<SinkListener> listener_;
    std::unique_ptr<ProgramUnderTest> program_;
    NoteIndex drawn_ = NoNote;
    int restarts_ = 0;
};

std::unique_ptr<ProgramUnderTest> SoundServerEndToEndTest::StartProgram(QProcessEnvironment environment)
{
    auto program = std::make_unique<ProgramUnderTest>(ProgramUnderTest::ProgramFolder(), std::move(environment));
    if (!program->Start() || !program->Click(NewNoteButtonRect))
        qWarning("%s", qPrintable(program->Error()));
    return program;
}

Heard SoundServerEndToEndTest::ListenToEcouter(ProgramUnderTest& program, const SinkListener& listener)
{
    const std::size_t mark = listener.Position();
    if (!program.Click(ListenButtonRect))
        return {};
    return program.Listen(listener, mark);
}

void SoundServerEndToEndTest::VerdictsStillShow(ProgramUnderTest& program, NoteIndex drawn)
{
    const Verdict before = program.ReadVerdict();
    if (before != Verdict::Wrong) {
        const auto wrong = program.ClickAndAwaitVerdict(NoteButtonRect(NoteAbove(drawn, WrongAnswerDistance)), before,
                                                        VerdictBoundMs);
        QVERIFY2(wrong, qPrintable(program.Error()));
        QCOMPARE(wrong->verdict, Verdict::Wrong);
    }
    const auto right = program.ClickAndAwaitVerdict(NoteButtonRect(drawn), Verdict::Wrong, VerdictBoundMs);
    QVERIFY2(right, qPrintable(program.Error()));
    QCOMPARE(right->verdict, Verdict::Right);
    QVERIFY2(program.IsHealthy(), qPrintable(program.Error()));
}

void SoundServerEndToEndTest::AnAnswerShowsAVerdict(ProgramUnderTest& program)
{
    QVERIFY2(program.Click(NewNoteButtonRect), qPrintable(program.Error()));
    QVERIFY2(program.AwaitVerdict(Verdict::None, VerdictBoundMs), qPrintable(program.Error()));
    // The note buttons answer once the note has been asked for.
    QVERIFY2(program.Click(ListenButtonRect), qPrintable(program.Error()));
    const auto change = program.ClickAndAwaitVerdict(NoteButtonRect(FirstNote), Verdict::None, VerdictBoundMs);
    QVERIFY2(change, qPrintable(program.Error()));
    QVERIFY2(change->verdict == Verdict::Right || change->verdict == Verdict::Wrong,
             qPrintable(VerdictName(change->verdict)));
    QVERIFY2(program.IsHealthy(), qPrintable(program.Error()));
}

void SoundServerEndToEndTest::initTestCase()
{
    QVERIFY2(!ServerName().isEmpty(), "run inside testing/desktop_session.sh --pulse or --pipewire");
    QVERIFY(home_.IsValid() && sockets_.isValid());
    listener_ = std::make_unique<SinkListener>();
    QVERIFY2(listener_->Start(), qPrintable(listener_->Error()));
    program_ = StartProgram(home_.Environment());
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
    const Heard heard = ListenToEcouter(*program_, *listener_);
    QVERIFY2(heard.IsNote(heard.note), qPrintable("\"Ecouter\" played " + heard.Describe()));
    drawn_ = heard.note;
    qInfo("on %s: the drawn note is %s", qPrintable(ServerName()), qPrintable(NoteName(drawn_)));
}

// The stream is never pinned to a sink: a sink made the default between two notes gets the
// next one, and once it is gone the next plays on the sink that is left.
void SoundServerEndToEndTest::theNextNoteFollowsTheDefaultSink()
{
    QVERIFY(program_ && drawn_ != NoNote);
    QString error;
    // Each server's null sink, as the session makes it (testing/sound_server.sh).
    const QString options = ServerName() == "pipewire" ? "rate=44100" : "norewinds=1";
    const auto module = Pactl({"load-module", "module-null-sink", QString("sink_name=%1").arg(SecondSink), options},
                              &error);
    QVERIFY2(module, qPrintable(error));
    const auto unload = qScopeGuard([&] { Pactl({"unload-module", module->trimmed()}, &error); });
    QVERIFY2(Pactl({"set-default-sink", SecondSink}, &error), qPrintable(error));

    SinkListener second(SecondSink);
    QVERIFY2(second.Start(), qPrintable(second.Error()));
    const std::size_t firstMark = listener_->Position();
    const Heard onSecond = ListenToEcouter(*program_, second);
    QVERIFY2(onSecond.IsNote(drawn_), qPrintable("the new default sink heard " + onSecond.Describe()));
    const Heard onFirst = program_->Listen(*listener_, firstMark);
    QVERIFY2(onFirst.kind == SoundKind::Silence, qPrintable("the former default sink heard " + onFirst.Describe()));

    QVERIFY2(Pactl({"unload-module", module->trimmed()}, &error), qPrintable(error));
    const Heard back = ListenToEcouter(*program_, *listener_);
    QVERIFY2(back.IsNote(drawn_), qPrintable("with the second sink gone, the first heard " + back.Describe()));
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
}

void SoundServerEndToEndTest::notesAreHeardAgainAfterTheServerRestarts_data()
{
    QTest::addColumn<bool>("midNote");
    QTest::newRow("killed while idle") << false;
    QTest::newRow("killed in the middle of a note") << true;
}

bool SoundServerEndToEndTest::AwaitReconnected()
{
    QElapsedTimer timer;
    timer.start();
    while (CountLines(program_->Output(), "brelsamo: the sound server answers again; the sound is back") < restarts_) {
        if (timer.elapsed() > ReconnectedBoundMs)
            return false;
        QThread::msleep(OutputPollMs);
    }
    return true;
}

// The server is SIGKILLed and started again on the same socket. While it is down, clicks
// play nothing and the window answers; once it is back and connected again, every note is
// heard; the program says on stderr, once each, that the server went away and that the
// sound is back, and not that its stream ended too.
void SoundServerEndToEndTest::notesAreHeardAgainAfterTheServerRestarts()
{
    QFETCH(bool, midNote);
    QVERIFY(program_ && drawn_ != NoNote);
    QString error;
    if (midNote) {
        QVERIFY2(program_->Click(ListenButtonRect), qPrintable(program_->Error()));
        QThread::msleep(MidNoteMs);
    }
    QVERIFY2(ControlSoundServer("stop", &error), qPrintable(error));
    // The recording ended with its server: a listen says so, never that the sink was silent.
    const Heard unrecorded = listener_->ListenFrom(listener_->Position());
    QVERIFY2(unrecorded.kind == SoundKind::NotRecorded,
             qPrintable("with the server killed, the listener heard " + unrecorded.Describe()));
    listener_.reset();
    ++restarts_;

    // Clicks while it is down: the window works, and the worker is not stuck.
    QVERIFY2(program_->Click(ListenButtonRect), qPrintable(program_->Error()));
    VerdictsStillShow(*program_, drawn_);
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer sinceLastClick;
    sinceLastClick.start();

    QVERIFY2(ControlSoundServer("start", &error), qPrintable(error));
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    listener_ = std::make_unique<SinkListener>();
    QVERIFY2(listener_->Start(), qPrintable(listener_->Error()));
    if (const qint64 wait = RetryWaitMs - sinceLastClick.elapsed(); wait > 0)
        QThread::msleep(static_cast<unsigned long>(wait));

    // The program connects again by itself, at most ServerRetryInterval after the server's
    // return plus the time the server takes to open a stream (PipeWire's, under load, most
    // of a second). A first click that comes before then connects at once, and where that
    // connection is ready later than a note may start after its click, the note is dropped
    // as any late note is: allowed for that one click once the program says it reconnected.
    // Every note after it is heard.
    QStringList heardTimes;
    for (int click = 0, heardNotes = 0; heardNotes < NotesAfterReturn; ++click) {
        const qint64 clickedAfter = sinceReturn.elapsed();
        const Heard heard = ListenToEcouter(*program_, *listener_);
        if (click == 0 && heard.kind == SoundKind::Silence && AwaitReconnected()) {
            heardTimes << QString("clicked %1 ms after the server was back, reconnected too late to play that note")
                              .arg(clickedAfter);
            continue;
        }
        QVERIFY2(heard.IsNote(drawn_), qPrintable(QString("note %1 after the server came back: heard %2; the program wrote:\n%3")
                                                      .arg(heardNotes + 1)
                                                      .arg(heard.Describe(), program_->Output())));
        ++heardNotes;
        heardTimes << QString("clicked %1 ms after the server was back, heard %2 ms after the click")
                          .arg(clickedAfter)
                          .arg(heard.onsetMs, 0, 'f', 0);
    }
    qInfo("on %s: %s", qPrintable(ServerName()), qPrintable(heardTimes.join("; ")));

    const QString output = program_->Output();
    QCOMPARE(CountLines(output, "brelsamo: the sound server went away"), restarts_);
    QCOMPARE(CountLines(output, "brelsamo: the sound server answers again; the sound is back"), restarts_);
    QCOMPARE(CountLines(output, "brelsamo: the sound server ended the stream"), 0);
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
}

void SoundServerEndToEndTest::quitterEndsTheProgramSoonInEveryServerState_data()
{
    QTest::addColumn<ServerCondition>("state");
    QTest::newRow("healthy, in the middle of a note") << ServerCondition::Healthy;
    QTest::newRow("server absent, after a click") << ServerCondition::Absent;
    QTest::newRow("server restarting") << ServerCondition::Restarting;
    QTest::newRow("server hung") << ServerCondition::Hung;
}

void SoundServerEndToEndTest::quitterEndsTheProgramSoonInEveryServerState()
{
    QFETCH(ServerCondition, state);
    QString error;
    const HungServerSocket hung(HungSocketPath());
    QVERIFY(hung.IsListening());
    const QProcessEnvironment environment =
        state == ServerCondition::Hung ? HungServerEnvironment(hung) : home_.Environment();
    // Whatever happens, the server runs again for the next row.
    const auto restore = qScopeGuard([&] {
        if (state == ServerCondition::Absent)
            ControlSoundServer("start", &error);
    });
    std::unique_ptr<ProgramUnderTest> program = StartProgram(environment);
    QVERIFY2(program->IsHealthy(), qPrintable(program->Error()));

    QProcess starting;   // the server on its way back while the program ends
    switch (state) {
    case ServerCondition::Healthy:
        QVERIFY2(program->Click(ListenButtonRect), qPrintable(program->Error()));
        QThread::msleep(MidNoteMs);
        break;
    case ServerCondition::Absent:
        QVERIFY2(ControlSoundServer("stop", &error), qPrintable(error));
        QVERIFY2(program->Click(ListenButtonRect), qPrintable(program->Error()));
        break;
    case ServerCondition::Restarting:
        QVERIFY2(ControlSoundServer("stop", &error), qPrintable(error));
        starting.start(qEnvironmentVariable("BRELSAMO_SOUND_SERVER_CONTROL"), {"start"});
        QVERIFY(starting.waitForStarted());
        QVERIFY2(program->Click(ListenButtonRect), qPrintable(program->Error()));
        break;
    case ServerCondition::Hung:
        break;   // the program waits for the server's answer from its first paint on, in vain
    }
    QVERIFY2(program->Quit(ExitBoundMs), qPrintable(program->Error()));
    qInfo("on %s: ended %.0f ms after the click on \"Quitter\"", qPrintable(ServerName()), program->ExitMs());
    QVERIFY2(program->ExitStatus() == QProcess::NormalExit,
             qPrintable("the program crashed; it wrote:\n" + program->Output()));
    QCOMPARE(program->ExitCode(), 0);
    if (state == ServerCondition::Restarting) {
        QVERIFY(starting.waitForFinished(ServerControlTimeoutMs));
        QCOMPARE(starting.exitCode(), 0);
    }
}

// A server that accepts the connection and never answers: the window opens and works, the
// program says once that the server does not answer, and a click that tries the server
// again does not hold up "Quitter".
void SoundServerEndToEndTest::aHungServerLeavesTheWindowWorking()
{
    const HungServerSocket hung(HungSocketPath());
    QVERIFY(hung.IsListening());
    std::unique_ptr<ProgramUnderTest> program = StartProgram(HungServerEnvironment(hung));
    QVERIFY2(program->IsHealthy(), qPrintable(program->Error()));
    AnAnswerShowsAVerdict(*program);
    if (QTest::currentTestFailed())
        return;
    // The first connection has given up; the click below tries again, and "Quitter" comes
    // while that attempt waits.
    QThread::msleep(static_cast<unsigned long>(ServerAnswerBound.count() + RetryWaitMs));
    AnAnswerShowsAVerdict(*program);
    QVERIFY2(program->Quit(ExitBoundMs), qPrintable(program->Error()));
    qInfo("on a hung server: ended %.0f ms after the click on \"Quitter\", while reconnecting", program->ExitMs());
    QCOMPARE(program->ExitCode(), 0);
    QCOMPARE(CountLines(program->Output(), "brelsamo: the sound server does not answer"), 1);
}

void SoundServerEndToEndTest::sigtermEndsTheProgramAsQuitterDoes_data()
{
    QTest::addColumn<ServerCondition>("state");
    QTest::newRow("healthy, in the middle of a note") << ServerCondition::Healthy;
    QTest::newRow("server hung") << ServerCondition::Hung;
}

// A desktop that ends its session sends SIGTERM: the program ends as "Quitter" ends it,
// soon and with status 0, not killed by the signal.
void SoundServerEndToEndTest::sigtermEndsTheProgramAsQuitterDoes()
{
    QFETCH(ServerCondition, state);
    const HungServerSocket hung(HungSocketPath());
    QVERIFY(hung.IsListening());
    std::unique_ptr<ProgramUnderTest> program =
        StartProgram(state == ServerCondition::Hung ? HungServerEnvironment(hung) : home_.Environment());
    QVERIFY2(program->IsHealthy(), qPrintable(program->Error()));
    QVERIFY2(program->Click(ListenButtonRect), qPrintable(program->Error()));
    if (state == ServerCondition::Healthy)
        QThread::msleep(MidNoteMs);
    QVERIFY2(program->Terminate(ExitBoundMs), qPrintable(program->Error()));
    qInfo("on %s: ended %.0f ms after SIGTERM", state == ServerCondition::Hung ? "a hung server" : qPrintable(ServerName()),
          program->ExitMs());
    QVERIFY2(program->ExitStatus() == QProcess::NormalExit,
             qPrintable("the program crashed; it wrote:\n" + program->Output()));
    QCOMPARE(program->ExitCode(), 0);
}

QTEST_MAIN(SoundServerEndToEndTest)
#include "sound_server_e2e_test.moc"
