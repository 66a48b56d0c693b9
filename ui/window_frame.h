// The frame around a window as it shows. Qt counts in a window's frame all that lies around
// its client area, as the platform tells it:
// - on Wayland, a title bar that Qt draws itself may draw a shadow there too: the window
//   that a user sees is the frame less that shadow;
// - on X11, the window manager tells the frame (_NET_FRAME_EXTENTS), and KWin 5.27 under
//   Wayland tells it unscaled while it draws it scaled: the frame window around the client
//   in the X11 window tree shows the frame that is there.
#pragma once

#include <QByteArray>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QWindow;

namespace brelsamo {

// Qt's Adwaita title bar: Qt 6.8's wayland decoration plugin "adwaita", as
// QT_WAYLAND_DECORATION names it (qtwayland, src/plugins/decorations/adwaita,
// qwaylandadwaitadecoration.cpp: ceShadowsWidth, ceTitlebarHeight, ceWindowBorderWidth).
// It lays its shadow around its border and title bar on every side that is neither
// maximized nor tiled; a maximized window has its title bar alone.
inline constexpr char AdwaitaDecoration[] = "adwaita";
inline constexpr int AdwaitaShadowWidth = 10;
inline constexpr int AdwaitaTitleBarHeight = 38;
inline constexpr int AdwaitaBorderWidth = 1;
// What of it shows around a window that is neither maximized nor tiled.
inline constexpr QMargins AdwaitaVisibleFrame(AdwaitaBorderWidth, AdwaitaTitleBarHeight + AdwaitaBorderWidth,
                                              AdwaitaBorderWidth, AdwaitaBorderWidth);

// The shadow within a frame that Qt's Adwaita title bar reports, side by side: what lies
// past its border and title bar (none on a maximized or tiled side, where the frame is no
// wider than they are).
QMargins AdwaitaShadowOf(const QMargins& frame);

// Where Qt keeps its wayland decoration plugins, in its plugin folder, and how each file is
// named: lib<name>.so.
inline constexpr char DecorationFolder[] = "/wayland-decoration-client/lib";
inline constexpr char PluginSuffix[] = ".so";

// Where Qt keeps a wayland decoration plugin, within its plugin folder:
// "/wayland-decoration-client/libadwaita.so" for "adwaita".
inline QString DecorationPluginFile(const char* decoration)
{
    return QLatin1String(DecorationFolder) + QLatin1String(decoration) + QLatin1String(PluginSuffix);
}

// The wayland decoration plugin among these loaded files: "adwaita" for
// .../wayland-decoration-client/libadwaita.so; empty where none is loaded.
QByteArray DecorationOfLoadedFiles(const QStringList& files);

// The wayland decoration plugin that Qt loaded into this process, whether the program named
// it or Qt picked it by itself; empty where Qt draws no title bar.
QByteArray DecorationInUse();

// The frame around a client as Qt reports it, from the window's outer box and its client's;
// nullopt while none is known. On X11 Qt reads it from the window manager's frame window,
// which, just put around the client, may not have its size yet and then ends inside the
// client: a side below zero is no frame either.
std::optional<QMargins> FrameAround(const QRect& outer, const QRect& client);
// What a frame adds to its client's width and height.
inline QSize FrameSize(const QMargins& frame)
{
    return {frame.left() + frame.right(), frame.top() + frame.bottom()};
}

// The shadow around a window's frame as the platform reports it: on Qt's Wayland platform
// with the Adwaita title bar, its shadow; none on every other platform and decoration.
QMargins InvisibleFrame(const QMargins& frame);

// The frame that a window manager draws around an X11 client, from what it reports
// (_NET_FRAME_EXTENTS) and from the frame window around the client in the window tree, in
// the X server's pixels, at the window's scale. A window manager that reports its frame
// unscaled (KWin 5.27 under Wayland, which draws it `scale` times as wide) is found out
// side by side: where the tree shows the reported side times the scale, that is the frame.
// Elsewhere the report holds: a frame window may also hold borders that do not show
// (Mutter's invisible resize borders).
QMargins DrawnFrame(const QMargins& reported, const QMargins& tree, double scale);

// The frame around this X11 window that shows, in its own (device independent) pixels:
// DrawnFrame of what the window manager reports and of the window tree, read through Qt's
// X connection; nullopt where the window is no X11 window or no window manager frames it.
std::optional<QMarginsF> MeasuredX11Frame(const QWindow& window);

}  // namespace brelsamo
