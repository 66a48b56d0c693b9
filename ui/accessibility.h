// What a screen reader is told about the window beyond what Qt derives from the widgets:
// note buttons named with their sharps in words, each button's key, and verdict labels that
// are announced each time they show, without taking the keyboard focus.
#pragma once

#include "ui/piano_keys.h"

#include <QString>

class QLabel;
class QMenu;
class QPushButton;

namespace brelsamo {

// The name a screen reader speaks for a note caption: "#" is said as " dièse "
// ("fa#3" → "fa dièse 3", "C#4" → "C dièse 4"); other captions are spoken as they are.
QString SpokenNoteName(const QString& caption);

// Tells screen readers the button's key, as the keyboard shortcut of its press action, in
// the letter the layout in use types there (asked anew each time a screen reader asks).
void AnnounceKey(QPushButton* button, const PianoKey& key);

// Gives the label the accessible role of a notification, named by its trimmed text:
// screen readers speak it when it shows, and the focus stays where it is.
void MarkAsNotification(QLabel* label);

// Announces a notification label again although it is already shown, for a new event that
// repeats what it says (the screen does not change, so nothing else would tell).
void AnnounceAgain(QLabel* label);

// When the menu closes, tells screen readers again which control has the keyboard focus:
// Qt gives the focus back to it without saying so, and a screen reader would otherwise stay
// on the closed menu's item, deaf to the control's changes (a new name after a notation switch).
void AnnounceFocusAfterClosing(QMenu* menu);

}  // namespace brelsamo
