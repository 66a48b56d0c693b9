// The window's form (ui/main_window.ui) as designed, read from the file itself rather than
// through uic's code: the one place where the controls' places and sizes are
// written, for the tests that check the window against them.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

namespace brelsamo::testing {

// The outer place and size of the window: the size is the top-level geometry's (uic keeps
// no more of it), the place its pos property. Empty where the form does not say.
QRect DesignedOuterGeometry();

// A control's geometry in its parent (for the controls of the client area: client pixels,
// from the corner below the menu bar). Empty where the form gives it none.
QRect DesignedGeometry(const QString& control);

// Every style sheet the form gives a control or the window.
QStringList DesignedStyleSheets();

}  // namespace brelsamo::testing
