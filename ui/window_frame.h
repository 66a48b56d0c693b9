// The part of a window's frame that does not show. Qt counts in a window's frame all that
// lies around its client area, and on Wayland a title bar that Qt draws itself may draw a
// shadow there too: the window that a user sees is the frame less that shadow.
#pragma once

#include <QByteArray>
#include <QMargins>
#include <QString>

namespace brelsamo {

// Qt's Adwaita title bar (Qt 6.8's wayland decoration plugin), as QT_WAYLAND_DECORATION
// names it.
inline constexpr char AdwaitaDecoration[] = "adwaita";
// It lays a shadow this wide around the window's border and title bar, on every side, while
// the window is neither maximized nor tiled.
inline constexpr int AdwaitaShadowWidth = 10;

// The shadow around a window on this platform ("wayland", "xcb", …) with this decoration.
QMargins InvisibleFrame(const QString& platform, const QByteArray& decoration);

// The same for this process: Qt's platform and the decoration it was asked for.
QMargins InvisibleFrame();

}  // namespace brelsamo
