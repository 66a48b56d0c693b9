// The desktop's larger-text setting, followed by zooming the whole window: every control's
// designed place, size and pixel font times one factor, the designed outer size times it,
// and the application font (the message box) with it. The form keeps the designed numbers;
// the zoom is worked out from them each time, so the text is drawn at its size, never a
// picture stretched.
//
// Where the factor comes from (ZoomFor):
// - an X11 window: Qt turns the desktop's font DPI (Xft.dpi, which holds GNOME's
//   text-scaling-factor and KDE's font DPI) into a zoom of its own at start, so only a
//   change of Xft.dpi since then is the window's to follow, less any Qt followed itself;
// - GNOME, where the window is a Wayland client or no Xft.dpi is set: the settings portal's
//   org.gnome.desktop.interface text-scaling-factor;
// - KDE: its General font's size over Plasma's default, and, in a Wayland session, the font
//   DPI that startplasma-wayland hands every program as QT_WAYLAND_FORCE_DPI, which reaches
//   no X11 window and none of the form's pixel fonts.
// A monitor scale is Qt's own device pixel ratio, applied on top of all of it.
#pragma once

#include "ui/portal_settings.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDBusConnection>
#include <QFont>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

namespace brelsamo {

enum class ZoomDesktop { Other, Gnome, Kde };

// What the factor is made from.
struct ZoomSettings {
    ZoomDesktop desktop = ZoomDesktop::Other;
    bool x11Client = false;        // the window is an X11 client (Qt's xcb platform)
    bool waylandSession = false;   // the session is a Wayland one, whichever the window's platform
    std::optional<double> gnomeTextScaling;   // the portal's text-scaling-factor
    std::optional<double> kdeGeneralFontPt;   // the point size of kdeglobals [General] font
    std::optional<double> forcedWaylandDpi;   // QT_WAYLAND_FORCE_DPI
    std::optional<double> startXftDpi;        // Xft.dpi when Qt started (X11 only)
    std::optional<double> xftDpi;             // Xft.dpi now (X11 only)
    double qtScaleChange = 1.0;               // Qt's device pixel ratio now over the one at start
};

// Plasma's default General font, 10 pt: a larger one asks for larger text.
inline constexpr double KdeDefaultFontPt = 10.0;
// The font DPI that asks for no zoom: Qt's and X11's reference.
inline constexpr double ReferenceDpi = 96.0;

// The factor the window's own zoom applies, on top of what Qt applies itself.
double ZoomFor(const ZoomSettings& settings);
// The application font's point size for the factor: KDE's General font is the application
// font there, whatever Qt handed; Qt already applies a forced DPI to a Wayland client's.
double ApplicationFontPointSize(const ZoomSettings& settings, double handedPointSize);

// The point size in a font description as KDE writes it ("Noto Sans,14,-1,5,50,0,0,0,0,0");
// nullopt where it gives none (a pixel size instead, or no number).
std::optional<double> KdeFontPointSize(const QString& description);
// Xft.dpi in the X resources as the root window's RESOURCE_MANAGER holds them.
std::optional<double> XftDpiOf(const QByteArray& resources);

QRect Zoomed(const QRect& designed, double factor);
QSize Zoomed(const QSize& designed, double factor);
// The style sheet with every pixel length times the factor, rounded to whole pixels.
QString ZoomedStyleSheet(const QString& sheet, double factor);

// The designed geometry and style sheets of a form's controls, kept as the form set them,
// and put back times a factor.
class FormZoom {
public:
    FormZoom() = default;
    // Every widget below `contents` that the form placed, and `contents`' minimum size.
    explicit FormZoom(QWidget* contents);
    void Apply(double factor) const;

private:
    struct Control {
        QWidget* widget;
        QRect geometry;
        QString styleSheet;
    };
    QWidget* Contents_ = nullptr;
    QSize MinimumSize_;
    QList<Control> Controls_;
};

// The settings, read and followed: the portal's keys asynchronously, with a deadline (a
// missing, slow or hung portal, or no bus, holds nothing up and leaves them unset), Xft.dpi
// as the X server changes it, QT_WAYLAND_FORCE_DPI from the environment. Keeps the
// application font at ApplicationFontPointSize, the handed one taken anew whenever someone
// else sets one.
class TextZoom : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit TextZoom(const QDBusConnection& bus, int replyDeadlineMs = PortalSettings::DefaultReplyDeadlineMs,
                      QObject* parent = nullptr);
    ~TextZoom() override;

    double Factor() const { return ZoomFor(Settings_); }
    const ZoomSettings& Settings() const { return Settings_; }
    // Whether every first read has ended: answered, refused or given up.
    bool IsSettled() const { return Portal_->IsSettled(); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void FactorChanged(double factor);
    // Qt's own scale may have changed: the window's logical size is fitted again.
    void QtScaleChanged();
    void Settled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Take(const QString& group, const QString& key, const QVariant& value);
    void ReadXftDpi();
    void FollowQtScale();
    double QtScale() const;
    void Update();
    void ApplyApplicationFont();

    PortalSettings* Portal_ = nullptr;
    ZoomSettings Settings_;
    double StartQtScale_ = 1.0;
    double LastFactor_ = 1.0;
    QFont Handed_;
    bool SettingFont_ = false;
    bool QtScaleChangePending_ = false;
    unsigned RootWindow_ = 0;
};

}  // namespace brelsamo
