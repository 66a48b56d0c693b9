// The exercise driven through the window: every event from every screen state, clicked on
// the real buttons and menu items, with what playback was asked to play. The requests go
// on to the real SDL player (SDL_AUDIODRIVER=disk, so nothing is heard).
#include "exercise/exercise_state.h"
#include "sound/note_playback.h"
#include "ui/main_window.h"
#include "ui/tests/window_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

using namespace brelsamo;

namespace {

enum class Screen { S0, S1, S2, S3, S4, Closed };

enum class Event { NouvelleNote, Ecouter, RightAnswer, WrongAnswer, NotationLatine, NotationAngloSaxonne, Quitter, CloseBox };

// What playback should have been asked for by the event.
enum class Played { Nothing, CurrentNote, ClickedNote };

struct Controls {
    bool nouvelleNote;
    bool ecouter;
    bool noteButtons;
    bool label4;
    bool label5;
};

// Enabled states and visible verdict of each screen state, S0 to S4.
constexpr Controls ControlsOf[] = {
    {true, false, false, false, false},
    {true, true, false, false, false},
    {true, true, true, false, false},
    {true, true, true, true, false},
    {true, true, true, false, true},
};

const char* Name(Screen screen)
{
    static const char* const names[] = {"S0", "S1", "S2", "S3", "S4", "closed"};
    return names[static_cast<int>(screen)];
}

const char* Name(Event event)
{
    static const char* const names[] = {"Nouvelle note", "Ecouter", "right note", "wrong note",
                                        "Notation latine", "Notation anglo-saxonne", "Quitter", "close box"};
    return names[static_cast<int>(event)];
}

// How long a closed window may take to end the event loop, and the loop's result if it
// does not: a bound that only catches a loop that never ends.
constexpr int LoopEndDeadlineMs = 5000;
constexpr int LoopStillRunning = 1;

// The note button that answers the current note, and one that does not.
NoteIndex RightAnswer()
{
    return Exercise.CurrentNote() == NoNote ? FirstNote : Exercise.CurrentNote();
}

NoteIndex WrongAnswer()
{
    return RightAnswer() % LastNote + 1;
}

}  // namespace

Q_DECLARE_METATYPE(Screen)
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(Played)

class ExerciseFlowTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<NotePlayback> sdlPlayer_;
    std::unique_ptr<ShownWindow> shown_;
    TForm1* window_ = nullptr;
    RecordingNotePlayer* player_ = nullptr;

    QPushButton* NoteButton(NoteIndex note)
    {
        return window_->findChild<QPushButton*>(QStringLiteral("Button%1").arg(note));
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Opens the menu from the menu bar and clicks the item, as a user does.
    void Choose(QMenu* menu, QAction* item)
    {
        QMenuBar* bar = window_->MainMenu1;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        QTRY_VERIFY(!menu->isVisible());
    }

    NoteIndex Answer(Event event) { return event == Event::RightAnswer ? RightAnswer() : WrongAnswer(); }

    void Perform(Event event)
    {
        switch (event) {
        case Event::NouvelleNote: Click(window_->Button_nouvellenote); break;
        case Event::Ecouter: Click(window_->Button_question); break;
        case Event::RightAnswer:
        case Event::WrongAnswer: Click(NoteButton(Answer(event))); break;
        case Event::NotationLatine: Choose(window_->Option1, window_->Notationlatine1); break;
        case Event::NotationAngloSaxonne: Choose(window_->Option1, window_->Notationanglosaxonne1); break;
        case Event::Quitter: Choose(window_->Menu1, window_->Quitter1); break;
        case Event::CloseBox: window_->windowHandle()->close(); break;
        }
    }

    // Takes a fresh window to the state through the clicks a user makes.
    void Reach(Screen screen)
    {
        if (screen >= Screen::S1)
            Perform(Event::NouvelleNote);
        if (screen >= Screen::S2)
            Perform(Event::Ecouter);
        if (screen == Screen::S3)
            Perform(Event::RightAnswer);
        if (screen == Screen::S4)
            Perform(Event::WrongAnswer);
        CheckControls(screen);
        player_->Requested.clear();
    }

    void CheckControls(Screen screen)
    {
        const Controls& expected = ControlsOf[static_cast<int>(screen)];
        QCOMPARE(window_->Button_nouvellenote->isEnabled(), expected.nouvelleNote);
        QCOMPARE(window_->Button_question->isEnabled(), expected.ecouter);
        for (NoteIndex note = FirstNote; note <= LastNote; ++note)
            QVERIFY2(NoteButton(note)->isEnabled() == expected.noteButtons, qPrintable(NoteButton(note)->objectName()));
        QCOMPARE(window_->Label4->isVisible(), expected.label4);
        QCOMPARE(window_->Label5->isVisible(), expected.label5);
    }

    void CheckCaptions(Notation notation)
    {
        for (NoteIndex note = FirstNote; note <= LastNote; ++note)
            QCOMPARE(NoteButton(note)->text(),
                     QString::fromStdString(DecodeForDisplay(Caption(*FindNote(note), notation))));
    }

private slots:
    void initTestCase()
    {
        // Every recording lies in the working directory: no alert is due.
        NotePlayback::Options options;
        options.outputs = SoundOutputs::SdlOnly;
        sdlPlayer_ = std::make_unique<NotePlayback>(options);
    }

    void cleanupTestCase() { sdlPlayer_.reset(); }

    void init()
    {
        shown_ = std::make_unique<ShownWindow>(sdlPlayer_.get());
        window_ = &shown_->Window;
        player_ = &shown_->Player;
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup() { shown_.reset(); }

    void everyEventFromEveryState_data()
    {
        QTest::addColumn<Screen>("from");
        QTest::addColumn<Event>("event");
        QTest::addColumn<Screen>("to");
        QTest::addColumn<Played>("played");

        auto row = [](Screen from, Event event, Screen to, Played played) {
            QTest::addRow("%s, %s", Name(from), Name(event)) << from << event << to << played;
        };
        using enum Screen;
        for (Screen from : {S0, S1, S2, S3, S4}) {
            row(from, Event::NouvelleNote, S1, Played::Nothing);
            // Disabled until the first "Nouvelle note"; never disabled again.
            if (from == S0)
                row(from, Event::Ecouter, S0, Played::Nothing);
            else
                row(from, Event::Ecouter, from == S1 ? S2 : from, Played::CurrentNote);
            // The note buttons are greyed until "Ecouter".
            if (from == S0 || from == S1) {
                row(from, Event::RightAnswer, from, Played::Nothing);
                row(from, Event::WrongAnswer, from, Played::Nothing);
            } else {
                row(from, Event::RightAnswer, S3, Played::ClickedNote);
                row(from, Event::WrongAnswer, S4, Played::ClickedNote);
            }
            row(from, Event::NotationLatine, from, Played::Nothing);
            row(from, Event::NotationAngloSaxonne, from, Played::Nothing);
            row(from, Event::Quitter, Closed, Played::Nothing);
            row(from, Event::CloseBox, Closed, Played::Nothing);
        }
    }

    void everyEventFromEveryState()
    {
        QFETCH(Screen, from);
        QFETCH(Event, event);
        QFETCH(Screen, to);
        QFETCH(Played, played);

        Reach(from);
        if (QTest::currentTestFailed())
            return;
        const NoteIndex noteBefore = Exercise.CurrentNote();
        const NoteIndex clicked = Answer(event);

        if (to == Screen::Closed) {
            // Closing the window must end the event loop, as it ends the program.
            QTimer act;
            act.setSingleShot(true);
            connect(&act, &QTimer::timeout, this, [&] { Perform(event); });
            act.start(0);
            QTimer watchdog;
            watchdog.setSingleShot(true);
            connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(LoopStillRunning); });
            watchdog.start(LoopEndDeadlineMs);
            QCOMPARE(QApplication::exec(), 0);
            QVERIFY(!window_->isVisible());
            QVERIFY(player_->Requested.empty());
            return;
        }

        Perform(event);
        if (QTest::currentTestFailed())
            return;

        std::vector<NoteIndex> expectedPlayed;
        if (played == Played::CurrentNote)
            expectedPlayed = {noteBefore};
        else if (played == Played::ClickedNote)
            expectedPlayed = {clicked};
        QCOMPARE(player_->Requested, expectedPlayed);

        QVERIFY(window_->isVisible());
        CheckControls(to);
        if (event == Event::NouvelleNote)
            QVERIFY(Exercise.CurrentNote() != noteBefore);
        else
            QCOMPARE(Exercise.CurrentNote(), noteBefore);
        CheckCaptions(event == Event::NotationAngloSaxonne ? Notation::AngloSaxon : Notation::Latin);
    }

    void everyNoteButtonPlaysItsOwnNote_data()
    {
        QTest::addColumn<NoteIndex>("note");
        for (NoteIndex note = FirstNote; note <= LastNote; ++note)
            QTest::addRow("Button%d", note) << note;
    }

    void everyNoteButtonPlaysItsOwnNote()
    {
        QFETCH(NoteIndex, note);
        Reach(Screen::S2);
        Click(NoteButton(note));
        QCOMPARE(player_->Requested, std::vector<NoteIndex>{note});
        CheckControls(note == Exercise.CurrentNote() ? Screen::S3 : Screen::S4);
    }

    void twoNewNotesInARowDiffer()
    {
        Perform(Event::NouvelleNote);
        const NoteIndex first = Exercise.CurrentNote();
        Perform(Event::NouvelleNote);
        QVERIFY(Exercise.CurrentNote() >= FirstNote && Exercise.CurrentNote() <= LastNote);
        QVERIFY(Exercise.CurrentNote() != first);
        // The first note was never heard.
        QVERIFY(player_->Requested.empty());
        CheckControls(Screen::S1);
    }

    void theVerdictFollowsTheLastAnswer_data()
    {
        QTest::addColumn<Event>("firstAnswer");
        QTest::addColumn<Event>("secondAnswer");
        QTest::addColumn<Screen>("end");
        QTest::newRow("wrong then right") << Event::WrongAnswer << Event::RightAnswer << Screen::S3;
        QTest::newRow("right then wrong") << Event::RightAnswer << Event::WrongAnswer << Screen::S4;
    }

    void theVerdictFollowsTheLastAnswer()
    {
        QFETCH(Event, firstAnswer);
        QFETCH(Event, secondAnswer);
        QFETCH(Screen, end);

        Reach(Screen::S2);
        const NoteIndex asked = Exercise.CurrentNote();
        Perform(firstAnswer);
        CheckControls(firstAnswer == Event::RightAnswer ? Screen::S3 : Screen::S4);
        Perform(secondAnswer);
        CheckControls(end);
        QCOMPARE(player_->Requested, (std::vector<NoteIndex>{Answer(firstAnswer), Answer(secondAnswer)}));
        QCOMPARE(Exercise.CurrentNote(), asked);
    }

    void switchingNotationKeepsTheQuestionAndVerdict()
    {
        Reach(Screen::S4);
        const NoteIndex asked = Exercise.CurrentNote();

        Perform(Event::NotationAngloSaxonne);
        CheckCaptions(Notation::AngloSaxon);
        CheckControls(Screen::S4);
        QCOMPARE(Exercise.CurrentNote(), asked);

        // The button of the asked note, now captioned "A3" or the like, still answers it.
        Perform(Event::RightAnswer);
        CheckControls(Screen::S3);
        QCOMPARE(player_->Requested, std::vector<NoteIndex>{asked});

        Perform(Event::NotationLatine);
        CheckCaptions(Notation::Latin);
        CheckControls(Screen::S3);
        // Choosing the notation already shown writes the same captions again.
        Perform(Event::NotationLatine);
        CheckCaptions(Notation::Latin);
        QCOMPARE(window_->Notationlatine1->isChecked(), false);
        QCOMPARE(window_->Notationlatine1->isEnabled(), true);
    }

    void listeningAgainKeepsTheVerdictAndTheNote_data()
    {
        QTest::addColumn<Screen>("from");
        QTest::newRow("S3") << Screen::S3;
        QTest::newRow("S4") << Screen::S4;
    }

    void listeningAgainKeepsTheVerdictAndTheNote()
    {
        QFETCH(Screen, from);
        Reach(from);
        const NoteIndex asked = Exercise.CurrentNote();

        Perform(Event::Ecouter);
        CheckControls(from);
        QCOMPARE(player_->Requested, std::vector<NoteIndex>{asked});

        // Judged against the same note as before.
        Perform(from == Screen::S3 ? Event::WrongAnswer : Event::RightAnswer);
        CheckControls(from == Screen::S3 ? Screen::S4 : Screen::S3);
        QCOMPARE(Exercise.CurrentNote(), asked);
    }
};

QTEST_MAIN(ExerciseFlowTests)
#include "exercise_flow_tests.moc"
