// Which of Qt's display platforms the window runs on, chosen before the application object is
// made, where the desktop's own compositor draws a better window than Qt's default would:
// - GNOME on Wayland: Qt's Adwaita title bar where this Qt has it (Qt 6.8's wayland
//   decoration "adwaita"), named so that Qt takes it whatever its own rule (the window
//   learns the shadow it wears from the plugin Qt loaded, ui/window_frame.h); where Qt has
//   none, the window goes through Xwayland, and GNOME draws its own title bar;
// - KDE Plasma on Wayland: KWin draws the title bar itself and tells a Wayland client
//   nothing of its size, so the window goes through Xwayland, where KWin tells it.
// A platform that the user chose (QT_QPA_PLATFORM) is kept on every desktop, and a
// decoration (QT_WAYLAND_DECORATION) on GNOME; on KDE a decoration changes nothing, as the
// window goes through Xwayland, where Qt draws none. Qt's own choice stands everywhere else.
#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace brelsamo {

// What the choice is made from: the session's environment, and whether this Qt has its
// Adwaita title bar.
struct DisplaySession {
    bool wayland = false;               // a Wayland session (WAYLAND_DISPLAY, or XDG_SESSION_TYPE)
    bool xwayland = false;              // an X server to reach too (DISPLAY)
    QByteArrayList desktops;            // XDG_CURRENT_DESKTOP's names
    QByteArray chosenPlatform;          // QT_QPA_PLATFORM, as the user set it
    QByteArray chosenDecoration;        // QT_WAYLAND_DECORATION, as the user set it
    bool hasAdwaitaDecoration = false;
};

// What to set; an empty value leaves Qt's own choice.
struct DisplayChoice {
    QByteArray platform;     // for QT_QPA_PLATFORM
    QByteArray decoration;   // for QT_WAYLAND_DECORATION
    bool operator==(const DisplayChoice&) const = default;
};

DisplayChoice ChooseDisplay(const DisplaySession& session);

// The session as this process's environment and Qt's plugins give it.
DisplaySession CurrentDisplaySession();

// Makes the choice for this process: call before the application object is made.
void ChooseDisplayPlatform();

}  // namespace brelsamo
