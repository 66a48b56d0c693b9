#include "ui/text_zoom.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace brelsamo {

namespace {

const QString TextScalingKey = QStringLiteral("text-scaling-factor");
const QString KdeFontKey = QStringLiteral("font");
// The largest RESOURCE_MANAGER read, in 32-bit units: far more than any desktop writes.
constexpr uint32_t ResourcesReadLength = 1 << 20;

std::optional<double> Positive(double value)
{
    if (std::isfinite(value) && value > 0.0)
        return value;
    return std::nullopt;
}

bool NamesDesktop(const QByteArray& desktops, const char* name)
{
    for (const QByteArray& desktop : desktops.split(':')) {
        if (desktop.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

xcb_connection_t* X11Connection()
{
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11->connection();
    return nullptr;
}

// The factor Xft.dpi brings now that Qt has not: its change since start, less Qt's own.
double XftDpiChange(const ZoomSettings& settings)
{
    if (!settings.x11Client || !settings.xftDpi)
        return 1.0;
    // Without Xft.dpi at start Qt took the reference DPI.
    const double start = settings.startXftDpi.value_or(ReferenceDpi);
    return *settings.xftDpi / start / settings.qtScaleChange;
}

// GNOME's factor reaches an X11 window as Xft.dpi, where an X settings daemon serves one.
double GnomeFactor(const ZoomSettings& settings)
{
    if (settings.desktop != ZoomDesktop::Gnome || !settings.gnomeTextScaling)
        return 1.0;
    if (settings.x11Client && settings.xftDpi)
        return 1.0;
    return *settings.gnomeTextScaling;
}

// startplasma-wayland's forced DPI: in a Wayland session only, where it reaches neither
// Xwayland's Xft.dpi nor any pixel font. On X11 sessions the font DPI is Xft.dpi.
double ForcedDpiFactor(const ZoomSettings& settings)
{
    if (!settings.waylandSession || !settings.forcedWaylandDpi)
        return 1.0;
    return *settings.forcedWaylandDpi / ReferenceDpi;
}

double KdeFontFactor(const ZoomSettings& settings)
{
    if (settings.desktop != ZoomDesktop::Kde || !settings.kdeGeneralFontPt)
        return 1.0;
    return *settings.kdeGeneralFontPt / KdeDefaultFontPt;
}

}  // namespace

double ZoomFor(const ZoomSettings& settings)
{
    return XftDpiChange(settings) * GnomeFactor(settings) * ForcedDpiFactor(settings) * KdeFontFactor(settings);
}

double ApplicationFontPointSize(const ZoomSettings& settings, double handedPointSize)
{
    const bool kdeFont = settings.desktop == ZoomDesktop::Kde && settings.kdeGeneralFontPt;
    const double base = kdeFont ? *settings.kdeGeneralFontPt : handedPointSize;
    // Qt on Wayland turns the forced DPI into its logical DPI, which point sizes follow.
    const double forced = settings.x11Client ? ForcedDpiFactor(settings) : 1.0;
    return base * XftDpiChange(settings) * GnomeFactor(settings) * forced;
}

std::optional<double> KdeFontPointSize(const QString& description)
{
    const QStringList fields = description.split(u',');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const double size = fields[1].trimmed().toDouble(&ok);
    return ok ? Positive(size) : std::nullopt;
}

std::optional<double> XftDpiOf(const QByteArray& resources)
{
    // One resource a line, "name:\tvalue"; the last one given wins, as in Xlib's database.
    std::optional<double> dpi;
    for (const QByteArray& line : resources.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "Xft.dpi")
            continue;
        bool ok = false;
        const double value = line.mid(colon + 1).trimmed().toDouble(&ok);
        if (ok && Positive(value))
            dpi = value;
    }
    return dpi;
}

QRect Zoomed(const QRect& designed, double factor)
{
    return {qRound(designed.x() * factor), qRound(designed.y() * factor), qRound(designed.width() * factor),
            qRound(designed.height() * factor)};
}

QSize Zoomed(const QSize& designed, double factor)
{
    return {qRound(designed.width() * factor), qRound(designed.height() * factor)};
}

QString ZoomedStyleSheet(const QString& sheet, double factor)
{
    static const QRegularExpression pixels(QStringLiteral("(\\d+(?:\\.\\d+)?)px"));
    QString zoomed;
    qsizetype from = 0;
    for (auto match = pixels.globalMatch(sheet); match.hasNext();) {
        const QRegularExpressionMatch length = match.next();
        zoomed += sheet.mid(from, length.capturedStart() - from);
        zoomed += QString::number(qRound(length.captured(1).toDouble() * factor)) + QStringLiteral("px");
        from = length.capturedEnd();
    }
    return zoomed + sheet.mid(from);
}

FormZoom::FormZoom(QWidget* contents) : Contents_(contents), MinimumSize_(contents->minimumSize())
{
    for (QWidget* widget : contents->findChildren<QWidget*>())
        Controls_.append({widget, widget->geometry(), widget->styleSheet()});
}

void FormZoom::Apply(double factor) const
{
    if (Contents_ == nullptr)
        return;
    Contents_->setMinimumSize(Zoomed(MinimumSize_, factor));
    for (const Control& control : Controls_) {
        const QString sheet = ZoomedStyleSheet(control.styleSheet, factor);
        if (sheet != control.widget->styleSheet())
            control.widget->setStyleSheet(sheet);
        control.widget->setGeometry(Zoomed(control.geometry, factor));
    }
}

TextZoom::TextZoom(const QDBusConnection& bus, int replyDeadlineMs, QObject* parent)
    : QObject(parent), Handed_(QGuiApplication::font())
{
    const QByteArray desktops = qgetenv("XDG_CURRENT_DESKTOP");
    Settings_.desktop = NamesDesktop(desktops, "KDE")     ? ZoomDesktop::Kde
                        : NamesDesktop(desktops, "GNOME") ? ZoomDesktop::Gnome
                                                          : ZoomDesktop::Other;
    Settings_.x11Client = QGuiApplication::platformName() == u"xcb";
    Settings_.waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                               qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0;
    bool ok = false;
    const double forced = qEnvironmentVariable("QT_WAYLAND_FORCE_DPI").toDouble(&ok);
    if (ok)
        Settings_.forcedWaylandDpi = Positive(forced);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        StartQtScale_ = screen->devicePixelRatio();
        // Qt may follow a new Xft.dpi itself, in its own scale, before or after the window
        // hears of it: the window's share is worked out again, and its size fitted anew.
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &TextZoom::FollowQtScale);
    }

    if (xcb_connection_t* connection = X11Connection()) {
        RootWindow_ = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Qt listens to the root window's properties already; the mask is this client's own,
        // so it is widened, never replaced.
        const auto attributes = std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)>(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, RootWindow_), nullptr),
            &std::free);
        if (attributes && !(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
            const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(connection, RootWindow_, XCB_CW_EVENT_MASK, &mask);
        }
        ReadXftDpi();
        Settings_.startXftDpi = Settings_.xftDpi;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    qApp->installEventFilter(this);
    LastFactor_ = Factor();
    ApplyApplicationFont();

    QList<PortalSettings::Key> keys;
    if (Settings_.desktop == ZoomDesktop::Gnome)
        keys.append({GnomeInterfaceGroup, TextScalingKey});
    if (Settings_.desktop == ZoomDesktop::Kde)
        keys.append({KdeGeneralGroup, KdeFontKey});
    Portal_ = new PortalSettings(bus, keys, replyDeadlineMs, this);
    connect(Portal_, &PortalSettings::Changed, this, &TextZoom::Take);
    connect(Portal_, &PortalSettings::Settled, this, &TextZoom::Settled);
}

TextZoom::~TextZoom()
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
        application->removeEventFilter(this);
    }
}

void TextZoom::Take(const QString& group, const QString& key, const QVariant& plain)
{
    if (group == GnomeInterfaceGroup && key == TextScalingKey) {
        bool ok = false;
        const double factor = plain.toDouble(&ok);
        Settings_.gnomeTextScaling = ok ? Positive(factor) : std::nullopt;
    } else if (group == KdeGeneralGroup && key == KdeFontKey) {
        Settings_.kdeGeneralFontPt = KdeFontPointSize(plain.toString());
    } else {
        return;
    }
    Update();
}

void TextZoom::ReadXftDpi()
{
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr)
        return;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, RootWindow_, XCB_ATOM_RESOURCE_MANAGER,
                                                              XCB_ATOM_STRING, 0, ResourcesReadLength);
    const auto reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply)
        return;
    const QByteArray resources(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()));
    Settings_.xftDpi = XftDpiOf(resources);
}

bool TextZoom::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client.
    constexpr uint8_t SentFlag = 0x80;
    if ((event->response_type & ~SentFlag) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    if (property->window == RootWindow_ && property->atom == XCB_ATOM_RESOURCE_MANAGER) {
        // Read once Qt has handled the same change, which it may follow in its own scale.
        QTimer::singleShot(0, this, [this] {
            ReadXftDpi();
            Update();
        });
    }
    return false;
}

void TextZoom::FollowQtScale()
{
    Update();
    emit QtScaleChanged();
}

// The scale Qt applies to the window: its own device pixel ratio, which Qt may change later
// than the screen's; the screen's before the window shows.
double TextZoom::QtScale() const
{
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() == Qt::Window)
            return window->devicePixelRatio();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->devicePixelRatio() : StartQtScale_;
}

void TextZoom::Update()
{
    Settings_.qtScaleChange = QtScale() / StartQtScale_;
    ApplyApplicationFont();
    const double factor = Factor();
    if (qFuzzyCompare(factor, LastFactor_))
        return;
    LastFactor_ = factor;
    emit FactorChanged(factor);
}

void TextZoom::ApplyApplicationFont()
{
    if (Handed_.pointSizeF() <= 0)
        return;
    QFont font = Handed_;
    font.setPointSizeF(ApplicationFontPointSize(Settings_, Handed_.pointSizeF()));
    if (font == QGuiApplication::font())
        return;
    SettingFont_ = true;
    QApplication::setFont(font);
    SettingFont_ = false;
}

// A font set by anyone else, or handed by Qt for a new theme, is the new handed one.
bool TextZoom::eventFilter(QObject* watched, QEvent* event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // A window whose scale Qt changed: followed once the event is through.
    if (event->type() == QEvent::DevicePixelRatioChange && qobject_cast<QWindow*>(watched) != nullptr &&
        !QtScaleChangePending_) {
        QtScaleChangePending_ = true;
        QTimer::singleShot(0, this, [this] {
            QtScaleChangePending_ = false;
            FollowQtScale();
        });
    }
#endif
    if (watched == qApp && event->type() == QEvent::ApplicationFontChange && !SettingFont_) {
        const QFont now = QGuiApplication::font();
        QFont ours = Handed_;
        ours.setPointSizeF(ApplicationFontPointSize(Settings_, Handed_.pointSizeF()));
        if (now != ours) {
            Handed_ = now;
            QTimer::singleShot(0, this, &TextZoom::ApplyApplicationFont);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace brelsamo
