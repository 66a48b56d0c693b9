#include "ui/desktop_appearance.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleHints>
#include <QTimer>
#include <QtGlobal>

#include <optional>

namespace brelsamo {

namespace {

const QString AppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString ColourSchemeKey = QStringLiteral("color-scheme");
// GNOME's GTK theme, which the portal serves too: a change of it reaches Qt 6.4 nowhere else.
const QString GtkThemeKey = QStringLiteral("gtk-theme");
// High contrast: the portal's own key (1 for high), and GNOME's switch, which GNOME 43's
// back end serves through the portal in place of it.
const QString ContrastKey = QStringLiteral("contrast");
constexpr uint HighContrastValue = 1;
const QString GnomeA11yGroup = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString HighContrastKey = QStringLiteral("high-contrast");

// Qt 6.5 and later follow a GTK theme changed while they run, palette and all.
constexpr bool QtFollowsLiveGtkTheme = QT_VERSION >= QT_VERSION_CHECK(6, 5, 0);

// Plasma 5.27's portal tells of a new scheme by its name (General ColorScheme) and the
// appearance's color-scheme, not by its colours; of a return to the default scheme, whose
// name Plasma then leaves out of kdeglobals, by the color-scheme alone (its change of the
// name fails to send).
const QString KdeColorSchemeKey = QStringLiteral("ColorScheme");
const QString KdeColourSetPrefix = QStringLiteral("Colors:");

// The scheme's colours that Qt's KDE platform theme takes, and the role each fills.
struct SchemeRole {
    const char* set;
    const char* key;
    QPalette::ColorRole role;
};
constexpr SchemeRole SchemeRoles[] = {
    {"Button", "BackgroundNormal", QPalette::Button},
    {"Window", "BackgroundNormal", QPalette::Window},
    {"View", "ForegroundNormal", QPalette::Text},
    {"Window", "ForegroundNormal", QPalette::WindowText},
    {"View", "BackgroundNormal", QPalette::Base},
    {"Selection", "BackgroundNormal", QPalette::Highlight},
    {"Selection", "ForegroundNormal", QPalette::HighlightedText},
    {"View", "BackgroundAlternate", QPalette::AlternateBase},
    {"Button", "ForegroundNormal", QPalette::ButtonText},
    {"View", "ForegroundLink", QPalette::Link},
    {"View", "ForegroundVisited", QPalette::LinkVisited},
    {"Tooltip", "BackgroundNormal", QPalette::ToolTipBase},
    {"Tooltip", "ForegroundNormal", QPalette::ToolTipText},
};
// Qt's stand-in for KDE's default button and window colours, where kdeglobals has none.
constexpr QRgb KdeDefaultButton = qRgb(223, 220, 217);
constexpr QRgb KdeDefaultWindow = qRgb(214, 210, 208);
// Qt's KDE theme shades the bevels and greyed colours from the button colour, by these
// factors (QColor::darker's and lighter's percent) for a button lighter than half value, and
// by the mirrored ones for a darker button.
constexpr int HalfValue = 128;
constexpr int ShadeFull = 200;
constexpr int ShadeHalf = 150;
constexpr int MirroredFull = 50;
constexpr int MirroredHalf = 75;
constexpr int ColourChannels = 3;
constexpr int ChannelMax = 255;

QString SchemeName(const QString& set, const QString& key) { return KdeColourSetPrefix + set + u'/' + key; }

// "red,green,blue" as kdeglobals writes a colour.
std::optional<QColor> SchemeColour(const KdeSchemeColours& colours, const QString& name)
{
    const QStringList channels = colours.value(name).split(u',');
    if (channels.size() != ColourChannels)
        return std::nullopt;
    int rgb[ColourChannels];
    for (int i = 0; i < ColourChannels; ++i) {
        bool ok = false;
        rgb[i] = channels[i].trimmed().toInt(&ok);
        if (!ok || rgb[i] < 0 || rgb[i] > ChannelMax)
            return std::nullopt;
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

QList<PortalSettings::Key> SchemeKeys()
{
    QList<PortalSettings::Key> keys;
    for (const SchemeRole& role : SchemeRoles)
        keys.append({KdeGlobalsPrefix + KdeColourSetPrefix + QLatin1String(role.set), QLatin1String(role.key)});
    return keys;
}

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

QPalette KdeSchemePalette(const KdeSchemeColours& colours, const QPalette& standard)
{
    const std::optional<QColor> button =
        SchemeColour(colours, SchemeName(QStringLiteral("Button"), QStringLiteral("BackgroundNormal")));
    if (!button)
        return QPalette(QColor(KdeDefaultButton), QColor(KdeDefaultWindow));
    QPalette palette = standard;
    for (const SchemeRole& role : SchemeRoles) {
        if (const auto colour = SchemeColour(colours, SchemeName(QLatin1String(role.set), QLatin1String(role.key))))
            palette.setColor(role.role, *colour);
    }
    const bool light = button->value() > HalfValue;
    const QColor dark = button->darker(light ? ShadeFull : MirroredFull);
    const QColor darkHalf = button->darker(light ? ShadeHalf : MirroredHalf);
    const QColor lightHalf = button->lighter(light ? ShadeHalf : MirroredHalf);
    const QColor lightFull = button->lighter(light ? ShadeFull : MirroredFull);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, dark);
    for (const QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
        palette.setColor(QPalette::Disabled, role, *button);
    palette.setColor(QPalette::Disabled, QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, darkHalf);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, lightHalf);
    palette.setColor(QPalette::Light, lightFull);
    palette.setColor(QPalette::Midlight, lightHalf);
    palette.setColor(QPalette::Mid, darkHalf);
    palette.setColor(QPalette::Dark, dark);
    return palette;
}

bool QtMayMissKdeSchemeChanges()
{
    if (!QGuiApplication::desktopSettingsAware())
        return false;
    // Qt's own choice: its KDE theme where the desktop is KDE.
    constexpr int PlasmaWhosePortalMissesChanges = 5;
    const QString theme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME");
    return qgetenv("XDG_CURRENT_DESKTOP").compare("KDE", Qt::CaseInsensitive) == 0 &&
           qEnvironmentVariableIntValue("KDE_SESSION_VERSION") == PlasmaWhosePortalMissesChanges &&
           (theme.isEmpty() || theme.compare(QStringLiteral("kde"), Qt::CaseInsensitive) == 0);
}

SettingsPortal::SettingsPortal(const QDBusConnection& bus, int replyDeadlineMs, QObject* parent)
    : QObject(parent),
      Settings_(bus, {{AppearanceGroup, ColourSchemeKey}, {AppearanceGroup, ContrastKey}, {GnomeA11yGroup, HighContrastKey}},
                replyDeadlineMs),
      FollowsKdeScheme_(QtMayMissKdeSchemeChanges())
{
    connect(&Settings_, &PortalSettings::Changed, this, &SettingsPortal::Take);
    connect(&Settings_, &PortalSettings::Settled, this, &SettingsPortal::Settled);
    if (FollowsKdeScheme_) {
        connect(&Settings_, &PortalSettings::ChangeTold, this, &SettingsPortal::FollowChange);
        connect(&Settings_, &PortalSettings::ReadsEnded, this, &SettingsPortal::KdeSchemeRead);
    }
}

// A scheme that may have changed: its colours are read, one read at a time.
void SettingsPortal::FollowChange(const QString& group, const QString& key)
{
    const bool scheme = (group == KdeGeneralGroup && key == KdeColorSchemeKey) ||
                        (group == AppearanceGroup && key == ColourSchemeKey) ||
                        group.startsWith(KdeGlobalsPrefix + KdeColourSetPrefix);
    if (scheme)
        ReadKdeScheme();
}

void SettingsPortal::ReadKdeScheme()
{
    if (ReadingKdeScheme_) {
        KdeSchemeChangedMeanwhile_ = true;
        return;
    }
    ReadingKdeScheme_ = true;
    KdeSchemeChangedMeanwhile_ = false;
    KdeSchemeRead_.clear();
    Settings_.ReadNow(SchemeKeys());
}

// A colour the portal no longer has is left out, as Qt leaves out one kdeglobals lacks.
void SettingsPortal::KdeSchemeRead()
{
    ReadingKdeScheme_ = false;
    if (KdeSchemeChangedMeanwhile_) {
        ReadKdeScheme();
        return;
    }
    if (KdeSchemeKnown_ && KdeSchemeRead_ == KdeScheme_)
        return;
    KdeSchemeKnown_ = true;
    KdeScheme_ = KdeSchemeRead_;
    emit KdeSchemeChanged();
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
    } else if (ReadingKdeScheme_ && group.startsWith(KdeGlobalsPrefix + KdeColourSetPrefix)) {
        KdeSchemeRead_.insert(group.mid(KdeGlobalsPrefix.size()) + u'/' + key, value.toString());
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
    connect(&Portal_, &SettingsPortal::KdeSchemeChanged, this, &DesktopPalette::TakeKdeScheme);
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
    Set(wanted, override);
}

void DesktopPalette::Set(const QPalette& wanted, bool override)
{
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

// Qt makes the application's palette of the scheme's colours over its style's standard
// palette, and the style polishes it; the palette is then the program's own, set again to
// restore it.
void DesktopPalette::TakeKdeScheme()
{
    QStyle* style = QApplication::style();
    QPalette scheme = KdeSchemePalette(Portal_.KdeScheme(), style->standardPalette());
    style->polish(scheme);
    // Qt followed the scheme itself: it heard of it before its colours were read here.
    if (scheme == Handed_)
        return;
    Handed_ = scheme;
    HandedWasSet_ = true;
    const QPalette wanted = PaletteFor(Handed_, Preference(), Portal_.HighContrast());
    Set(wanted, wanted != Handed_);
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
