/*
 * Takes one snapshot of the session, decides from that snapshot alone, then writes the decision
 * back as environment variables. Qt reads them while the application object is constructed, so a
 * later write would have no effect.
 */
#include "app/display_platform.h"

#include "ui/window_frame.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QString>
#include <QtGlobal>

namespace brelsamo {

namespace {

// Qt tries the platforms of a list in turn: Xwayland first, the Wayland one should no X
// server answer.
constexpr char XwaylandFirst[] = "xcb;wayland";

// Compares whole names, ignoring case: "ubuntu:GNOME", split at the colon, matches "GNOME", but a
// longer name that merely contains it does not.
bool IsDesktop(const DisplaySession& session, const char* name)
{
    for (const QByteArray& desktop : session.desktops) {
        if (desktop.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

DisplayChoice ChooseDisplay(const DisplaySession& session)
{
    if (!session.wayland || !session.chosenPlatform.isEmpty())
        return {};
    // Each path in this block returns, so a session naming both GNOME and KDE is treated as GNOME.
    if (IsDesktop(session, "GNOME")) {
        if (session.hasAdwaitaDecoration)
            return {.platform = {}, .decoration = session.chosenDecoration.isEmpty() ? AdwaitaDecoration : QByteArray()};
        // A chosen decoration such as "bradient" keeps the window on Wayland, since under xcb Qt
        // would not draw it.
        if (session.xwayland && session.chosenDecoration.isEmpty())
            return {.platform = XwaylandFirst, .decoration = {}};
        return {};
    }
    if (IsDesktop(session, "KDE") && session.xwayland)
        return {.platform = XwaylandFirst, .decoration = {}};
    return {};
}

DisplaySession CurrentDisplaySession()
{
    DisplaySession session;
    // A variable set to an empty string counts as absent.
    session.wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                      qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0;
    session.xwayland = !qEnvironmentVariableIsEmpty("DISPLAY");
    session.desktops = qgetenv("XDG_CURRENT_DESKTOP").split(':');
    session.chosenPlatform = qgetenv("QT_QPA_PLATFORM");
    session.chosenDecoration = qgetenv("QT_WAYLAND_DECORATION");
    session.hasAdwaitaDecoration =
        QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + DecorationPluginFile(AdwaitaDecoration));
    return session;
}

void ChooseDisplayPlatform()
{
    const DisplayChoice choice = ChooseDisplay(CurrentDisplaySession());
    // Empty values are skipped because writing them would erase what the user had set.
    if (!choice.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", choice.platform);
    if (!choice.decoration.isEmpty())
        qputenv("QT_WAYLAND_DECORATION", choice.decoration);
}

}  // namespace brelsamo
