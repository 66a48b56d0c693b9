// The keyboard as a piano, and a MIDI keyboard's notes: key events carrying the keys' native scan codes (XKB keycodes,
// as the X11 and Wayland platforms give them) sent where a real key goes, to the control
// that has the focus, from every screen state. Each key must do what a click on its button
// does, or nothing where the button is greyed, where a modifier is held, or for a held key's
// repeats.
#include "exercise/exercise_state.h"
#include "testing/keyboard_places.h"
#include "testing/screen_states.h"
#include "testing/window_fixture.h"
#include "ui/main_window.h"
#include "ui/piano_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <vector>

using namespace brelsamo;
using namespace brelsamo::testing;

Q_DECLARE_METATYPE(brelsamo::Notation)
Q_DECLARE_METATYPE(brelsamo::PianoKey)

namespace {

// A key at its place, with the letter QWERTY types there.
constexpr PianoKey Key(char qwertyLetter) { return {KeycodeOfQwertyLetter(qwertyLetter), qwertyLetter}; }
constexpr PianoKey NoteKey(NoteIndex note) { return Key(QwertyLetterOfNote(note)); }
constexpr PianoKey EcouterKey = Key(ListenQwertyLetter);
constexpr PianoKey NouvelleNoteKey = Key(NewNoteQwertyLetter);

// Keys on the piano's rows that answer nothing: over the two places where a piano has no
// black key (QWERTY W and Y), beside the octave (Q, L), and between "Ecouter" and
// "Nouvelle note" (B).
constexpr PianoKey KeysOutsideThePiano[] = {Key('W'), Key('Y'), Key('Q'), Key('L'), Key('B')};
// How many repeats a held key sends in the test: any number above one shows a stream.
constexpr int HeldKeyRepeats = 5;

}  // namespace

class PianoKeysTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ShownWindow> shown_;
    TForm1* window_ = nullptr;

    QPushButton* NoteButton(NoteIndex note) { return window_->NoteButton(note); }

    NoteIndex CurrentNote() const { return shown_->Exercise.CurrentNote(); }
    NoteIndex RightAnswer() const { return shown_->RightAnswer(); }
    NoteIndex WrongAnswer() const { return shown_->WrongAnswer(); }

    // A key as the platform delivers it: its place, and the QWERTY key and letter it types.
    void SendKey(QEvent::Type type, const PianoKey& key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                 bool autoRepeat = false)
    {
        const QString text(QChar::fromLatin1(key.qwertyLetter).toLower());
        QKeyEvent event(type, Qt::Key_A + (key.qwertyLetter - 'A'), modifiers, key.keycode, 0, 0,
                        modifiers == Qt::NoModifier ? text : QString(), autoRepeat);
        QWidget* focused = QApplication::focusWidget();
        QApplication::sendEvent(focused != nullptr ? focused : window_, &event);
    }
    void Press(const PianoKey& key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        SendKey(QEvent::KeyPress, key, modifiers);
        SendKey(QEvent::KeyRelease, key, modifiers);
    }

    // The button a user event is made with, and its key.
    QPushButton* ButtonOf(UserEvent event)
    {
        switch (event) {
        case UserEvent::NouvelleNote: return window_->Button_nouvellenote;
        case UserEvent::Ecouter: return window_->Button_question;
        case UserEvent::RightAnswer: return NoteButton(RightAnswer());
        default: return NoteButton(WrongAnswer());
        }
    }
    PianoKey KeyOf(UserEvent event)
    {
        switch (event) {
        case UserEvent::NouvelleNote: return NouvelleNoteKey;
        case UserEvent::Ecouter: return EcouterKey;
        case UserEvent::RightAnswer: return NoteKey(RightAnswer());
        default: return NoteKey(WrongAnswer());
        }
    }

    // Takes the fresh window to the state with clicks, and gives the focus to "Nouvelle
    // note", which every state has enabled.
    void Reach(ScreenState screen)
    {
        if (screen >= ScreenState::S1)
            QTest::mouseClick(window_->Button_nouvellenote, Qt::LeftButton);
        if (screen >= ScreenState::S2)
            QTest::mouseClick(window_->Button_question, Qt::LeftButton);
        if (screen == ScreenState::S3 || screen == ScreenState::S4)
            QTest::mouseClick(NoteButton(screen == ScreenState::S3 ? RightAnswer() : WrongAnswer()), Qt::LeftButton);
        window_->Button_nouvellenote->setFocus(Qt::OtherFocusReason);
        CheckControls(screen);
        shown_->Player.Requested.clear();
    }

    void CheckControls(ScreenState screen)
    {
        const QStringList wrong = ControlsMismatch(*window_, screen);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("not %1: %2").arg(Name(screen), wrong.join("; "))));
    }

    // Nothing happened: the same state, nothing played, the same note asked, the focus kept.
    void CheckNothingHappened(ScreenState screen, NoteIndex asked, QWidget* focused)
    {
        CheckControls(screen);
        QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{});
        QCOMPARE(CurrentNote(), asked);
        QCOMPARE(QApplication::focusWidget(), focused);
    }

private slots:
    void init()
    {
        shown_ = std::make_unique<ShownWindow>(nullptr, ClockTickingAtEachDraw());
        window_ = &shown_->Window;
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
    }

    void cleanup() { shown_.reset(); }

    void eachKeyAnswersItsNote_data()
    {
        QTest::addColumn<NoteIndex>("note");
        QTest::addColumn<Notation>("notation");
        for (const Notation notation : {Notation::Latin, Notation::AngloSaxon}) {
            for (NoteIndex note = FirstNote; note <= LastNote; ++note)
                QTest::addRow("%s, %s", DecodeForDisplay(Caption(*FindNote(note), notation)).c_str(),
                              notation == Notation::Latin ? "Latin names" : "letter names")
                    << note << notation;
        }
    }

    // Whatever the captions say, the key at the note's place answers it, as a click on its
    // button does: its note played, its verdict shown, the focus on it.
    void eachKeyAnswersItsNote()
    {
        QFETCH(NoteIndex, note);
        QFETCH(Notation, notation);
        Reach(ScreenState::S2);
        if (notation == Notation::AngloSaxon)
            window_->Notationanglosaxonne1->trigger();

        Press(NoteKey(note));
        QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{note});
        CheckControls(note == CurrentNote() ? ScreenState::S3 : ScreenState::S4);
        QCOMPARE(QApplication::focusWidget(), NoteButton(note));
    }

    void eachKeyDoesWhatAClickDoesFromEveryState_data()
    {
        AddStepRows(
            std::initializer_list{UserEvent::NouvelleNote, UserEvent::Ecouter, UserEvent::RightAnswer, UserEvent::WrongAnswer});
    }

    // The same steps as the clicks' (testing/screen_states.h); a greyed button's key does
    // nothing at all, and leaves the focus where it was.
    void eachKeyDoesWhatAClickDoesFromEveryState()
    {
        QFETCH(ScreenState, from);
        QFETCH(UserEvent, event);
        QFETCH(ScreenState, to);
        QFETCH(Played, played);
        Reach(from);
        if (QTest::currentTestFailed())
            return;
        const NoteIndex asked = CurrentNote();
        QPushButton* button = ButtonOf(event);
        const NoteIndex pressedNote = event == UserEvent::RightAnswer ? RightAnswer() : WrongAnswer();
        const bool enabled = button->isEnabled();

        Press(KeyOf(event));
        CheckControls(to);
        std::vector<NoteIndex> expected;
        if (played == Played::CurrentNote)
            expected = {asked};
        else if (played == Played::ClickedNote)
            expected = {pressedNote};
        QCOMPARE(shown_->Player.Requested, expected);
        if (event == UserEvent::NouvelleNote)
            QVERIFY(CurrentNote() != asked && CurrentNote() != NoNote);
        else
            QCOMPARE(CurrentNote(), asked);
        QCOMPARE(QApplication::focusWidget(), enabled ? button : window_->Button_nouvellenote);
    }

    void keysThatAnswerNothing_data()
    {
        QTest::addColumn<PianoKey>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        for (const PianoKey& key : KeysOutsideThePiano)
            QTest::addRow("%c, no piano key", key.qwertyLetter) << key << Qt::KeyboardModifiers();
        const struct {
            const char* name;
            Qt::KeyboardModifiers modifiers;
        } held[] = {{"Ctrl", Qt::ControlModifier},
                    {"Alt", Qt::AltModifier},
                    {"Meta", Qt::MetaModifier},
                    {"Ctrl+Shift", Qt::ControlModifier | Qt::ShiftModifier}};
        for (const auto& [name, modifiers] : held) {
            for (const PianoKey& key : {NoteKey(FirstNote), NoteKey(LastNote), EcouterKey, NouvelleNoteKey})
                QTest::addRow("%s+%c", name, key.qwertyLetter) << key << modifiers;
        }
    }

    // With every button usable, a key outside the piano, or a piano key with a modifier,
    // changes nothing.
    void keysThatAnswerNothing()
    {
        QFETCH(PianoKey, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        Reach(ScreenState::S4);
        const NoteIndex asked = CurrentNote();
        Press(key, modifiers);
        CheckNothingHappened(ScreenState::S4, asked, window_->Button_nouvellenote);
    }

    // Shift changes no key's place: the key still answers.
    void shiftDoesNotMatter()
    {
        Reach(ScreenState::S2);
        Press(NoteKey(FirstNote), Qt::ShiftModifier);
        QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{FirstNote});
    }

    void aHeldKeyAnswersOnce_data()
    {
        QTest::addColumn<UserEvent>("event");
        QTest::newRow("note key") << UserEvent::WrongAnswer;
        QTest::newRow("Ecouter key") << UserEvent::Ecouter;
        QTest::newRow("Nouvelle note key") << UserEvent::NouvelleNote;
    }

    // The platform repeats a held key as presses marked as repeats: only the first acts.
    void aHeldKeyAnswersOnce()
    {
        QFETCH(UserEvent, event);
        Reach(ScreenState::S2);
        const NoteIndex asked = CurrentNote();
        const NoteIndex wrong = WrongAnswer();
        const PianoKey key = KeyOf(event);

        SendKey(QEvent::KeyPress, key);
        const NoteIndex drawn = CurrentNote();
        for (int repeat = 0; repeat < HeldKeyRepeats; ++repeat) {
            SendKey(QEvent::KeyRelease, key, Qt::NoModifier, true);
            SendKey(QEvent::KeyPress, key, Qt::NoModifier, true);
        }
        SendKey(QEvent::KeyRelease, key);

        switch (event) {
        case UserEvent::WrongAnswer: QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{wrong}); break;
        case UserEvent::Ecouter: QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{asked}); break;
        default:
            // One draw: a second one would have drawn another note.
            QVERIFY(drawn != asked);
            QCOMPARE(CurrentNote(), drawn);
            QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{});
            break;
        }
    }

    void aNotePlayedOnAMidiKeyboardDoesWhatItsKeyDoes_data()
    {
        QTest::addColumn<ScreenState>("from");
        QTest::addColumn<bool>("right");
        for (const ScreenState from : {ScreenState::S0, ScreenState::S1, ScreenState::S2, ScreenState::S3, ScreenState::S4})
            for (const bool right : {true, false})
                QTest::addRow("%s, %s note", qPrintable(Name(from)), right ? "right" : "wrong") << from << right;
    }

    // A MIDI keyboard's note answers as its key does; while the note buttons are greyed it
    // does nothing at all.
    void aNotePlayedOnAMidiKeyboardDoesWhatItsKeyDoes()
    {
        QFETCH(ScreenState, from);
        QFETCH(bool, right);
        Reach(from);
        if (QTest::currentTestFailed())
            return;
        const NoteIndex asked = CurrentNote();
        const NoteIndex played = right ? RightAnswer() : WrongAnswer();
        const bool greyed = !NoteButton(played)->isEnabled();

        window_->NotePlayedOnKeyboard(played);
        if (greyed) {
            CheckNothingHappened(from, asked, window_->Button_nouvellenote);
            return;
        }
        QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{played});
        CheckControls(right ? ScreenState::S3 : ScreenState::S4);
        QCOMPARE(CurrentNote(), asked);
        QCOMPARE(QApplication::focusWidget(), NoteButton(played));
    }

    // With a menu open the player is at the computer's keys: a MIDI note answers nothing, and
    // once the menu is closed it answers again.
    void aMidiNoteWithAMenuOpenAnswersNothing()
    {
        Reach(ScreenState::S2);
        const NoteIndex asked = CurrentNote();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QWidget* menu = QApplication::activePopupWidget();
        QVERIFY(menu != nullptr);
        window_->NotePlayedOnKeyboard(FirstNote);
        QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{});
        QCOMPARE(CurrentNote(), asked);

        menu->close();
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        window_->NotePlayedOnKeyboard(FirstNote);
        QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{FirstNote});
    }

    // F10 hands the keys to the menu bar: a piano key there answers nothing, and once the
    // menu bar is left (Escape) the keys answer again.
    void theMenuBarKeepsItsKeys()
    {
        Reach(ScreenState::S2);
        const NoteIndex asked = CurrentNote();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
        QWidget* menuBar = QApplication::focusWidget();
        QVERIFY(qobject_cast<QMenuBar*>(menuBar) != nullptr);
        Press(NoteKey(FirstNote));
        CheckNothingHappened(ScreenState::S2, asked, menuBar);

        QTest::keyClick(menuBar, Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), window_->Button_nouvellenote);
        Press(NoteKey(FirstNote));
        QCOMPARE(shown_->Player.Requested, std::vector<NoteIndex>{FirstNote});
    }
};

QTEST_MAIN(PianoKeysTests)
#include "piano_keys_tests.moc"
