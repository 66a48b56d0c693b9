// The desktop's light or dark preference, read from the settings portal and followed while
// the program runs, and the application's palette made to agree with it.
// GNOME and KDE both serve the preference to every toolkit as the portal's
// org.freedesktop.appearance color-scheme. Qt 6.8 reads it for the title bar, yet its GTK
// theme still hands Adwaita's light palette under GNOME's dark style; Qt 6.4 follows it
// nowhere. So the window follows the portal itself: where the desktop prefers dark and the
// palette Qt handed is light, the whole application takes a dark one (PaletteFor). A KDE
// colour scheme that Qt missed is followed from the portal too (QtMayMissKdeSchemeChanges).
#pragma once

#include "ui/portal_settings.h"
#include "ui/window_colours.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QMap>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace brelsamo {

// A KDE colour scheme's colours as kdeglobals holds them, each "red,green,blue", by the name
// Qt reads them under: "Colors:SET/KEY" ("Colors:Window/BackgroundNormal").
using KdeSchemeColours = QMap<QString, QString>;

// The palette that Qt's own KDE platform theme makes of a colour scheme when it starts: the
// scheme's window, view, button, selection and tooltip colours, the bevels and the greyed
// colours shaded from its button colour, and `standard` (the style's standard palette) for
// the roles a scheme does not give. With no button colour, Qt's stand-in for KDE's defaults.
// A value that is not three numbers of 0 to 255 is left out.
QPalette KdeSchemePalette(const KdeSchemeColours& colours, const QPalette& standard);

// Whether Qt's palette comes from the KDE colour scheme and may miss a change of it: Qt's own
// KDE platform theme (which Qt picks in a KDE session unless QT_QPA_PLATFORMTHEME names
// another) in a Plasma 5 session. Qt reads the scheme again when the portal tells of a new
// scheme's name; Plasma 5.27's portal tells of no return to the default scheme (Breeze Light)
// but by the color-scheme, and of no colours changed under the same name. Plasma 6's own
// platform theme follows kdeglobals itself.
bool QtMayMissKdeSchemeChanges();

// The portal's answers (ui/portal_settings.h): a missing, slow or hung portal, or a bus that
// is not there, holds nothing up and leaves the preference at None and contrast ordinary.
class SettingsPortal : public QObject {
    Q_OBJECT

public:
    explicit SettingsPortal(const QDBusConnection& bus, int replyDeadlineMs = PortalSettings::DefaultReplyDeadlineMs,
                            QObject* parent = nullptr);

    // What the desktop prefers now: the portal's color-scheme, or, on a Qt that does not
    // follow a GTK theme changed while it runs (6.4), whether the GTK theme it was changed
    // to is a dark one, when the color-scheme states no preference.
    ColourPreference Preference() const;
    // Whether the desktop asks for high contrast: the portal's org.freedesktop.appearance
    // contrast is 1 (GNOME 48), or it serves GNOME's org.gnome.desktop.a11y.interface
    // high-contrast as true (GNOME 43's back end serves that key, and no contrast).
    bool HighContrast() const { return ContrastHigh_ || A11yHighContrast_; }
    // Whether the first reads have ended: answered, refused or given up.
    bool IsSettled() const { return Settings_.IsSettled(); }
    // The KDE colour scheme's colours as the portal served them after the scheme last
    // changed, where Qt may miss its changes (QtMayMissKdeSchemeChanges); empty before any
    // change.
    const KdeSchemeColours& KdeScheme() const { return KdeScheme_; }

signals:
    void PreferenceChanged(brelsamo::ColourPreference preference);
    void HighContrastChanged(bool highContrast);
    void Settled();
    void KdeSchemeChanged();

private:
    void Take(const QString& group, const QString& key, const QVariant& value);
    void FollowChange(const QString& group, const QString& key);
    void ReadKdeScheme();
    void KdeSchemeRead();

    PortalSettings Settings_;
    const bool FollowsKdeScheme_;
    KdeSchemeColours KdeScheme_;
    // The colours being read, while a read is under way; a change told meanwhile reads again.
    KdeSchemeColours KdeSchemeRead_;
    bool KdeSchemeKnown_ = false;
    bool ReadingKdeScheme_ = false;
    bool KdeSchemeChangedMeanwhile_ = false;
    ColourPreference ColourScheme_ = ColourPreference::None;
    ColourPreference LiveThemeLeaning_ = ColourPreference::None;
    bool ContrastHigh_ = false;
    bool A11yHighContrast_ = false;
};

// Keeps the application's palette at PaletteFor(the palette Qt handed, the preference, the
// desktop's high contrast):
// it remembers the palette Qt handed, takes the new one whenever Qt hands one (a theme
// changed), and gives Qt's own back when the preference no longer asks for a change. On
// Qt 6.5 and later, before the portal has answered, Qt's own colour scheme stands for it.
// Where Qt may miss a change of the KDE colour scheme (QtMayMissKdeSchemeChanges), a scheme
// applied later that Qt did not follow is made the handed palette the way Qt makes it at
// start (KdeSchemePalette), high-contrast ones included.
class DesktopPalette : public QObject {
    Q_OBJECT

public:
    explicit DesktopPalette(SettingsPortal& portal, QObject* parent = nullptr);
    ~DesktopPalette() override;

    QPalette Handed() const { return Handed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ColourPreference Preference() const;
    void Apply();
    // Sets the wanted palette: the handed one itself unless `override`.
    void Set(const QPalette& wanted, bool override);
    // The portal's new KDE colour scheme, made the handed palette as Qt makes it at start.
    void TakeKdeScheme();
    // Qt's own palette again, read while none of this class's is set.
    void RereadHanded();

    SettingsPortal& Portal_;
    QPalette Handed_;
    // The palette this class set last.
    QPalette Applied_;
    // Whether the handed palette was set by the program itself (QApplication::setPalette),
    // rather than given by the platform theme: it is then set again, not reset, to restore it.
    bool HandedWasSet_ = false;
    bool Overriding_ = false;
    bool Applying_ = false;
    bool RereadPending_ = false;
};

// The longest a window waits for the desktop's settings before it first shows, where the
// portal runs (PortalIsRunning): it answers in milliseconds, and on a busy machine well
// within this; one that hangs holds the window back no longer. A portal that the bus must
// first start takes most of a second: the window then shows at once, and takes the answers
// when they come.
inline constexpr int FirstShowDeadlineMs = 1000;

// Shows the window once every reader of the desktop's settings that shape it (each with
// IsSettled() and a Settled signal: SettingsPortal, TextZoom) has its first answers, or
// after deadlineMs, whichever comes first. The window then opens in its colours and at its
// zoom rather than changing just after it appears.
template <typename... Readers>
void ShowOnceSettled(QWidget& window, int deadlineMs, Readers&... readers)
{
    auto shown = std::make_shared<bool>(false);
    const auto show = [&window, shown] {
        if (!*shown) {
            *shown = true;
            // Qt 6.8 hands a new application palette on only to windows it has made already:
            // one set since this window was made would otherwise reach it after its first frame.
            QEvent paletteChange(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(&window, &paletteChange);
            window.show();
        }
    };
    const auto showIfSettled = [show, &readers...] {
        if ((readers.IsSettled() && ...))
            show();
    };
    (QObject::connect(&readers, &Readers::Settled, &window, showIfSettled), ...);
    QTimer::singleShot(deadlineMs, &window, show);
    showIfSettled();
}

}  // namespace brelsamo
