// The window as the widget tests meet it: shown, registered as the run's Form1, with an
// exercise of its own that starts with no note drawn, and given a player that remembers
// every note it is asked to play and passes the request on to a real player when one is
// given. And where a control draws its caption.
#pragma once

#include "exercise/exercise_state.h"
#include "sound/note_player.h"
#include "ui/main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <ctime>
#include <utility>
#include <vector>

namespace brelsamo {

// The system's generator with a clock that starts now and moves on one second at each
// draw. A draw seeds from the clock's whole seconds, so fresh exercises made within one
// second would otherwise all draw the same first note; with this one they vary.
inline RandomSource ClockTickingAtEachDraw()
{
    RandomSource source = RandomSource::System();
    source.Now = [] {
        static std::time_t next = std::time(nullptr);
        return next++;
    };
    return source;
}

class RecordingNotePlayer : public NotePlayer {
public:
    explicit RecordingNotePlayer(NotePlayer* forwardTo = nullptr) : ForwardTo_(forwardTo) {}

    void PlayNote(NoteIndex note) override
    {
        Requested.push_back(note);
        if (ForwardTo_ != nullptr)
            ForwardTo_->PlayNote(note);
    }

    std::vector<NoteIndex> Requested;

private:
    NotePlayer* ForwardTo_;
};

struct ShownWindow {
    explicit ShownWindow(NotePlayer* forwardTo = nullptr, RandomSource random = RandomSource::System())
        : Player(forwardTo), Exercise(std::move(random)), Window(Exercise, Player)
    {
        Form1 = &Window;
        Window.show();
    }
    ~ShownWindow() { Form1 = nullptr; }

    // The note button that answers the current note (the first while none is asked), and
    // one that does not.
    NoteIndex RightAnswer() const { return Exercise.CurrentNote() == NoNote ? FirstNote : Exercise.CurrentNote(); }
    NoteIndex WrongAnswer() const { return RightAnswer() % LastNote + 1; }

    RecordingNotePlayer Player;
    ExerciseState Exercise;
    TForm1 Window;
};

namespace testing {

// The part of a control its caption is drawn into: inside a push button's frame as the
// style draws it, the whole of a frameless label.
inline QRect CaptionArea(QWidget* control)
{
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.features = QStyleOptionButton::None;
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    return control->contentsRect();
}

// Where within that part the style draws the caption's text, in the control's pixels.
inline QRect CaptionTextRect(QWidget* control)
{
    if (auto* button = qobject_cast<QPushButton*>(control))
        return button->style()->itemTextRect(button->fontMetrics(), CaptionArea(button), Qt::AlignCenter, true,
                                             button->text());
    auto* label = qobject_cast<QLabel*>(control);
    return label->style()->itemTextRect(label->fontMetrics(), CaptionArea(label), int(label->alignment()), true,
                                        label->text());
}

}  // namespace testing

}  // namespace brelsamo
