// The exercise as a user who cannot see the screen does it: Orca, the real screen reader,
// runs in the session (testing/desktop_session.sh --orca); the program, its menus included,
// is driven by keys alone through xdotool, and what Orca said is read from its log. The drawn note is learnt
// only from the verdicts Orca speaks. Run under desktop_session.sh --x --pulse --orca.
#include "e2e/program_under_test.h"
#include "e2e/screen_reader_log.h"
#include "testing/keyboard_places.h"
#include "testing/processes.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace brelsamo;
using namespace brelsamo::e2e;

namespace {

// Waits for a phrase: they catch a screen reader that never speaks, not a speed goal.
constexpr int PhraseTimeoutMs = 20000;
constexpr int QuitTimeoutMs = 10000;
constexpr int SetLayoutTimeoutMs = 10000;
// Flat review moves by words; more presses than a line has words means the word is missing.
constexpr int MostWordsOnALine = 16;
// Orca takes a second press of one of its keys within 500 ms as a double press, which means
// something else (or nothing): repeated presses are kept further apart than that.
constexpr int DoublePressMs = 500;
constexpr int RepeatedPressGapMs = DoublePressMs + 200;
// Before using the menu, the screen reader is let finish what it says: a menu opened while
// it still works through the last change was, now and then, not spoken at all.
constexpr int QuietBeforeMenuMs = 1000;

// The word Orca says for a push button's role: "push button" up to Orca 43, "button" from
// Orca 48 on. The test learns which one this Orca says from its first phrase, and then
// expects that one throughout.
const QStringList PushButtonRoles = {QStringLiteral(" push button"), QStringLiteral(" button")};
const QString Grayed = QStringLiteral(" grayed");
// A verdict is said as a notification: "notification Bonne réponse" in one phrase (Orca 43),
// or "notification" and then "Bonne réponse" (Orca 48).
const QString Notification = QStringLiteral("notification");
const QString RightVerdict = QStringLiteral("Bonne réponse");
const QString WrongVerdict = QStringLiteral("Mauvaise réponse");

// The enabled buttons in the order Tab visits them, as Orca names them, in each notation.
struct TabStop {
    const char* latin;
    const char* letter;
    bool isNote;
};
constexpr TabStop TabRing[] = {
    {"mi3", "E3", true},
    {"fa3", "F3", true},
    {"fa dièse 3", "F dièse 3", true},
    {"Ecouter", "Ecouter", false},
    {"sol3", "G3", true},
    {"sol dièse 3", "G dièse 3", true},
    {"la3", "A3", true},
    {"la dièse 3", "A dièse 3", true},
    {"si3", "B3", true},
    {"do4", "C4", true},
    {"do dièse 4", "C dièse 4", true},
    {"ré4", "D4", true},
    {"ré dièse 4", "D dièse 4", true},
    {"mi4", "E4", true},
    {"Nouvelle note", "Nouvelle note", false},
};
constexpr int TabRingSize = int(std::size(TabRing));
static_assert(std::ranges::count(TabRing, true, &TabStop::isNote) == NoteCount, "a stop for every note");
constexpr int EcouterStop = 3;
constexpr int FirstStopAfterEcouter = 4;

// The menu titles, left to right, and their items, top to bottom, as Orca names them.
struct MenuNames {
    const char* title;
    std::vector<const char*> items;
};
const MenuNames Menus[] = {
    {"Menu", {"Quitter"}},
    {"Option", {"Notation latine", "Notation anglo-saxonne"}},
};

// The two keys that enter the menu bar: F10, and a lone Alt (the left Alt key, pressed and
// released with nothing else).
const QString F10 = QStringLiteral("F10");
const QString LoneAlt = QStringLiteral("Alt_L");

// The key Orca names after an enabled button, on the US layout the session starts with.
QString QwertyKey(int stop)
{
    if (!TabRing[stop].isNote)
        return QString(stop == EcouterStop ? testing::ListenQwertyLetter : testing::NewNoteQwertyLetter);
    NoteIndex note = NoNote;
    for (int i = 0; i <= stop; ++i)
        note += TabRing[i].isNote ? 1 : 0;
    return QString(testing::QwertyLetterOfNote(note));
}

QString Latin(int stop) { return QString::fromUtf8(TabRing[stop].latin); }
QString Letter(int stop) { return QString::fromUtf8(TabRing[stop].letter); }
int NextStop(int stop) { return (stop + 1) % TabRingSize; }
std::function<bool(const QString&)> Exactly(const QString& phrase)
{
    return [phrase](const QString& spoken) { return spoken == phrase; };
}

bool IsVerdict(const QString& words) { return words == RightVerdict || words == WrongVerdict; }

}  // namespace

class ScreenReaderEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void opensSpeakingTheFocusedButton();
    void unusableControlsAreSaidGrayed();
    void keyboardAloneDoesTheExerciseAndHearsBothVerdicts();
    void aPianoKeyAnswersAndOrcaNamesItInTheLayoutsLetter();
    void aNotationSwitchWithKeysSpeaksEachMenuItemAndTheNewName();
    void quitterChosenWithKeysEndsTheProgramWithExitCodeZero();
    void cleanupTestCase();

private:
    // Presses a key and waits for a phrase that `wanted` accepts after it; the phrase.
    // `pressedAt`, when given, is where the phrases after the press begin.
    std::optional<QString> PressAndAwait(const QString& key, const std::function<bool(const QString&)>& wanted,
                                         int* pressedAt = nullptr);
    // Presses a key and waits for a phrase that holds `words`.
    bool PressAndHearMention(const QString& key, const QString& words);
    // Holds a key or chord down until Orca says a phrase that `wanted` accepts, then lets it
    // go; the phrase.
    std::optional<QString> HoldAndAwait(const QString& key, const std::function<bool(const QString&)>& wanted);
    // Waits, where the same key was pressed just before, until a new press cannot count as
    // a double press.
    void KeepApartFromLastPress(const QString& key);
    bool ChooseWithKeys(const QString& entryKey, MenuTitle title, int item);
    // Waits, from the phrase `from` on, for Orca to name a button that took the focus: its
    // name and role, then its key, in one phrase (Orca 43) or as the next phrase (Orca 48).
    bool AwaitFocused(int from, int stop, const QString& key) const;
    bool AwaitFocused(int from, int stop) const { return AwaitFocused(from, stop, QwertyKey(stop)); }
    // From the focus on "Nouvelle note": draws a note and listens to it, with keys alone.
    void AskNoteWithKeys();
    // Waits, from the phrase `from` on, for a verdict said as a notification; its words.
    std::optional<QString> AwaitVerdict(int from) const;
    // Presses a key and waits for Orca to name the button at the stop as focused.
    bool PressAndHearFocused(const QString& key, int stop);
    // Moves flat review along the current line until the word is under review.
    bool ReviewWord(const QString& word);

    PrivateHome home_;
    ScreenReaderLog orca_;
    std::unique_ptr<ProgramUnderTest> program_;
    int programStarted_ = 0;   // the first phrase after the program was started
    int focusedStop_ = -1;     // where the keyboard focus is, in TabRing
    QString pushButton_;       // the role word this Orca says, one of PushButtonRoles
    bool keyApart_ = false;    // whether this Orca says a button's key as a phrase of its own
    bool noteAsked_ = false;   // whether a note was drawn and heard, so the note buttons answer
    QString lastKey_;
    QElapsedTimer sinceLastKey_;
};

std::optional<QString> ScreenReaderEndToEndTest::PressAndAwait(const QString& key,
                                                                const std::function<bool(const QString&)>& wanted,
                                                                int* pressedAt)
{
    KeepApartFromLastPress(key);
    const int mark = orca_.Mark();
    if (pressedAt != nullptr)
        *pressedAt = mark;
    if (!program_->PressKey(key))
        return std::nullopt;
    return orca_.AwaitPhrase(mark, wanted, PhraseTimeoutMs);
}

void ScreenReaderEndToEndTest::KeepApartFromLastPress(const QString& key)
{
    if (key == lastKey_ && sinceLastKey_.isValid() && sinceLastKey_.elapsed() < RepeatedPressGapMs)
        QThread::msleep(RepeatedPressGapMs - sinceLastKey_.elapsed());
    lastKey_ = key;
    sinceLastKey_.start();
}

// A key that xdotool lets go at once may have its release taken in before its press has
// been dealt with, where a user's finger stays on the key for a moment:
// - Orca 51 runs a command after the key events that came meanwhile, and a flat review
//   command goes on from where the previous one left off only if no other key came between;
//   otherwise it starts over from the focused control.
// - Qt hands each key to the screen reader before the window sees it, and hands it on once
//   the screen reader has answered: a lone Alt released before that answer came enters the
//   menu bar and leaves it again (seen with Qt 6.4 and Orca 43 in the sanitizer build).
// So such a key stays down until Orca has spoken of it.
std::optional<QString> ScreenReaderEndToEndTest::HoldAndAwait(const QString& key,
                                                                 const std::function<bool(const QString&)>& wanted)
{
    KeepApartFromLastPress(key);
    const int mark = orca_.Mark();
    if (!program_->HoldKey(key))
        return std::nullopt;
    const auto spoken = orca_.AwaitPhrase(mark, wanted, PhraseTimeoutMs);
    const bool released = program_->ReleaseKey(key);
    if (!spoken)
        qWarning("while %s was held, Orca said: %s", qPrintable(key),
                 qPrintable(orca_.Phrases().mid(mark).join(" | ")));
    return released ? spoken : std::nullopt;
}

bool ScreenReaderEndToEndTest::AwaitFocused(int from, int stop, const QString& key) const
{
    const QString named = Latin(stop) + pushButton_;
    if (!keyApart_)
        return orca_.AwaitExactly(from, named + ' ' + key, PhraseTimeoutMs);
    int at = 0;
    return orca_.AwaitExactly(from, named, PhraseTimeoutMs, &at)
        && orca_.AwaitPhrase(at + 1, [](const QString&) { return true; }, PhraseTimeoutMs) == key;
}

std::optional<QString> ScreenReaderEndToEndTest::AwaitVerdict(int from) const
{
    const auto said = [](const QString& phrase) {
        return IsVerdict(phrase) || (phrase.startsWith(Notification + ' ') && IsVerdict(phrase.mid(Notification.size() + 1)));
    };
    for (int at = from;; ++at) {
        const auto phrase = orca_.AwaitPhrase(at, said, PhraseTimeoutMs, &at);
        if (!phrase)
            return std::nullopt;
        if (phrase->startsWith(Notification + ' '))
            return phrase->mid(Notification.size() + 1);
        if (at > 0 && orca_.Phrases().value(at - 1) == Notification)
            return *phrase;
    }
}

bool ScreenReaderEndToEndTest::PressAndHearFocused(const QString& key, int stop)
{
    int pressedAt = 0;
    if (PressAndAwait(key, [](const QString&) { return true; }, &pressedAt) && AwaitFocused(pressedAt, stop))
        return true;
    qWarning("after %s, Orca did not name %s with its key, but: %s", qPrintable(key), qPrintable(Latin(stop)),
             qPrintable(orca_.Phrases().mid(pressedAt).join(" | ")));
    return false;
}

bool ScreenReaderEndToEndTest::PressAndHearMention(const QString& key, const QString& words)
{
    if (PressAndAwait(key, [&words](const QString& spoken) { return spoken.contains(words); }))
        return true;
    qWarning("after %s, Orca never said \"%s\"", qPrintable(key), qPrintable(words));
    return false;
}

bool ScreenReaderEndToEndTest::ReviewWord(const QString& word)
{
    for (int press = 0; press < MostWordsOnALine; ++press) {
        // KP_Right (keypad 6): the next word; Orca speaks it.
        const auto spoken = HoldAndAwait("KP_Right", [](const QString& phrase) { return !phrase.isEmpty(); });
        if (!spoken)
            return false;
        if (*spoken == word)
            return true;
    }
    return false;
}

void ScreenReaderEndToEndTest::initTestCase()
{
    QVERIFY2(orca_.IsValid(), "BRELSAMO_ORCA_LOG is not set: run under testing/desktop_session.sh --orca");
    QVERIFY(home_.IsValid());
    programStarted_ = orca_.Mark();
    program_ = std::make_unique<ProgramUnderTest>(ProgramUnderTest::ProgramFolder(), home_.Environment());
    QVERIFY2(program_->Start(), qPrintable(program_->Error()));
    QVERIFY2(program_->Activate(), qPrintable(program_->Error()));
    // The window opens with the focus on "Nouvelle note", and Orca says so: every function
    // starts from there when run alone.
    const int last = TabRingSize - 1;
    const QString key = QwertyKey(last);
    const auto started = orca_.AwaitPhrase(
        programStarted_,
        [&](const QString& phrase) {
            return std::any_of(PushButtonRoles.begin(), PushButtonRoles.end(), [&](const QString& role) {
                return phrase == Latin(last) + role + ' ' + key || phrase == Latin(last) + role;
            });
        },
        PhraseTimeoutMs);
    QVERIFY2(started, qPrintable("Orca never named the focused \"Nouvelle note\", but: "
                                 + orca_.Phrases().mid(programStarted_).join(" | ")));
    keyApart_ = !started->endsWith(' ' + key);
    pushButton_ = started->mid(Latin(last).size());
    if (!keyApart_)
        pushButton_.chop(key.size() + 1);
    focusedStop_ = last;
}

void ScreenReaderEndToEndTest::opensSpeakingTheFocusedButton()
{
    QVERIFY(program_);
    QVERIFY2(AwaitFocused(programStarted_, TabRingSize - 1),
             qPrintable("Orca did not name the focused button with its key, but: "
                        + orca_.Phrases().mid(programStarted_).join(" | ")));
    qInfo("Orca names the focused button as \"%s\"%s \"%s\"", qPrintable(Latin(TabRingSize - 1) + pushButton_),
          keyApart_ ? ", then" : " with", qPrintable(QwertyKey(TabRingSize - 1)));
}

// Disabled controls take no focus, so they are met in flat review (the keypad): its "current
// object" command (Orca key + keypad 5) names the control under review with its state.
void ScreenReaderEndToEndTest::unusableControlsAreSaidGrayed()
{
    QVERIFY(program_ && focusedStop_ >= 0);
    // KP_Up (keypad 8): the line under review, at first the focused one.
    QVERIFY(HoldAndAwait("KP_Up", [](const QString& phrase) { return phrase.contains("Ecouter"); }));
    QVERIFY2(ReviewWord("Ecouter"), "flat review never reached \"Ecouter\"");
    QVERIFY(HoldAndAwait("Insert+KP_Begin", Exactly("Ecouter" + pushButton_ + Grayed)));
    // KP_Prior (keypad 9): the next line, the note buttons.
    QVERIFY(HoldAndAwait("KP_Prior", [](const QString& phrase) { return phrase.startsWith("mi3"); }));
    // Flat review reads the buttons' accessible names: "fa#3" is the words "fa dièse 3".
    QVERIFY2(ReviewWord("dièse"), "flat review never reached \"fa dièse 3\"");
    QVERIFY(HoldAndAwait("Insert+KP_Begin", Exactly("fa dièse 3" + pushButton_ + Grayed)));
}

void ScreenReaderEndToEndTest::AskNoteWithKeys()
{
    QVERIFY(program_ && focusedStop_ == TabRingSize - 1);
    // "Nouvelle note", then Tab to "Ecouter", usable now, and listen.
    QVERIFY(program_->PressKey("space"));
    QVERIFY(PressAndHearFocused("Tab", EcouterStop));
    QVERIFY(program_->PressKey("space"));
    QVERIFY(PressAndHearFocused("Tab", FirstStopAfterEcouter));
    focusedStop_ = FirstStopAfterEcouter;
    noteAsked_ = true;
}

void ScreenReaderEndToEndTest::keyboardAloneDoesTheExerciseAndHearsBothVerdicts()
{
    AskNoteWithKeys();
    if (QTest::currentTestFailed())
        return;

    // Answer with each note in turn until both verdicts were spoken: the drawn note is one
    // of the note buttons', so a full turn of the ring meets it.
    bool heardRight = false, heardWrong = false;
    for (int tries = 0; tries < TabRingSize && !(heardRight && heardWrong); ++tries) {
        if (TabRing[focusedStop_].isNote) {
            int pressedAt = 0;
            QVERIFY(PressAndAwait("space", [](const QString&) { return true; }, &pressedAt));
            const auto verdict = AwaitVerdict(pressedAt);
            QVERIFY2(verdict, qPrintable("no verdict was spoken after answering " + Latin(focusedStop_)));
            qInfo("%s: Orca said \"%s\"", TabRing[focusedStop_].latin, qPrintable(*verdict));
            heardRight = heardRight || *verdict == RightVerdict;
            heardWrong = heardWrong || *verdict == WrongVerdict;
        }
        // The focus stayed on the answered button: Tab goes on to the next one.
        const int next = NextStop(focusedStop_);
        QVERIFY2(PressAndHearFocused("Tab", next),
                 qPrintable("Tab from " + Latin(focusedStop_) + " did not reach " + Latin(next)));
        focusedStop_ = next;
    }
    QVERIFY2(heardRight, "Orca never said \"Bonne réponse\"");
    QVERIFY2(heardWrong, "Orca never said \"Mauvaise réponse\"");
}

// The key at mi3's place types Q on the French layout: pressed there, it answers, the focus
// goes to mi3 as a click would take it, and Orca names the button with that letter.
void ScreenReaderEndToEndTest::aPianoKeyAnswersAndOrcaNamesItInTheLayoutsLetter()
{
    QVERIFY(program_ && focusedStop_ >= 0);
    if (!noteAsked_)
        AskNoteWithKeys();
    if (QTest::currentTestFailed())
        return;
    // mi3 must not have the focus already, or nothing new would be said of it.
    if (focusedStop_ == 0) {
        QVERIFY(PressAndHearFocused("Tab", NextStop(0)));
        focusedStop_ = NextStop(0);
    }
    QString error;
    QVERIFY2(testing::RunTool("setxkbmap", {"fr"}, SetLayoutTimeoutMs, &error), qPrintable(error));
    const int mark = orca_.Mark();
    const auto mi3Place = testing::KeycodeOfQwertyLetter(testing::QwertyLetterOfNote(FirstNote));
    QVERIFY2(program_->PressKey(QString::number(mi3Place)), qPrintable(program_->Error()));
    const QString named = Latin(0) + pushButton_ + ", Q";
    QVERIFY2(AwaitFocused(mark, 0, "Q"),
             qPrintable("Orca did not name mi3 with the key Q, but: " + orca_.Phrases().mid(mark).join(" | ")));
    focusedStop_ = 0;
    const auto verdict = AwaitVerdict(mark);
    QVERIFY2(verdict, "no verdict was spoken after the key of mi3");
    qInfo("the key at mi3's place on AZERTY: Orca said \"%s\", then \"%s\"", qPrintable(named), qPrintable(*verdict));
    QVERIFY2(testing::RunTool("setxkbmap", {"us"}, SetLayoutTimeoutMs, &error), qPrintable(error));
}

// Reaches a menu item with the keys alone, hearing Orca speak each menu title and each item
// on the way, and chooses it with Return. The entry key (F10 or a lone Alt) highlights
// "Menu"; Right moves to "Option"; Down opens the list on its first item and moves on within it.
bool ScreenReaderEndToEndTest::ChooseWithKeys(const QString& entryKey, MenuTitle title, int item)
{
    orca_.AwaitQuiet(QuietBeforeMenuMs, PhraseTimeoutMs);
    const auto& menu = Menus[static_cast<int>(title)];
    const auto saysMenu = [](const QString& phrase) { return phrase.contains(Menus[0].title); };
    if (entryKey == LoneAlt) {
        // Held until Orca has said the key's name, then the menu's.
        const int mark = orca_.Mark();
        if (!HoldAndAwait(LoneAlt, [](const QString&) { return true; })
            || !orca_.AwaitPhrase(mark, saysMenu, PhraseTimeoutMs)) {
            qWarning("after a lone Alt, Orca never said \"%s\", but: %s", Menus[0].title,
                     qPrintable(orca_.Phrases().mid(mark).join(" | ")));
            return false;
        }
    } else if (!PressAndHearMention(entryKey, Menus[0].title)) {
        return false;
    }
    for (int move = 0; move < static_cast<int>(title); ++move)
        if (!PressAndHearMention("Right", Menus[move + 1].title))
            return false;
    for (int reached = 0; reached <= item; ++reached)
        if (!PressAndHearMention("Down", menu.items[reached]))
            return false;
    return program_->PressKey("Return");
}

void ScreenReaderEndToEndTest::aNotationSwitchWithKeysSpeaksEachMenuItemAndTheNewName()
{
    QVERIFY(program_ && focusedStop_ >= 0);
    // The Tab ring below holds the note buttons: usable once a note is asked.
    if (!noteAsked_)
        AskNoteWithKeys();
    if (QTest::currentTestFailed())
        return;
    // Tab to a button whose name has a sharp.
    while (!Latin(focusedStop_).contains(QStringLiteral("dièse"))) {
        const int next = NextStop(focusedStop_);
        QVERIFY(PressAndHearFocused("Tab", next));
        focusedStop_ = next;
    }
    const auto saysName = [this](const QString& name) {
        return [name, role = pushButton_](const QString& phrase) { return phrase == name || phrase.startsWith(name + role); };
    };
    // To the letter names by F10, back to the Latin ones by a lone Alt.
    int mark = orca_.Mark();
    QVERIFY(ChooseWithKeys(F10, MenuTitle::Option, LetterNotationItem));
    QVERIFY2(orca_.AwaitPhrase(mark, saysName(Letter(focusedStop_)), PhraseTimeoutMs),
             qPrintable("Orca did not say " + Letter(focusedStop_) + ", but: " + orca_.Phrases().mid(mark).join(" | ")));
    mark = orca_.Mark();
    QVERIFY(ChooseWithKeys(LoneAlt, MenuTitle::Option, LatinNotationItem));
    QVERIFY2(orca_.AwaitPhrase(mark, saysName(Latin(focusedStop_)), PhraseTimeoutMs),
             qPrintable("Orca did not say " + Latin(focusedStop_) + ", but: " + orca_.Phrases().mid(mark).join(" | ")));
    // The menu gave the focus back where it was.
    const int next = NextStop(focusedStop_);
    QVERIFY(PressAndHearFocused("Tab", next));
    focusedStop_ = next;
}

void ScreenReaderEndToEndTest::quitterChosenWithKeysEndsTheProgramWithExitCodeZero()
{
    QVERIFY(program_);
    QVERIFY(ChooseWithKeys(F10, MenuTitle::Menu, QuitItem));
    QVERIFY2(program_->AwaitExit(QuitTimeoutMs), qPrintable(program_->Error()));
    QCOMPARE(program_->ExitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->ExitCode(), 0);
}

// Everything Orca said while the program ran, for the record.
void ScreenReaderEndToEndTest::cleanupTestCase()
{
    const QStringList phrases = orca_.Phrases();
    qInfo("Orca said, from the program's start (%s):", qPrintable(orca_.Path()));
    for (int i = programStarted_; i < phrases.size(); ++i)
        qInfo("  '%s'", qPrintable(phrases[i]));
}

QTEST_MAIN(ScreenReaderEndToEndTest)
#include "screen_reader_e2e_test.moc"
