// The desktop's dark preference and its high contrast, read from the real settings portal of
// a GNOME session (testing/desktop_session.sh --desktop gnome-wayland: xdg-desktop-portal with
// its GNOME back end, set as GNOME's Settings sets them, with gsettings) at start and while
// the program runs; a portal that is missing or hung holds nothing up; and the window,
// offscreen, turns dark, high-contrast and back to light with it.
#include "testing/processes.h"
#include "testing/screen_probe.h"
#include "testing/window_fixture.h"
#include "ui/desktop_appearance.h"
#include "ui/main_window.h"
#include "ui/window_colours.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QMenuBar>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <optional>

#include <sys/types.h>

using namespace brelsamo;

Q_DECLARE_METATYPE(brelsamo::ColourPreference)

// A failed check in CheckWindowIs ends the test function too.
#define CHECK_WINDOW_IS(window, kind)                                                                           \
    do {                                                                                                       \
        CheckWindowIs(window, kind);                                                                           \
        if (QTest::currentTestFailed())                                                                        \
            return;                                                                                            \
    } while (false)

namespace {

// The portal may first be started by the bus, its back ends with it.
constexpr int PortalAnswerMs = 20000;
// A portal that does not answer is given up after this in the tests, and the test waits
// that long and a margin for it.
constexpr int ShortDeadlineMs = 500;
constexpr int GiveUpMarginMs = 5000;
constexpr int GsettingsMs = 10000;   // gsettings may first have dconf's service started
// How long the portal stays stopped while a window waits for it to answer.
constexpr int PortalStoppedMs = 300;

const char* const SchemeValue[] = {"default", "prefer-dark", "prefer-light"};
const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
constexpr int PortalPollMs = 50;   // between two reads while dconf and the back end catch up
// The portal's back ends that read GNOME's settings, and their own interface.
const QStringList GnomeBackEnds{QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"),
                                QStringLiteral("org.freedesktop.impl.portal.desktop.gtk")};
const QString ImplSettingsInterface = QStringLiteral("org.freedesktop.impl.portal.Settings");

// The session's portal, on the session's bus.
QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

std::optional<pid_t> PortalPid()
{
    const QDBusReply<uint> pid = Bus().interface()->servicePid(PortalService);
    return pid.isValid() ? std::optional(pid_t(pid.value())) : std::nullopt;
}

// Stops a process while it lives, and lets it go on again however the test ends.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : Pid_(pid), Stopped_(::kill(pid, SIGSTOP) == 0) {}
    ~StoppedProcess()
    {
        if (Stopped_)
            ::kill(Pid_, SIGCONT);
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    bool IsStopped() const { return Stopped_; }

private:
    pid_t Pid_;
    bool Stopped_;
};

// A window that notes the palette it first painted in.
class FirstPaintRecorder : public QWidget {
public:
    std::optional<PaletteKind> PaintedIn;
    std::optional<PaletteKind> ApplicationIn;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!PaintedIn) {
            PaintedIn = KindOf(palette());
            ApplicationIn = KindOf(QApplication::palette());
        }
        QWidget::paintEvent(event);
    }
};

}  // namespace

class DesktopAppearanceTests : public QObject {
    Q_OBJECT

private:
    QPalette startPalette_;
    QString error_;

    // gsettings set org.gnome.desktop.interface <key> <value>, as GNOME's Settings does.
    bool SetInterface(const QString& key, const QString& value)
    {
        return testing::RunTool("gsettings", {"set", "org.gnome.desktop.interface", key, value}, GsettingsMs, &error_)
            .has_value();
    }

    bool SetScheme(ColourPreference preference)
    {
        return SetInterface(QStringLiteral("color-scheme"), QString::fromLatin1(SchemeValue[int(preference)]));
    }

    // GNOME's High Contrast switch, as GNOME's Settings sets it.
    bool SetHighContrast(bool on)
    {
        return testing::RunTool("gsettings",
                                {"set", "org.gnome.desktop.a11y.interface", "high-contrast", on ? "true" : "false"},
                                GsettingsMs, &error_)
            .has_value();
    }

    // The colour scheme that a service answers a read of Settings with, or nullopt.
    static std::optional<uint> ReadScheme(const QString& service, const QString& interface)
    {
        QDBusMessage read = QDBusMessage::createMethodCall(service, PortalPath, interface, "Read");
        read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        const QDBusMessage reply = Bus().call(read, QDBus::Block, PortalAnswerMs);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return std::nullopt;
        QVariant value = reply.arguments().value(0);
        while (value.userType() == qMetaTypeId<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        return value.toUInt();
    }

    // Waits until every back end that serves GNOME's settings, and then the portal, answer a
    // read with the preference. The portal relays the change signals of each back end, in
    // no order between back ends: one slower than the other may still send the signal of a
    // setting made before, after a later one. A service sends the signals of every setting
    // made before it answers, so once all have answered, no signal of an earlier setting is
    // still on its way to this process.
    bool PortalServes(ColourPreference preference)
    {
        QStringList services = GnomeBackEnds;
        services.removeIf([](const QString& name) { return !Bus().interface()->isServiceRegistered(name); });
        QElapsedTimer timer;
        timer.start();
        for (const QString& service : services) {
            while (ReadScheme(service, ImplSettingsInterface) != uint(preference)) {
                if (timer.elapsed() > PortalAnswerMs)
                    return false;
                QTest::qWait(PortalPollMs);
            }
        }
        while (ReadScheme(PortalService, SettingsInterface) != uint(preference)) {
            if (timer.elapsed() > PortalAnswerMs)
                return false;
            QTest::qWait(PortalPollMs);
        }
        return true;
    }

    // The window's palette is of the kind wanted, and the client area and the menu bar are
    // painted in its colours.
    static void CheckWindowIs(TForm1& window, PaletteKind kind)
    {
        QTRY_VERIFY_WITH_TIMEOUT(KindOf(window.palette()) == kind, PortalAnswerMs);
        QCoreApplication::processEvents();
        const QImage client = window.ClientContents->grab().toImage();
        QCOMPARE(QColor(testing::MostCommonColour(client, client.rect())).name(), ColoursFor(window.palette()).client.name());
        const QImage bar = window.MainMenu1->grab().toImage();
        QCOMPARE(QColor(testing::MostCommonColour(bar, bar.rect())).name(), window.palette().color(QPalette::Window).name());
    }

private slots:
    void initTestCase() { startPalette_ = QApplication::palette(); }

    // Every function starts from GNOME's defaults: no preference, the light theme.
    void init()
    {
        QVERIFY2(qEnvironmentVariable("BRELSAMO_DESKTOP").startsWith("gnome-"),
                 "run under desktop_session.sh --desktop gnome-wayland");
        QVERIFY2(SetScheme(ColourPreference::None) && SetInterface(QStringLiteral("gtk-theme"), QStringLiteral("Adwaita")) &&
                     SetHighContrast(false),
                 qPrintable(error_));
        QVERIFY2(PortalServes(ColourPreference::None), "the portal does not serve the desktop's defaults");
    }

    void cleanup() { QApplication::setPalette(startPalette_); }

    void readsTheColourSchemeAtStart_data()
    {
        QTest::addColumn<ColourPreference>("preference");
        QTest::newRow("prefer dark") << ColourPreference::Dark;
        QTest::newRow("prefer light") << ColourPreference::Light;
        QTest::newRow("no preference") << ColourPreference::None;
    }

    void readsTheColourSchemeAtStart()
    {
        QFETCH(ColourPreference, preference);
        QVERIFY2(SetScheme(preference), qPrintable(error_));
        SettingsPortal portal(Bus());
        QTRY_VERIFY_WITH_TIMEOUT(portal.IsSettled(), PortalAnswerMs);
        // An answer, not a call given up: the portal runs.
        QVERIFY(PortalPid());
        QCOMPARE(portal.Preference(), preference);
    }

    void followsTheColourSchemeChangedWhileRunning()
    {
        SettingsPortal portal(Bus());
        QSignalSpy changes(&portal, &SettingsPortal::PreferenceChanged);
        QTRY_VERIFY_WITH_TIMEOUT(portal.IsSettled(), PortalAnswerMs);
        QCOMPARE(portal.Preference(), ColourPreference::None);
        for (const ColourPreference preference :
             {ColourPreference::Dark, ColourPreference::None, ColourPreference::Light, ColourPreference::Dark}) {
            QVERIFY2(SetScheme(preference), qPrintable(error_));
            QVERIFY2(PortalServes(preference), "the portal and its back ends do not serve the preference set");
            QTRY_COMPARE_WITH_TIMEOUT(portal.Preference(), preference, PortalAnswerMs);
        }
        QCOMPARE(changes.size(), 4);
        QCOMPARE(changes.last().at(0).value<ColourPreference>(), ColourPreference::Dark);
    }

    // A GTK theme changed while running counts as a preference on Qt 6.4, which follows no
    // such change itself: a -dark one as dark, any other as light. Qt 6.5 and later follow
    // the theme, palette and all, and the preference stays the color-scheme's.
    void followsAGtkThemeChangedWhileRunningWhereQtDoesNot()
    {
        constexpr bool QtFollows = QT_VERSION >= QT_VERSION_CHECK(6, 5, 0);
        SettingsPortal portal(Bus());
        QTRY_VERIFY_WITH_TIMEOUT(portal.IsSettled(), PortalAnswerMs);
        QSignalSpy changes(&portal, &SettingsPortal::PreferenceChanged);
        const std::pair<const char*, ColourPreference> themes[] = {{"Adwaita-dark", ColourPreference::Dark},
                                                                  {"Adwaita", ColourPreference::Light}};
        for (const auto& [theme, leaning] : themes) {
            QVERIFY2(SetInterface(QStringLiteral("gtk-theme"), QString::fromLatin1(theme)), qPrintable(error_));
            if (!QtFollows)
                QTRY_COMPARE_WITH_TIMEOUT(portal.Preference(), leaning, PortalAnswerMs);
        }
        // A stated color-scheme wins over the theme's name.
        QVERIFY2(SetScheme(ColourPreference::Dark), qPrintable(error_));
        QTRY_COMPARE_WITH_TIMEOUT(portal.Preference(), ColourPreference::Dark, PortalAnswerMs);
        // The portal sends its changes in order: on a Qt that follows the theme, the two
        // themes' changes, sent before, left the preference alone.
        QCOMPARE(changes.size(), QtFollows ? 1 : 3);
    }

    // A portal stopped in the middle of its work answers nothing: the call is given up at
    // its deadline, with no preference; the constructor never waits for it.
    void aHungPortalIsGivenUp()
    {
        QVERIFY2(SetScheme(ColourPreference::Dark), qPrintable(error_));
        {
            SettingsPortal first(Bus());
            QTRY_VERIFY_WITH_TIMEOUT(first.IsSettled(), PortalAnswerMs);
        }
        const auto pid = PortalPid();
        QVERIFY(pid);
        const StoppedProcess stopped(*pid);
        QVERIFY(stopped.IsStopped());
        QElapsedTimer clock;
        clock.start();
        SettingsPortal portal(Bus(), ShortDeadlineMs);
        QVERIFY(clock.elapsed() < ShortDeadlineMs);
        QVERIFY(!portal.IsSettled());
        QTRY_VERIFY_WITH_TIMEOUT(portal.IsSettled(), ShortDeadlineMs + GiveUpMarginMs);
        QCOMPARE(portal.Preference(), ColourPreference::None);
        QVERIFY(!portal.HighContrast());
    }

    // The window first shows once the portal has answered, in the desktop's dark colours
    // already; a portal that hangs holds it back until the deadline, and no longer.
    void theWindowFirstShowsInTheDesktopsColours_data()
    {
        QTest::addColumn<bool>("portalAnswers");
        QTest::newRow("portal slow to answer") << true;
        QTest::newRow("portal hung") << false;
    }

    void theWindowFirstShowsInTheDesktopsColours()
    {
        QFETCH(bool, portalAnswers);
        QVERIFY2(SetScheme(ColourPreference::Dark), qPrintable(error_));
        QVERIFY2(PortalServes(ColourPreference::Dark), "the portal does not serve the dark preference");
        const auto pid = PortalPid();
        QVERIFY(pid);
        std::optional<StoppedProcess> stopped(std::in_place, *pid);
        QVERIFY(stopped->IsStopped());
        // Asked of the bus, not of the portal, which cannot answer now.
        QVERIFY(PortalIsRunning(Bus()));
        SettingsPortal portal(Bus());
        DesktopPalette palette(portal);
        FirstPaintRecorder window;
        const int deadlineMs = portalAnswers ? PortalAnswerMs : ShortDeadlineMs;
        QElapsedTimer clock;
        clock.start();
        ShowOnceSettled(window, deadlineMs, portal);
        QVERIFY(!window.isVisible());
        if (portalAnswers) {
            QTest::qWait(PortalStoppedMs);
            QVERIFY(!window.isVisible());
            stopped.reset();
        }
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), deadlineMs + GiveUpMarginMs);
        QTRY_VERIFY_WITH_TIMEOUT(window.PaintedIn.has_value(), GiveUpMarginMs);
        if (portalAnswers)
            QVERIFY2(window.PaintedIn == PaletteKind::Dark,
                     qPrintable(QStringLiteral("first painted in palette kind %1 (0 light, 1 dark, 2 high contrast), "
                                               "application %4, window %2 on %3")
                                    .arg(int(*window.PaintedIn))
                                    .arg(window.palette().color(QPalette::WindowText).name(),
                                         window.palette().color(QPalette::Window).name())
                                    .arg(int(*window.ApplicationIn))));
        else
            QVERIFY(clock.elapsed() >= deadlineMs);
    }

    void noBusMeansNoPreference()
    {
        const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                   QStringLiteral("no bus"));
        QVERIFY(!none.isConnected());
        QVERIFY(!PortalIsRunning(none));
        SettingsPortal portal(none);
        QTRY_VERIFY_WITH_TIMEOUT(portal.IsSettled(), GiveUpMarginMs);
        QCOMPARE(portal.Preference(), ColourPreference::None);
        QDBusConnection::disconnectFromBus(QStringLiteral("no bus"));
    }

    // The window opened under GNOME's dark style with Qt's light palette is dark from the
    // start, goes light when the desktop does and dark again, and in between has Qt's own
    // palette back.
    void windowFollowsTheDarkPreferenceAtStartAndLive()
    {
        QVERIFY2(SetScheme(ColourPreference::Dark), qPrintable(error_));
        SettingsPortal portal(Bus());
        DesktopPalette palette(portal);
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.Window));
        CHECK_WINDOW_IS(shown.Window, PaletteKind::Dark);
        QCOMPARE(QApplication::palette(), DarkDesktopPalette());

        QVERIFY2(SetScheme(ColourPreference::None), qPrintable(error_));
        CHECK_WINDOW_IS(shown.Window, PaletteKind::Light);
        QCOMPARE(QApplication::palette(), WithReadableSelection(startPalette_));
        QCOMPARE(ColoursFor(shown.Window.palette()).client, QColor(LightClientColour));

        QVERIFY2(SetScheme(ColourPreference::Dark), qPrintable(error_));
        CHECK_WINDOW_IS(shown.Window, PaletteKind::Dark);
    }

    // Handed a dark palette while the desktop prefers light, the window goes light; with no
    // preference it has the handed one again, and takes a new one Qt hands meanwhile.
    void windowFollowsTheLightPreferenceOverADarkPalette()
    {
        const QPalette handedDark = DarkDesktopPalette();
        QApplication::setPalette(handedDark);
        QVERIFY2(SetScheme(ColourPreference::Light), qPrintable(error_));
        SettingsPortal portal(Bus());
        DesktopPalette palette(portal);
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.Window));
        CHECK_WINDOW_IS(shown.Window, PaletteKind::Light);

        QVERIFY2(SetScheme(ColourPreference::None), qPrintable(error_));
        CHECK_WINDOW_IS(shown.Window, PaletteKind::Dark);
        QCOMPARE(QApplication::palette(), WithReadableSelection(handedDark));

        // A new theme's palette, light, under a dark preference: the dark one is taken.
        QApplication::setPalette(startPalette_);
        QVERIFY2(SetScheme(ColourPreference::Dark), qPrintable(error_));
        CHECK_WINDOW_IS(shown.Window, PaletteKind::Dark);
        QCOMPARE(palette.Handed(), startPalette_);
    }

    void readsHighContrastAtStart_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("high contrast") << true;
        QTest::newRow("ordinary contrast") << false;
    }

    void readsHighContrastAtStart()
    {
        QFETCH(bool, on);
        QVERIFY2(SetHighContrast(on), qPrintable(error_));
        SettingsPortal portal(Bus());
        QTRY_VERIFY_WITH_TIMEOUT(portal.IsSettled(), PortalAnswerMs);
        QVERIFY(PortalPid());
        QCOMPARE(portal.HighContrast(), on);
    }

    void followsHighContrastSwitchedWhileRunning()
    {
        SettingsPortal portal(Bus());
        QSignalSpy changes(&portal, &SettingsPortal::HighContrastChanged);
        QTRY_VERIFY_WITH_TIMEOUT(portal.IsSettled(), PortalAnswerMs);
        QVERIFY(!portal.HighContrast());
        for (const bool on : {true, false, true}) {
            QVERIFY2(SetHighContrast(on), qPrintable(error_));
            QTRY_COMPARE_WITH_TIMEOUT(portal.HighContrast(), on, PortalAnswerMs);
        }
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.last().at(0).toBool(), true);
    }

    // The window opened under GNOME's High Contrast takes the high-contrast palette at once,
    // dark with a dark preference, and Qt's own (its selection readable) when it is off.
    void windowFollowsHighContrastAtStartAndLive()
    {
        QVERIFY2(SetHighContrast(true), qPrintable(error_));
        SettingsPortal portal(Bus());
        DesktopPalette palette(portal);
        ShownWindow shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.Window));
        CHECK_WINDOW_IS(shown.Window, PaletteKind::HighContrast);
        QCOMPARE(QApplication::palette(), HighContrastDesktopPalette(false));

        QVERIFY2(SetScheme(ColourPreference::Dark), qPrintable(error_));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::palette(), HighContrastDesktopPalette(true), PortalAnswerMs);
        CHECK_WINDOW_IS(shown.Window, PaletteKind::HighContrast);

        QVERIFY2(SetHighContrast(false), qPrintable(error_));
        CHECK_WINDOW_IS(shown.Window, PaletteKind::Dark);
        QCOMPARE(QApplication::palette(), DarkDesktopPalette());

        QVERIFY2(SetScheme(ColourPreference::None) && SetHighContrast(true), qPrintable(error_));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::palette(), HighContrastDesktopPalette(false), PortalAnswerMs);
        CHECK_WINDOW_IS(shown.Window, PaletteKind::HighContrast);
    }
};

QTEST_MAIN(DesktopAppearanceTests)
#include "desktop_appearance_tests.moc"
