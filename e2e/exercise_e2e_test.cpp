// The typical exercise done by a user on the built program: real clicks at the controls'
// screen positions, the verdict read off the screen, the notes heard through the session's
// PulseAudio sink. The drawn note is learnt only by listening to "Ecouter".
// The functions run in order as an exercise does, and each one also brings the program to the
// state it starts from, so that any one of them passes when run alone.
#include "e2e/program_under_test.h"

#include <QtTest>

#include <memory>

using namespace brelsamo;
using namespace brelsamo::e2e;

Q_DECLARE_METATYPE(brelsamo::e2e::Verdict)

namespace {

constexpr int VerdictBoundMs = 3000;      // catches a blocked window, not a speed goal
constexpr int QuitBoundMs = 10000;
constexpr NoteIndex WrongAnswerDistance = 5;   // a fourth away: no pitch finder can confuse it

}  // namespace

class ExerciseEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void opensWithNoVerdict();
    void nouvelleNotePlaysNothing();
    void ecouterPlaysTheDrawnNote();
    void anAnswerShowsItsVerdictAndPlaysTheClickedNote_data();
    void anAnswerShowsItsVerdictAndPlaysTheClickedNote();
    void notationMenuRewritesOnlyTheCaptions();
    void quitterEndsTheProgramWithExitCodeZero();

private:
    // Clicks "Nouvelle note": a new note is drawn, and it is not known yet.
    void DrawNote();
    // Clicks "Ecouter" and learns the drawn note from what is heard.
    void ListenToDrawnNote();
    // Learns the drawn note, drawing one first where none is.
    void KnowDrawnNote();
    // Answers with a note button: the verdict turns from `before` to `expected`, and the note is heard.
    void ExpectAnswer(NoteIndex note, Verdict before, Verdict expected);

    PrivateHome home_;
    SinkListener listener_;
    std::unique_ptr<ProgramUnderTest> program_;
    bool noteAsked_ = false;
    NoteIndex drawn_ = NoNote;
};

void ExerciseEndToEndTest::initTestCase()
{
    QVERIFY(home_.IsValid());
    QVERIFY2(listener_.Start(), qPrintable(listener_.Error()));
    QVERIFY2(listener_.RecordBell(), qPrintable(listener_.Error()));
    // Started from its own folder, beside the recordings, as run.sh does.
    program_ = std::make_unique<ProgramUnderTest>(ProgramUnderTest::ProgramFolder(), home_.Environment());
    QVERIFY2(program_->Start(), qPrintable(program_->Error()));
    qInfo("window at %d,%d size %dx%d, menu bar %d px high, drawn %.0f ms after the start",
          program_->WindowRect().x(), program_->WindowRect().y(), program_->WindowRect().width(),
          program_->WindowRect().height(), program_->MenuBarHeight(), program_->StartupMs());
}

void ExerciseEndToEndTest::opensWithNoVerdict()
{
    QVERIFY(program_);
    QCOMPARE(program_->ReadVerdict(), Verdict::None);
}

void ExerciseEndToEndTest::DrawNote()
{
    noteAsked_ = true;
    drawn_ = NoNote;
    QVERIFY2(program_->DrawNote(listener_), qPrintable(program_->Error()));
}

void ExerciseEndToEndTest::ListenToDrawnNote()
{
    const auto heard = program_->ListenToDrawnNote(listener_);
    QVERIFY2(heard, qPrintable(program_->Error()));
    qInfo("\"Ecouter\": heard %s", qPrintable(heard->Describe()));
    drawn_ = heard->note;
}

void ExerciseEndToEndTest::KnowDrawnNote()
{
    if (drawn_ != NoNote)
        return;
    if (!noteAsked_)
        DrawNote();
    if (!QTest::currentTestFailed())
        ListenToDrawnNote();
}

void ExerciseEndToEndTest::nouvelleNotePlaysNothing()
{
    QVERIFY(program_);
    DrawNote();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(program_->ReadVerdict(), Verdict::None);
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
}

void ExerciseEndToEndTest::ecouterPlaysTheDrawnNote()
{
    QVERIFY(program_);
    if (!noteAsked_)
        DrawNote();
    if (!QTest::currentTestFailed())
        ListenToDrawnNote();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(program_->ReadVerdict(), Verdict::None);
}

void ExerciseEndToEndTest::ExpectAnswer(NoteIndex note, Verdict before, Verdict expected)
{
    const auto answer = program_->AnswerWith(note, before, listener_, VerdictBoundMs);
    QVERIFY2(answer, qPrintable(program_->Error()));
    qInfo("%s", qPrintable(answer->Describe()));
    QCOMPARE(answer->change.verdict, expected);
    QVERIFY2(answer->heard.IsNote(note),
             qPrintable(QString("expected %1, heard %2").arg(NoteName(note), answer->heard.Describe())));
}

// The answer, as a distance up from the drawn note, and the verdict it brings: red for a
// wrong answer, then green for the right one, each replacing what the screen showed.
void ExerciseEndToEndTest::anAnswerShowsItsVerdictAndPlaysTheClickedNote_data()
{
    QTest::addColumn<NoteIndex>("distance");
    QTest::addColumn<Verdict>("expected");
    QTest::newRow("wrong answer: red") << WrongAnswerDistance << Verdict::Wrong;
    QTest::newRow("right answer: green") << NoteIndex{0} << Verdict::Right;
}

void ExerciseEndToEndTest::anAnswerShowsItsVerdictAndPlaysTheClickedNote()
{
    QFETCH(NoteIndex, distance);
    QFETCH(Verdict, expected);
    QVERIFY(program_);
    KnowDrawnNote();
    if (QTest::currentTestFailed())
        return;
    const Verdict before = program_->ReadVerdict();
    QVERIFY(before != expected);
    ExpectAnswer(NoteAbove(drawn_, distance), before, expected);
}

void ExerciseEndToEndTest::notationMenuRewritesOnlyTheCaptions()
{
    QVERIFY(program_);
    // The verdict on screen is green, as after a right answer; the menu must leave it so.
    if (program_->ReadVerdict() != Verdict::Right) {
        KnowDrawnNote();
        if (QTest::currentTestFailed())
            return;
        ExpectAnswer(drawn_, program_->ReadVerdict(), Verdict::Right);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(program_->SwitchNotationToLettersAndBack(), qPrintable(program_->Error()));
    QCOMPARE(program_->ReadVerdict(), Verdict::Right);
    qInfo("captions: all thirteen changed to letter names and came back to the Latin ones; the verdict stayed green");
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
}

void ExerciseEndToEndTest::quitterEndsTheProgramWithExitCodeZero()
{
    QVERIFY(program_);
    QVERIFY2(program_->Quit(QuitBoundMs), qPrintable(program_->Error()));
    QCOMPARE(program_->ExitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->ExitCode(), 0);
    qInfo("\"Menu\" → \"Quitter\": the program ended with exit code %d", program_->ExitCode());
}

QTEST_MAIN(ExerciseEndToEndTest)
#include "exercise_e2e_test.moc"
