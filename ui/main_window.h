// The one window: its controls, menu, place and size come from main_window.ui, and its
// click handlers drive the exercise. It is handed the ExerciseState and the NotePlayer it
// works with (the program hands it the run's `Exercise` and its sound player): "Nouvelle
// note" draws in the exercise state, which also judges each answer; "Ecouter" and the note
// buttons ask the player to play a note by its index; the note buttons' captions come from
// NoteCatalogue. Of its own, the window keeps the designed outer place and size and whether
// its size has been fitted to a window manager's frame.
#pragma once

#include "exercise/note_catalogue.h"
#include "sound/note_player.h"
#include "ui/piano_keys.h"
#include "ui/text_zoom.h"
#include "ui_main_window.h"

#include <QMainWindow>
#include <QPoint>
#include <QProxyStyle>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>

class QLabel;
class QPushButton;

namespace brelsamo {

class ExerciseState;

// The outer corner for a window of the given outer size, wanted at `wanted`, so that it
// lies within `area`: moved just enough to fit, its size kept. A window larger than the
// area keeps its top-left corner in it.
QPoint PlaceWithin(const QRect& area, QPoint wanted, QSize outerSize);

// A style, by its name, with the menu bar's keyboard mode (F10, a lone Alt) on or off
// whatever the style itself says: some styles turn it off (KDE's Breeze).
class MenuBarKeysStyle : public QProxyStyle {
public:
    MenuBarKeysStyle(const QString& style, bool keyboardMode) : QProxyStyle(style), keyboardMode_(keyboardMode) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return keyboardMode_ ? 1 : 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    bool keyboardMode_;
};

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

public:
    TForm1(ExerciseState& exercise, NotePlayer& player, QWidget* parent = nullptr);

    // Enables or disables Button1 to Button13, in this order.
    void SetNoteButtonsEnabled(bool on);
    // Shows "Bonne réponse " for a right answer, "Mauvaise réponse" for a wrong one;
    // the other verdict is hidden after the chosen one shows.
    void ShowVerdict(bool right);
    // Writes each note's caption in the chosen notation into its button, note 1 first.
    void ApplyNotation(Notation column);
    // The note's button (Button1 to Button13); nullptr for an index outside the table.
    QPushButton* NoteButton(NoteIndex note) const;
    // The verdict labels: Label4, "Bonne réponse ", and Label5, "Mauvaise réponse".
    QLabel* RightVerdictLabel() const;
    QLabel* WrongVerdictLabel() const;
    // Zooms the whole window by the factor (ui/text_zoom.h): every control, its font and the
    // outer size at the form's numbers times it; 1 is the window as designed.
    void SetTextZoom(double factor);
    double TextZoomFactor() const { return ZoomFactor_; }
    // Fits the window to the zoomed outer size again: after a change of Qt's own scale.
    void FitZoomedOuterSize();
    void FitAfterScaleChange();

public slots:
    // A note played on a MIDI keyboard (midi/midi_keyboards.h): what the note's key on the
    // computer keyboard does.
    void NotePlayedOnKeyboard(brelsamo::NoteIndex note);

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button_questionClick();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();
    void Quitter1Click();
    void Button_nouvellenoteClick();
    void Notationlatine1Click();
    void Notationanglosaxonne1Click();

protected:
    bool event(QEvent* event) override;
    // The piano keys (ui/piano_keys.h): a key does what a click on its button does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What a lone Alt press does, done for F10: enters the menu bar's keyboard mode, or
    // leaves it, closing an open list.
    void PressLoneAlt();
    // Gives the client area, the address and the verdicts their colours for the palette the
    // window has now (ui/window_colours.h); does nothing when they have them already, unless
    // every control is to be polished again for a new application palette.
    void ApplyColours(bool repolish = false);
    // What a key does to its button: the button takes the focus and is clicked, at once;
    // nothing happens for a greyed button.
    void PressAsKey(QPushButton* button);
    // The body shared by the note buttons' handlers.
    void NoteButtonClick(NoteIndex note);
    std::array<QPushButton*, LastNote> NoteButtons() const;
    // The button whose key sits at this place; nullptr where no button has one.
    QPushButton* ButtonOfKey(Keycode keycode) const;
    QPoint PlaceOnScreen() const;
    void FitOuterSizeToFrame();
    // The designed outer size times the text zoom.
    QSize ZoomedOuterSize() const;
    void RefitAfterScaleChange();

    ExerciseState& Exercise_;
    NotePlayer& Player_;
    // Where the outer corner goes, and the outer size that frame, caption bar and menu bar
    // take together once a window manager has framed the window: as the form sets them.
    QRect DesignedOuter_;
    // The form's own style sheet (the fonts), which the colours are added to.
    QString FormStyleSheet_;
    bool OuterSizeFitted_ = false;
    // The form's controls and its own style sheet as designed, for the text zoom.
    FormZoom Zoom_;
    QString DesignedStyleSheet_;
    double ZoomFactor_ = 1.0;
    // The tries left to fit the size again after a change of Qt's scale.
    int RefitsAfterScaleChange_ = 0;
};

// The one window of the run.
extern TForm1* Form1;

}  // namespace brelsamo
