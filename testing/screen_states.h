// The window's screen states as a user sees them, and how each user event moves between
// them and what it has played: the model that the widget tests check the window against.
//   S0  no note drawn yet: only "Nouvelle note" can be used
//   S1  a note drawn and not yet heard: "Ecouter" can be used too
//   S2  the note heard: the note buttons can be used too, no verdict shows
//   S3  the last answer was right: "Bonne réponse " shows
//   S4  the last answer was wrong: "Mauvaise réponse" shows
#pragma once

#include "exercise/note_catalogue.h"
#include "ui/main_window.h"

#include <QLabel>
#include <QMetaType>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>

namespace brelsamo {

enum class ScreenState { S0, S1, S2, S3, S4, Closed };

// What a user does; a right or wrong answer is a click on the asked note's button or on
// another one.
enum class UserEvent {
    NouvelleNote,
    Ecouter,
    RightAnswer,
    WrongAnswer,
    NotationLatine,
    NotationAngloSaxonne,
    Quitter,
    CloseBox
};

inline constexpr UserEvent AllUserEvents[] = {
    UserEvent::NouvelleNote,   UserEvent::Ecouter,        UserEvent::RightAnswer,
    UserEvent::WrongAnswer,    UserEvent::NotationLatine, UserEvent::NotationAngloSaxonne,
    UserEvent::Quitter,        UserEvent::CloseBox};

inline constexpr ScreenState OpenScreenStates[] = {ScreenState::S0, ScreenState::S1, ScreenState::S2,
                                                   ScreenState::S3, ScreenState::S4};

// What playback is asked to play on an event.
enum class Played { Nothing, CurrentNote, ClickedNote };

struct Step {
    ScreenState to;
    Played played;
};

// Where the event leads from the open screen state `from`, and what it plays.
inline Step After(ScreenState from, UserEvent event)
{
    using enum ScreenState;
    switch (event) {
    case UserEvent::NouvelleNote: return {S1, Played::Nothing};
    case UserEvent::Ecouter:
        // Disabled until the first "Nouvelle note"; never disabled again.
        if (from == S0)
            return {S0, Played::Nothing};
        return {from == S1 ? S2 : from, Played::CurrentNote};
    case UserEvent::RightAnswer:
    case UserEvent::WrongAnswer:
        // The note buttons are greyed until "Ecouter".
        if (from == S0 || from == S1)
            return {from, Played::Nothing};
        return {event == UserEvent::RightAnswer ? S3 : S4, Played::ClickedNote};
    case UserEvent::NotationLatine:
    case UserEvent::NotationAngloSaxonne: return {from, Played::Nothing};
    case UserEvent::Quitter:
    case UserEvent::CloseBox: return {Closed, Played::Nothing};
    }
    return {from, Played::Nothing};
}

// Enabled states and visible verdict of an open screen state.
struct ScreenControls {
    bool nouvelleNote;
    bool ecouter;
    bool noteButtons;
    bool label4;
    bool label5;
};

inline const ScreenControls& ControlsOf(ScreenState screen)
{
    static constexpr ScreenControls controls[] = {
        {true, false, false, false, false},  // S0
        {true, true, false, false, false},   // S1
        {true, true, true, false, false},    // S2
        {true, true, true, true, false},     // S3
        {true, true, true, false, true},     // S4
    };
    return controls[static_cast<int>(screen)];
}

inline const char* Name(ScreenState screen)
{
    static const char* const names[] = {"S0", "S1", "S2", "S3", "S4", "closed"};
    return names[static_cast<int>(screen)];
}

inline const char* Name(UserEvent event)
{
    static const char* const names[] = {"Nouvelle note", "Ecouter", "right note", "wrong note",
                                        "Notation latine", "Notation anglo-saxonne", "Quitter", "close box"};
    return names[static_cast<int>(event)];
}

// Each control of the window whose enabled state or visibility differs from the open
// screen state's; empty when the window shows that state.
inline QStringList ControlsMismatch(const TForm1& window, ScreenState screen)
{
    const ScreenControls& want = ControlsOf(screen);
    QStringList wrong;
    auto check = [&wrong](const QWidget* control, bool got, bool expected, const char* what) {
        if (got != expected)
            wrong << QStringLiteral("%1 %2: %3").arg(control->objectName(), QLatin1String(what)).arg(got);
    };
    check(window.Button_nouvellenote, window.Button_nouvellenote->isEnabled(), want.nouvelleNote, "enabled");
    check(window.Button_question, window.Button_question->isEnabled(), want.ecouter, "enabled");
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        const QPushButton* button = window.NoteButton(note);
        check(button, button->isEnabled(), want.noteButtons, "enabled");
    }
    check(window.RightVerdictLabel(), window.RightVerdictLabel()->isVisible(), want.label4, "visible");
    check(window.WrongVerdictLabel(), window.WrongVerdictLabel()->isVisible(), want.label5, "visible");
    return wrong;
}

}  // namespace brelsamo

Q_DECLARE_METATYPE(brelsamo::ScreenState)
Q_DECLARE_METATYPE(brelsamo::UserEvent)
Q_DECLARE_METATYPE(brelsamo::Played)

namespace brelsamo {

// The data rows of a test that makes each of the events from every open screen state: the
// columns from, event, to and played, as After() gives them.
template <class Events>
void AddStepRows(const Events& events)
{
    QTest::addColumn<ScreenState>("from");
    QTest::addColumn<UserEvent>("event");
    QTest::addColumn<ScreenState>("to");
    QTest::addColumn<Played>("played");
    for (const ScreenState from : OpenScreenStates) {
        for (const UserEvent event : events) {
            const Step step = After(from, event);
            QTest::addRow("%s, %s", Name(from), Name(event)) << from << event << step.to << step.played;
        }
    }
}

}  // namespace brelsamo
