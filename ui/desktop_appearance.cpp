#include "ui/desktop_appearance.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>
#include <QtGlobal>

namespace brelsamo {

namespace {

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

}  // namespace

SettingsPortal::SettingsPortal(const QDBusConnection& bus, int replyDeadlineMs, QObject* parent)
    : QObject(parent),
      Settings_(bus, {{AppearanceGroup, ColourSchemeKey}, {AppearanceGroup, ContrastKey}, {GnomeA11yGroup, HighContrastKey}},
                replyDeadlineMs)
{
    connect(&Settings_, &PortalSettings::Changed, this, &SettingsPortal::Take);
    connect(&Settings_, &PortalSettings::Settled, this, &SettingsPortal::Settled);
}

ColourPreference SettingsPortal::Preference() const
{
    return ColourScheme_ != ColourPreference::None ? ColourScheme_ : LiveThemeLeaning_;
}

void SettingsPortal::Take(const QString& group, const QString& key, const QVariant& value)
{
    const ColourPreference before = Preference();
    const bool contrastBefore = HighContrast();
    if (group == AppearanceGroup && key == ColourSchemeKey) {
        ColourScheme_ = PreferenceOf(value);
    } else if (group == AppearanceGroup && key == ContrastKey) {
        bool ok = false;
        ContrastHigh_ = value.toUInt(&ok) == HighContrastValue && ok;
    } else if (group == GnomeA11yGroup && key == HighContrastKey) {
        A11yHighContrast_ = value.toBool();
    } else if (!QtFollowsLiveGtkTheme && group == GnomeInterfaceGroup && key == GtkThemeKey) {
        // GTK's dark themes carry their variant in their name: Adwaita-dark and the like.
        const bool dark = value.toString().endsWith(QStringLiteral("-dark"), Qt::CaseInsensitive);
        LiveThemeLeaning_ = dark ? ColourPreference::Dark : ColourPreference::Light;
    }
    if (HighContrast() != contrastBefore)
        emit HighContrastChanged(HighContrast());
    if (Preference() != before)
        emit PreferenceChanged(Preference());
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
