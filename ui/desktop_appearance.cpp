#include "ui/desktop_appearance.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>
#include <QtGlobal>

namespace brelsamo {

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString AppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString ColourSchemeKey = QStringLiteral("color-scheme");
// GNOME's GTK theme, which the portal serves too: a change of it reaches Qt 6.4 nowhere else.
const QString GnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString GtkThemeKey = QStringLiteral("gtk-theme");
// High contrast: the portal's own key (1 for high), and GNOME's switch, which GNOME 43's
// back end serves through the portal in place of it.
const QString ContrastKey = QStringLiteral("contrast");
constexpr uint HighContrastValue = 1;
const QString GnomeA11yGroup = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString HighContrastKey = QStringLiteral("high-contrast");
// The reads the portal answers at start: the colour scheme and the two contrast keys.
constexpr int StartReads = 3;
// ReadOne came with version 2 of the interface; Read, which every version has, wraps its
// answer in one more variant.
const QString ReadOneMethod = QStringLiteral("ReadOne");
const QString ReadMethod = QStringLiteral("Read");
const QString UnknownMethodError = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

// Qt 6.5 and later follow a GTK theme changed while they run, palette and all.
constexpr bool QtFollowsLiveGtkTheme = QT_VERSION >= QT_VERSION_CHECK(6, 5, 0);

ColourPreference PreferenceOf(const QVariant& value)
{
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return ColourPreference::None;
    switch (scheme) {
    case uint(ColourPreference::Dark): return ColourPreference::Dark;
    case uint(ColourPreference::Light): return ColourPreference::Light;
    default: return ColourPreference::None;
    }
}

// The variant inside a D-Bus variant, however deep Read nested it.
QVariant Unwrapped(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

SettingsPortal::SettingsPortal(const QDBusConnection& bus, int replyDeadlineMs, QObject* parent)
    : QObject(parent), Bus_(bus), ReplyDeadlineMs_(replyDeadlineMs)
{
    if (!Bus_.isConnected()) {
        // Settled once the caller can hear it.
        QTimer::singleShot(0, this, &SettingsPortal::Settle);
        return;
    }
    // Listening first, so that no change between the read and its answer is lost.
    // The slot is found by its argument types' names, which a type has only once registered:
    // without it the connection silently fails.
    qRegisterMetaType<QDBusVariant>();
    if (!Bus_.connect(PortalService, PortalPath, SettingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(OnSettingChanged(QString, QString, QDBusVariant))))
        qWarning("Cannot follow the desktop's settings: %s", qPrintable(Bus_.lastError().message()));
    Unsettled_ = StartReads;
    Read(ReadOneMethod);
    ReadSetting(AppearanceGroup, ContrastKey, ReadOneMethod, &ContrastChangedFirst_, &SettingsPortal::TakeContrast);
    ReadSetting(GnomeA11yGroup, HighContrastKey, ReadOneMethod, &A11yChangedFirst_, &SettingsPortal::TakeA11yHighContrast);
}

void SettingsPortal::ReadSetting(const QString& group, const QString& key, const QString& method, bool* changedFirst,
                                 void (SettingsPortal::*take)(const QVariant&))
{
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, SettingsInterface, method);
    call << group << key;
    auto* watcher = new QDBusPendingCallWatcher(Bus_.asyncCall(call, ReplyDeadlineMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, group, key, method, changedFirst, take](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                if (reply.isError() && reply.error().name() == UnknownMethodError && method == ReadOneMethod) {
                    ReadSetting(group, key, ReadMethod, changedFirst, take);
                    return;
                }
                // A key the portal does not have keeps its default: no preference, no high contrast.
                if (!reply.isError() && !*changedFirst) {
                    const ColourPreference before = Preference();
                    const bool contrastBefore = HighContrast();
                    (this->*take)(reply.argumentAt<0>().variant());
                    if (HighContrast() != contrastBefore)
                        emit HighContrastChanged(HighContrast());
                    Update(before);
                }
                Settle();
            });
}

void SettingsPortal::TakeContrast(const QVariant& value)
{
    bool ok = false;
    ContrastHigh_ = Unwrapped(value).toUInt(&ok) == HighContrastValue && ok;
}

void SettingsPortal::TakeA11yHighContrast(const QVariant& value) { A11yHighContrast_ = Unwrapped(value).toBool(); }

ColourPreference SettingsPortal::Preference() const
{
    return ColourScheme_ != ColourPreference::None ? ColourScheme_ : LiveThemeLeaning_;
}

void SettingsPortal::Read(const QString& method)
{
    ReadSetting(AppearanceGroup, ColourSchemeKey, method, &ChangedBeforeAnswer_, &SettingsPortal::TakeColourScheme);
}

void SettingsPortal::TakeColourScheme(const QVariant& value) { ColourScheme_ = PreferenceOf(Unwrapped(value)); }

void SettingsPortal::Settle()
{
    if (Settled_ || --Unsettled_ > 0)
        return;
    Settled_ = true;
    emit Settled();
}

void SettingsPortal::Update(ColourPreference before)
{
    if (Preference() != before)
        emit PreferenceChanged(Preference());
}

void SettingsPortal::OnSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    const bool contrastBefore = HighContrast();
    if (group == AppearanceGroup && key == ContrastKey) {
        ContrastChangedFirst_ = true;
        TakeContrast(value.variant());
    } else if (group == GnomeA11yGroup && key == HighContrastKey) {
        A11yChangedFirst_ = true;
        TakeA11yHighContrast(value.variant());
    }
    if (HighContrast() != contrastBefore)
        emit HighContrastChanged(HighContrast());
    const ColourPreference before = Preference();
    if (group == AppearanceGroup && key == ColourSchemeKey) {
        ChangedBeforeAnswer_ = true;
        TakeColourScheme(value.variant());
    } else if (!QtFollowsLiveGtkTheme && group == GnomeInterfaceGroup && key == GtkThemeKey) {
        // GTK's dark themes carry their variant in their name: Adwaita-dark and the like.
        const bool dark = Unwrapped(value.variant()).toString().endsWith(QStringLiteral("-dark"), Qt::CaseInsensitive);
        LiveThemeLeaning_ = dark ? ColourPreference::Dark : ColourPreference::Light;
    } else {
        return;
    }
    Update(before);
}

DesktopPalette::DesktopPalette(SettingsPortal& portal, QObject* parent)
    : QObject(parent), Portal_(portal), Handed_(QGuiApplication::palette()),
      HandedWasSet_(QCoreApplication::testAttribute(Qt::AA_SetPalette))
{
    qApp->installEventFilter(this);
    connect(&Portal_, &SettingsPortal::PreferenceChanged, this, &DesktopPalette::Apply);
    connect(&Portal_, &SettingsPortal::HighContrastChanged, this, &DesktopPalette::Apply);
    connect(&Portal_, &SettingsPortal::Settled, this, &DesktopPalette::Apply);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, &DesktopPalette::Apply);
#endif
    Apply();
}

DesktopPalette::~DesktopPalette()
{
    qApp->removeEventFilter(this);
}

ColourPreference DesktopPalette::Preference() const
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Qt reads the same portal for its title bars; until the portal has answered here, its
    // colour scheme tells what the title bar shows.
    if (!Portal_.IsSettled() || Portal_.Preference() == ColourPreference::None) {
        if (QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark)
            return ColourPreference::Dark;
    }
#endif
    return Portal_.Preference();
}

void DesktopPalette::Apply()
{
    const QPalette wanted = PaletteFor(Handed_, Preference(), Portal_.HighContrast());
    const bool override = wanted != Handed_;
    if (override == Overriding_ && (!override || wanted == Applied_))
        return;
    Applying_ = true;
    Applied_ = wanted;
    if (override)
        QApplication::setPalette(wanted);
    else if (HandedWasSet_)
        QApplication::setPalette(Handed_);
    else
        QApplication::setPalette(QPalette());   // Qt's own, following the platform theme again
    Overriding_ = override;
    Applying_ = false;
}

void DesktopPalette::RereadHanded()
{
    RereadPending_ = false;
    if (Overriding_) {
        Applying_ = true;
        if (HandedWasSet_)
            QApplication::setPalette(Handed_);
        else
            QApplication::setPalette(QPalette());
        Overriding_ = false;
        Applying_ = false;
    }
    Handed_ = QGuiApplication::palette();
    Apply();
}

// A palette set by anyone else, or handed by Qt for a new theme, is the new handed one; the
// change this class made itself (sent at once or later) is known by its palette. While this
// class's palette is set, Qt sends no palette of its own for a new theme, only the theme
// change: its palette is then read again, once for a burst of them.
bool DesktopPalette::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !Applying_) {
        const QPalette now = QGuiApplication::palette();
        if (now != (Overriding_ ? Applied_ : Handed_)) {
            Handed_ = now;
            HandedWasSet_ = QCoreApplication::testAttribute(Qt::AA_SetPalette);
            Overriding_ = false;
            QTimer::singleShot(0, this, &DesktopPalette::Apply);
        }
    } else if (event->type() == QEvent::ThemeChange && Overriding_ && !RereadPending_) {
        RereadPending_ = true;
        QTimer::singleShot(0, this, &DesktopPalette::RereadHanded);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace brelsamo
