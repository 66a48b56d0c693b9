// The exercise driven through the window: every event from every screen state, clicked on
// the real buttons and menu items, with what playback was asked to play. The requests go
// on to the real SDL player (SDL_AUDIODRIVER=disk, so nothing is heard).
#include "exercise/exercise_state.h"
#include "sound/note_playback.h"
#include "testing/screen_states.h"
#include "testing/window_fixture.h"
#include "ui/main_window.h"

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

// How long a closed window may take to end the event loop, and the loop's result if it
// does not: a bound that only catches a loop that never ends.
constexpr int LoopEndDeadlineMs = 5000;
constexpr int LoopStillRunning = 1;

}  // namespace

class ExerciseFlowTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<NotePlayback> sdlPlayer_;
    std::unique_ptr<ShownWindow> shown_;
    TForm1* window_ = nullptr;
    RecordingNotePlayer* player_ = nullptr;
    const ExerciseState* exercise_ = nullptr;

    QPushButton* NoteButton(NoteIndex note) { return window_->NoteButton(note); }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Opens the menu with a click on the menu bar, moves down the open list to the item and
    // presses Return, as a user does. Qt 6.8 closes an open QMenu at a mouse press that QTest
    // makes on it, so an item is not chosen by a synthetic click; keys work on every Qt.
    void Choose(QMenu* menu, QAction* item)
    {
        QMenuBar* bar = window_->MainMenu1;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        QTRY_VERIFY(menu->isVisible());
        for (qsizetype step = 0; step < menu->actions().size() && menu->activeAction() != item; ++step)
            QTest::keyClick(menu, Qt::Key_Down);
        QVERIFY2(menu->activeAction() == item, qPrintable("Down never reached \"" + item->text() + "\""));
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!menu->isVisible());
    }

    NoteIndex Answer(UserEvent event) const
    {
        return event == UserEvent::RightAnswer ? shown_->RightAnswer() : shown_->WrongAnswer();
    }

    void Perform(UserEvent event)
    {
        switch (event) {
        case UserEvent::NouvelleNote: Click(window_->Button_nouvellenote); break;
        case UserEvent::Ecouter: Click(window_->Button_question); break;
        case UserEvent::RightAnswer:
        case UserEvent::WrongAnswer: Click(NoteButton(Answer(event))); break;
        case UserEvent::NotationLatine: Choose(window_->Option1, window_->Notationlatine1); break;
        case UserEvent::NotationAngloSaxonne: Choose(window_->Option1, window_->Notationanglosaxonne1); break;
        case UserEvent::Quitter: Choose(window_->Menu1, window_->Quitter1); break;
        case UserEvent::CloseBox: window_->windowHandle()->close(); break;
        }
    }

    // Takes a fresh window to the state through the clicks a user makes.
    void Reach(ScreenState screen)
    {
        if (screen >= ScreenState::S1)
            Perform(UserEvent::NouvelleNote);
        if (screen >= ScreenState::S2)
            Perform(UserEvent::Ecouter);
        if (screen == ScreenState::S3)
            Perform(UserEvent::RightAnswer);
        if (screen == ScreenState::S4)
            Perform(UserEvent::WrongAnswer);
        CheckControls(screen);
        player_->Requested.clear();
    }

    void CheckControls(ScreenState screen)
    {
        const QStringList wrong = ControlsMismatch(*window_, screen);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("not %1: %2").arg(Name(screen), wrong.join("; "))));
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
        shown_ = std::make_unique<ShownWindow>(sdlPlayer_.get(), ClockTickingAtEachDraw());
        window_ = &shown_->Window;
        player_ = &shown_->Player;
        exercise_ = &shown_->Exercise;
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup() { shown_.reset(); }

    void everyEventFromEveryState_data() { AddStepRows(AllUserEvents); }

    void everyEventFromEveryState()
    {
        QFETCH(ScreenState, from);
        QFETCH(UserEvent, event);
        QFETCH(ScreenState, to);
        QFETCH(Played, played);

        Reach(from);
        if (QTest::currentTestFailed())
            return;
        const NoteIndex noteBefore = exercise_->CurrentNote();
        const NoteIndex clicked = Answer(event);

        if (to == ScreenState::Closed) {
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
        if (event == UserEvent::NouvelleNote)
            QVERIFY(exercise_->CurrentNote() != noteBefore);
        else
            QCOMPARE(exercise_->CurrentNote(), noteBefore);
        CheckCaptions(event == UserEvent::NotationAngloSaxonne ? Notation::AngloSaxon : Notation::Latin);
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
        Reach(ScreenState::S2);
        Click(NoteButton(note));
        QCOMPARE(player_->Requested, std::vector<NoteIndex>{note});
        CheckControls(note == exercise_->CurrentNote() ? ScreenState::S3 : ScreenState::S4);
    }

    void twoNewNotesInARowDiffer()
    {
        Perform(UserEvent::NouvelleNote);
        const NoteIndex first = exercise_->CurrentNote();
        Perform(UserEvent::NouvelleNote);
        QVERIFY(exercise_->CurrentNote() >= FirstNote && exercise_->CurrentNote() <= LastNote);
        QVERIFY(exercise_->CurrentNote() != first);
        // The first note was never heard.
        QVERIFY(player_->Requested.empty());
        CheckControls(ScreenState::S1);
    }

    void theVerdictFollowsTheLastAnswer_data()
    {
        QTest::addColumn<UserEvent>("firstAnswer");
        QTest::addColumn<UserEvent>("secondAnswer");
        QTest::addColumn<ScreenState>("end");
        QTest::newRow("wrong then right") << UserEvent::WrongAnswer << UserEvent::RightAnswer << ScreenState::S3;
        QTest::newRow("right then wrong") << UserEvent::RightAnswer << UserEvent::WrongAnswer << ScreenState::S4;
    }

    void theVerdictFollowsTheLastAnswer()
    {
        QFETCH(UserEvent, firstAnswer);
        QFETCH(UserEvent, secondAnswer);
        QFETCH(ScreenState, end);

        Reach(ScreenState::S2);
        const NoteIndex asked = exercise_->CurrentNote();
        Perform(firstAnswer);
        CheckControls(firstAnswer == UserEvent::RightAnswer ? ScreenState::S3 : ScreenState::S4);
        Perform(secondAnswer);
        CheckControls(end);
        QCOMPARE(player_->Requested, (std::vector<NoteIndex>{Answer(firstAnswer), Answer(secondAnswer)}));
        QCOMPARE(exercise_->CurrentNote(), asked);
    }

    void switchingNotationKeepsTheQuestionAndVerdict()
    {
        Reach(ScreenState::S4);
        const NoteIndex asked = exercise_->CurrentNote();

        Perform(UserEvent::NotationAngloSaxonne);
        CheckCaptions(Notation::AngloSaxon);
        CheckControls(ScreenState::S4);
        QCOMPARE(exercise_->CurrentNote(), asked);

        // The button of the asked note, now captioned "A3" or the like, still answers it.
        Perform(UserEvent::RightAnswer);
        CheckControls(ScreenState::S3);
        QCOMPARE(player_->Requested, std::vector<NoteIndex>{asked});

        Perform(UserEvent::NotationLatine);
        CheckCaptions(Notation::Latin);
        CheckControls(ScreenState::S3);
        // Choosing the notation already shown writes the same captions again.
        Perform(UserEvent::NotationLatine);
        CheckCaptions(Notation::Latin);
        QCOMPARE(window_->Notationlatine1->isChecked(), false);
        QCOMPARE(window_->Notationlatine1->isEnabled(), true);
    }

    void listeningAgainKeepsTheVerdictAndTheNote_data()
    {
        QTest::addColumn<ScreenState>("from");
        QTest::newRow("S3") << ScreenState::S3;
        QTest::newRow("S4") << ScreenState::S4;
    }

    void listeningAgainKeepsTheVerdictAndTheNote()
    {
        QFETCH(ScreenState, from);
        Reach(from);
        const NoteIndex asked = exercise_->CurrentNote();

        Perform(UserEvent::Ecouter);
        CheckControls(from);
        QCOMPARE(player_->Requested, std::vector<NoteIndex>{asked});

        // Judged against the same note as before.
        Perform(from == ScreenState::S3 ? UserEvent::WrongAnswer : UserEvent::RightAnswer);
        CheckControls(from == ScreenState::S3 ? ScreenState::S4 : ScreenState::S3);
        QCOMPARE(exercise_->CurrentNote(), asked);
    }
};

QTEST_MAIN(ExerciseFlowTests)
#include "exercise_flow_tests.moc"
