// Every caption a user can read in the window, in the state it shows, measured on the screen
// against WCAG's level for body text: the end-to-end tests of themes and desktops share it.
#pragma once

#include "e2e/program_under_test.h"

#include <QList>
#include <QRect>
#include <QString>

namespace brelsamo::e2e {

// A text a user can read in the window and where it is, in client pixels, or on the screen
// for the menu titles.
struct ReadableText {
    QString text;
    QRect rect;
    bool onScreen = false;
};

// Every caption readable in this state: "Nouvelle note", the address and the menu titles,
// the other buttons' when they are enabled, and the verdict shown.
QList<ReadableText> ReadableCaptions(const ProgramUnderTest& program, bool noteButtonsEnabled, Verdict verdict);

// Measures each caption once it holds still: true when every one is painted whole in the
// window and reads at MinimumTextContrast or more; otherwise *failure says which did not.
// *measured lists what each measured.
bool CaptionsRead(ProgramUnderTest& program, bool noteButtonsEnabled, Verdict verdict, QString* failure,
                  QStringList* measured);
// The same against another bound: HighContrastTextContrast under high contrast.
bool CaptionsRead(ProgramUnderTest& program, bool noteButtonsEnabled, Verdict verdict, double minimumContrast,
                  QString* failure, QStringList* measured);

}  // namespace brelsamo::e2e
