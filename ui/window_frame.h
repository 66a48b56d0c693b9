// The part of a window's frame that does not show. Qt counts in a window's frame all that
// lies around its client area, and on Wayland a title bar that Qt draws itself may draw a
// shadow there too: the window that a user sees is the frame less that shadow.
#pragma once

#include <QMargins>

namespace brelsamo {

// Qt's Adwaita title bar (Qt 6.8's wayland decoration plugin), as QT_WAYLAND_DECORATION
// names it.
inline constexpr char AdwaitaDecoration[] = "adwaita";
// It lays a shadow this wide around the window's border and title bar, on every side, while
// the window is neither maximized nor tiled.
inline constexpr int AdwaitaShadowWidth = 10;

// The shadow around this process's windows: on Qt's Wayland platform, with the Adwaita
// decoration asked for; none on every other platform and decoration.
QMargins InvisibleFrame();

}  // namespace brelsamo
