#include "ui/window_frame.h"

#include <QGuiApplication>

namespace brelsamo {

QMargins InvisibleFrame()
{
    const bool adwaita = qgetenv("QT_WAYLAND_DECORATION") == AdwaitaDecoration;
    if (QGuiApplication::platformName() == QLatin1String("wayland") && adwaita)
        return {AdwaitaShadowWidth, AdwaitaShadowWidth, AdwaitaShadowWidth, AdwaitaShadowWidth};
    return {};
}

}  // namespace brelsamo
