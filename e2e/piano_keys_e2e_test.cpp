// The keyboard as a piano on the built program: real key presses of the X server (XTest,
// through xdotool, by keycode: the key's place) with the US layout and then the French one
// set by setxkbmap, as a user's desktop sets it. On both, the same places must answer the
// same notes: each note is heard on the session's sink and its verdict painted on the screen.
#include "e2e/program_under_test.h"
#include "testing/keyboard_places.h"
#include "testing/processes.h"

#include <QtTest>

#include <memory>

using namespace brelsamo;
using namespace brelsamo::e2e;
using brelsamo::testing::KeycodeOfQwertyLetter;
using brelsamo::testing::QwertyLetterOfNote;

namespace {

constexpr int VerdictBoundMs = 3000;   // catches a blocked window, not a speed goal
constexpr int SetLayoutTimeoutMs = 10000;
constexpr int QuitBoundMs = 10000;

}  // namespace

class PianoKeysEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theSamePlacesAnswerTheSameNotesOnEveryLayout_data();
    void theSamePlacesAnswerTheSameNotesOnEveryLayout();
    void cleanupTestCase();

private:
    // Presses and releases the key that QWERTY labels with this letter, by its place: xdotool
    // takes a number as a keycode.
    bool Press(char qwertyLetter) { return program_->PressKey(QString::number(KeycodeOfQwertyLetter(qwertyLetter))); }
    // Presses a note's key; the verdict must turn to `expected` and the note be heard.
    void ExpectAnswer(NoteIndex note, Verdict expected);

    PrivateHome home_;
    SinkListener listener_;
    std::unique_ptr<ProgramUnderTest> program_;
};

void PianoKeysEndToEndTest::initTestCase()
{
    QVERIFY(home_.IsValid());
    QVERIFY2(listener_.Start(), qPrintable(listener_.Error()));
    program_ = std::make_unique<ProgramUnderTest>(ProgramUnderTest::ProgramFolder(), home_.Environment());
    QVERIFY2(program_->Start(), qPrintable(program_->Error()));
}

void PianoKeysEndToEndTest::ExpectAnswer(NoteIndex note, Verdict expected)
{
    const std::size_t mark = listener_.Position();
    QVERIFY2(Press(QwertyLetterOfNote(note)), qPrintable(program_->Error()));
    QVERIFY2(program_->AwaitVerdict(expected, VerdictBoundMs),
             qPrintable(QString("the key of %1: %2").arg(NoteName(note), program_->Error())));
    const Heard heard = program_->Listen(listener_, mark);
    QVERIFY2(heard.IsNote(note),
             qPrintable(QString("the key of %1 (QWERTY %2) played %3")
                            .arg(NoteName(note), QChar::fromLatin1(QwertyLetterOfNote(note)), heard.Describe())));
}

void PianoKeysEndToEndTest::theSamePlacesAnswerTheSameNotesOnEveryLayout_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("us (QWERTY)") << "us";
    QTest::newRow("fr (AZERTY)") << "fr";
}

// "Nouvelle note", "Ecouter" (which tells the drawn note), then every other note's key, each
// a wrong answer painted red, and last the drawn note's, painted green.
void PianoKeysEndToEndTest::theSamePlacesAnswerTheSameNotesOnEveryLayout()
{
    QFETCH(QString, layout);
    QVERIFY(program_);
    QString error;
    QVERIFY2(testing::RunTool("setxkbmap", {layout}, SetLayoutTimeoutMs, &error), qPrintable(error));
    const auto query = testing::RunTool("setxkbmap", {"-query"}, SetLayoutTimeoutMs, &error);
    QVERIFY2(query, qPrintable(error));
    QVERIFY2(QRegularExpression("^layout:\\s+" + layout + "$", QRegularExpression::MultilineOption).match(*query).hasMatch(),
             qPrintable("the X server's layout is not " + layout + ": " + *query));

    QVERIFY2(Press(testing::NewNoteQwertyLetter), qPrintable(program_->Error()));
    QVERIFY2(program_->AwaitVerdict(Verdict::None, VerdictBoundMs), qPrintable(program_->Error()));
    const std::size_t mark = listener_.Position();
    QVERIFY2(Press(testing::ListenQwertyLetter), qPrintable(program_->Error()));
    const Heard drawn = program_->Listen(listener_, mark);
    QVERIFY2(drawn.IsNote(drawn.note), qPrintable("the key of \"Ecouter\" played " + drawn.Describe()));
    qInfo("%s: \"Ecouter\" played %s", qPrintable(layout), qPrintable(NoteName(drawn.note)));

    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        if (note == drawn.note)
            continue;
        ExpectAnswer(note, Verdict::Wrong);
        if (QTest::currentTestFailed())
            return;
    }
    ExpectAnswer(drawn.note, Verdict::Right);
    QVERIFY2(program_->IsHealthy(), qPrintable(program_->Error()));
}

void PianoKeysEndToEndTest::cleanupTestCase()
{
    QString error;
    if (!testing::RunTool("setxkbmap", {"us"}, SetLayoutTimeoutMs, &error))
        qWarning("setxkbmap us: %s", qPrintable(error));
    if (program_)
        QVERIFY2(program_->Quit(QuitBoundMs), qPrintable(program_->Error()));
}

QTEST_MAIN(PianoKeysEndToEndTest)
#include "piano_keys_e2e_test.moc"
