#include "ui/window_frame.h"

#include <QGuiApplication>

namespace brelsamo {

QMargins InvisibleFrame(const QString& platform, const QByteArray& decoration)
{
    if (platform == QLatin1String("wayland") && decoration == AdwaitaDecoration)
        return {AdwaitaShadowWidth, AdwaitaShadowWidth, AdwaitaShadowWidth, AdwaitaShadowWidth};
    return {};
}

QMargins InvisibleFrame()
{
    return InvisibleFrame(QGuiApplication::platformName(), qgetenv("QT_WAYLAND_DECORATION"));
}

}  // namespace brelsamo
