// The desktop's larger text: which factor each desktop, platform and setting asks for, and
// that none is applied twice (ZoomFor); the settings as the desktops write them; the window
// zoomed, offscreen: every control at the form's numbers times the factor, its fonts too,
// every caption whole, no scroll bar, the menus zoomed, and a factor changed while it is
// open. Under a GNOME session (text_zoom_portal_tests), the factor from the real settings
// portal, set as GNOME's Settings sets it, at start and while the program runs, and the
// application font (the message box's) with it.
#include "testing/processes.h"
#include "testing/window_fixture.h"
#include "testing/window_form.h"
#include "ui/main_window.h"
#include "ui/text_zoom.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>

using namespace brelsamo;

Q_DECLARE_METATYPE(brelsamo::ZoomSettings)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

using testing::DesignedGeometry;
using testing::DesignedOuterGeometry;

// The application font as the rule tables hand it.
constexpr double HandedPointSize = 11.0;
constexpr double Tolerance = 1e-9;
// The portal may first be started by the bus, its back ends with it.
constexpr int PortalAnswerMs = 20000;
constexpr int GsettingsMs = 10000;   // gsettings may first have dconf's service started
// The form's own font, which the menu bar and its lists take.
constexpr int DesignedWindowFontPx = 11;

ZoomSettings Gnome(bool x11Client)
{
    ZoomSettings settings;
    settings.desktop = ZoomDesktop::Gnome;
    settings.x11Client = x11Client;
    settings.waylandSession = !x11Client;
    return settings;
}

ZoomSettings Kde(bool waylandSession, bool x11Client = true)
{
    ZoomSettings settings;
    settings.desktop = ZoomDesktop::Kde;
    settings.x11Client = x11Client;
    settings.waylandSession = waylandSession;
    return settings;
}

ZoomSettings WithXft(ZoomSettings settings, double atStart, double now, double qtScaleChange = 1.0)
{
    settings.startXftDpi = atStart;
    settings.xftDpi = now;
    settings.qtScaleChange = qtScaleChange;
    return settings;
}

QString Text(QWidget* control)
{
    if (auto* button = qobject_cast<QPushButton*>(control))
        return button->text();
    return qobject_cast<QLabel*>(control)->text();
}

bool RunGsettings(const QStringList& arguments, QString* error)
{
    return testing::RunTool(QStringLiteral("gsettings"), arguments, GsettingsMs, error).has_value();
}

}  // namespace

class TextZoomTests : public QObject {
    Q_OBJECT

private slots:
    void zoomFollowsEachDesktopsSetting_data();
    void zoomFollowsEachDesktopsSetting();
    void desktopSettingsAreRead_data();
    void desktopSettingsAreRead();
    void styleSheetLengthsZoom();
    void zoomedWindowKeepsItsDesignedLayout_data();
    void zoomedWindowKeepsItsDesignedLayout();
    void zoomChangedWhileOpenReturnsToTheDesign();
    void gnomeTextScalingIsFollowedFromThePortal();
};

void TextZoomTests::zoomFollowsEachDesktopsSetting_data()
{
    QTest::addColumn<ZoomSettings>("settings");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("applicationFontPt");

    ZoomSettings gnomeWayland = Gnome(false);
    gnomeWayland.gnomeTextScaling = 1.5;
    QTest::newRow("GNOME, Wayland client: text-scaling-factor") << gnomeWayland << 1.5 << 16.5;
    ZoomSettings gnomeWaylandLarge = gnomeWayland;
    gnomeWaylandLarge.gnomeTextScaling = 2.0;
    QTest::newRow("GNOME, Wayland client: factor 2") << gnomeWaylandLarge << 2.0 << 22.0;
    // GNOME's factor reaches an X11 window as Xft.dpi, which Qt applies at start.
    ZoomSettings gnomeX11 = WithXft(Gnome(true), 144, 144);
    gnomeX11.gnomeTextScaling = 1.5;
    QTest::newRow("GNOME, X11 client: Qt applied Xft.dpi") << gnomeX11 << 1.0 << HandedPointSize;
    QTest::newRow("GNOME, X11 client: Xft.dpi changed while open")
        << WithXft(gnomeX11, 96, 144) << 1.5 << 16.5;
    QTest::newRow("GNOME, X11 client: Xft.dpi lowered while open")
        << WithXft(gnomeX11, 144, 96) << 96.0 / 144 << HandedPointSize * 96 / 144;
    QTest::newRow("X11 client: a change Qt followed itself") << WithXft(gnomeX11, 96, 144, 1.5) << 1.0 << HandedPointSize;
    ZoomSettings gnomeNoXft = Gnome(true);
    gnomeNoXft.gnomeTextScaling = 1.25;
    QTest::newRow("GNOME, X11 client with no Xft.dpi set") << gnomeNoXft << 1.25 << 13.75;
    // A monitor scale is in Xft.dpi too (gsd-xsettings gives 96 x scale x factor) and Qt
    // applies all of it; a Wayland client's monitor scale is Qt's device pixel ratio.
    QTest::newRow("GNOME, X11 client: scale 2 and factor 1.5 at start") << WithXft(gnomeX11, 288, 288) << 1.0 << HandedPointSize;
    QTest::newRow("GNOME, X11 client: factor 1.5 at scale 2 while open") << WithXft(gnomeX11, 192, 288) << 1.5 << 16.5;

    ZoomSettings kdeForced = WithXft(Kde(true), 96, 96);
    kdeForced.forcedWaylandDpi = 144;
    QTest::newRow("KDE Wayland, X11 client: forced DPI") << kdeForced << 1.5 << 16.5;
    ZoomSettings kdeForcedScaled = WithXft(kdeForced, 192, 192);
    QTest::newRow("KDE Wayland, X11 client: forced DPI at scale 2") << kdeForcedScaled << 1.5 << 16.5;
    ZoomSettings kdeForcedWaylandClient = Kde(true, false);
    kdeForcedWaylandClient.forcedWaylandDpi = 144;
    QTest::newRow("KDE Wayland, Wayland client: forced DPI, fonts Qt's") << kdeForcedWaylandClient << 1.5 << HandedPointSize;
    // On X11 sessions the font DPI is Xft.dpi: a forced Wayland DPI there is nobody's.
    ZoomSettings kdeX11 = WithXft(Kde(false), 144, 144);
    kdeX11.forcedWaylandDpi = 144;
    QTest::newRow("KDE X11: font DPI as Xft.dpi, Qt's") << kdeX11 << 1.0 << HandedPointSize;
    QTest::newRow("KDE X11: font DPI changed while open") << WithXft(Kde(false), 96, 120) << 1.25 << 13.75;

    ZoomSettings kdeFont = WithXft(Kde(true), 96, 96);
    kdeFont.kdeGeneralFontPt = 14;
    QTest::newRow("KDE Wayland: General font 14 pt") << kdeFont << 1.4 << 14.0;
    ZoomSettings kdeDefaultFont = kdeFont;
    kdeDefaultFont.kdeGeneralFontPt = KdeDefaultFontPt;
    QTest::newRow("KDE: General font at its default") << kdeDefaultFont << 1.0 << KdeDefaultFontPt;
    ZoomSettings kdeFontX11 = WithXft(Kde(false), 120, 120);
    kdeFontX11.kdeGeneralFontPt = 14;
    QTest::newRow("KDE X11: General font 14 pt at font DPI 120") << kdeFontX11 << 1.4 << 14.0;
    ZoomSettings kdeBoth = kdeForced;
    kdeBoth.kdeGeneralFontPt = 12;
    QTest::newRow("KDE Wayland: forced DPI and General font 12 pt") << kdeBoth << 1.8 << 18.0;

    // Each desktop's own setting only.
    ZoomSettings kdeWithGnomeKey = Kde(true, false);
    kdeWithGnomeKey.gnomeTextScaling = 2.0;
    QTest::newRow("KDE: GNOME's factor is not KDE's") << kdeWithGnomeKey << 1.0 << HandedPointSize;
    ZoomSettings gnomeWithKdeFont = Gnome(false);
    gnomeWithKdeFont.kdeGeneralFontPt = 14;
    QTest::newRow("GNOME: KDE's font is not GNOME's") << gnomeWithKdeFont << 1.0 << HandedPointSize;
    ZoomSettings other;
    other.gnomeTextScaling = 2.0;
    other.kdeGeneralFontPt = 14;
    QTest::newRow("another desktop") << other << 1.0 << HandedPointSize;
    QTest::newRow("nothing known") << Gnome(false) << 1.0 << HandedPointSize;
}

void TextZoomTests::zoomFollowsEachDesktopsSetting()
{
    QFETCH(ZoomSettings, settings);
    QFETCH(double, factor);
    QFETCH(double, applicationFontPt);
    QVERIFY2(std::abs(ZoomFor(settings) - factor) < Tolerance, qPrintable(QString::number(ZoomFor(settings))));
    const double font = ApplicationFontPointSize(settings, HandedPointSize);
    QVERIFY2(std::abs(font - applicationFontPt) < Tolerance, qPrintable(QString::number(font)));
}

void TextZoomTests::desktopSettingsAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("value");

    QTest::newRow("Plasma 5 font") << "kde" << "Noto Sans,14,-1,5,50,0,0,0,0,0" << std::optional(14.0);
    QTest::newRow("Plasma 6 font") << "kde" << "Noto Sans,14,-1,5,400,0,0,0,0,0,0,0,0,0,0,1" << std::optional(14.0);
    QTest::newRow("fractional size") << "kde" << "Hack,10.5,-1,5,50,0,0,0,0,0" << std::optional(10.5);
    QTest::newRow("a pixel size instead") << "kde" << "Noto Sans,-1,18,5,50,0,0,0,0,0" << std::optional<double>();
    QTest::newRow("no size") << "kde" << "Noto Sans" << std::optional<double>();
    QTest::newRow("empty") << "kde" << "" << std::optional<double>();
    QTest::newRow("Xft.dpi alone") << "xft" << "Xft.dpi:\t144\n" << std::optional(144.0);
    QTest::newRow("Xft.dpi among others")
        << "xft" << "Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n" << std::optional(120.0);
    QTest::newRow("the last Xft.dpi wins") << "xft" << "Xft.dpi: 96\nXft.dpi: 192\n" << std::optional(192.0);
    QTest::newRow("no Xft.dpi") << "xft" << "Xcursor.theme:\tAdwaita\nXft.dpiScale:\t2\n" << std::optional<double>();
    QTest::newRow("no resources") << "xft" << "" << std::optional<double>();
}

void TextZoomTests::desktopSettingsAreRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(std::optional<double>, value);
    const std::optional<double> read = kind == u"kde" ? KdeFontPointSize(text) : XftDpiOf(text.toUtf8());
    QCOMPARE(read, value);
}

void TextZoomTests::styleSheetLengthsZoom()
{
    const QString sheet = QStringLiteral("font: bold 15px \"Liberation Sans\";");
    QCOMPARE(ZoomedStyleSheet(sheet, 1.5), QStringLiteral("font: bold 23px \"Liberation Sans\";"));
    QCOMPARE(ZoomedStyleSheet(QStringLiteral("QWidget { font: 11px \"Liberation Sans\"; }"), 2.0),
             QStringLiteral("QWidget { font: 22px \"Liberation Sans\"; }"));
    QCOMPARE(ZoomedStyleSheet(sheet, 1.0), sheet);
    QCOMPARE(ZoomedStyleSheet(QStringLiteral("border: 1.5px solid; margin: 2px 4px"), 2.0),
             QStringLiteral("border: 3px solid; margin: 4px 8px"));
}

void TextZoomTests::zoomedWindowKeepsItsDesignedLayout_data()
{
    QTest::addColumn<double>("factor");
    for (const double factor : {1.25, 1.4, 1.5, 2.0})
        QTest::addRow("%g", factor) << factor;
}

void TextZoomTests::zoomedWindowKeepsItsDesignedLayout()
{
    QFETCH(double, factor);
    ShownWindow shown;
    TForm1& window = shown.Window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The designed sizes, before any zoom.
    QMap<QString, QRect> designed;
    QMap<QString, int> designedPx;
    const auto controls = window.ClientContents->findChildren<QWidget*>();
    for (QWidget* control : controls) {
        designed[control->objectName()] = DesignedGeometry(control->objectName());
        designedPx[control->objectName()] = control->font().pixelSize();
    }
    const int menuBarHeight = window.MainMenu1->sizeHint().height();
    const int menuWidth = window.Option1->sizeHint().width();

    window.SetTextZoom(factor);
    window.Button_question->setEnabled(true);
    window.SetNoteButtonsEnabled(true);
    QTRY_COMPARE(window.frameGeometry().size(), Zoomed(DesignedOuterGeometry().size(), factor));
    QCoreApplication::processEvents();

    for (QWidget* control : controls) {
        const QString name = control->objectName();
        const QByteArray what = name.toUtf8();
        if (name == u"Label2") {
            // It sizes itself to its text: its place is designed.
            QCOMPARE(control->pos(), Zoomed(designed[name], factor).topLeft());
            QCOMPARE(control->size(), control->sizeHint());
        } else {
            QVERIFY2(control->geometry() == Zoomed(designed[name], factor), what);
        }
        QCOMPARE(control->font().pixelSize(), qRound(designedPx[name] * factor));
        // The caption whole in its control.
        const QString text = Text(control);
        const QRect area = testing::CaptionArea(control);
        const QFontMetrics metrics(control->font());
        QVERIFY2(metrics.horizontalAdvance(text) <= area.width() && metrics.height() <= area.height(),
                 qPrintable(QStringLiteral("%1: \"%2\" %3x%4 in %5x%6").arg(name, text)
                                .arg(metrics.horizontalAdvance(text)).arg(metrics.height())
                                .arg(area.width()).arg(area.height())));
    }
    QVERIFY(!window.ClientArea->horizontalScrollBar()->isVisible());
    QVERIFY(!window.ClientArea->verticalScrollBar()->isVisible());

    // The menu bar and its lists take the window's font, zoomed.
    const int zoomedPx = qRound(DesignedWindowFontPx * factor);
    QCOMPARE(window.MainMenu1->font().pixelSize(), zoomedPx);
    QCOMPARE(window.Option1->font().pixelSize(), zoomedPx);
    QCOMPARE(window.Menu1->font().pixelSize(), zoomedPx);
    QVERIFY2(window.MainMenu1->sizeHint().height() > menuBarHeight, "the menu bar grew");
    QVERIFY2(window.Option1->sizeHint().width() > menuWidth, "the list grew");
    const QFontMetrics menuMetrics(window.Option1->font());
    QVERIFY(menuMetrics.horizontalAdvance(window.Notationanglosaxonne1->text()) <
            window.Option1->sizeHint().width());
}

void TextZoomTests::zoomChangedWhileOpenReturnsToTheDesign()
{
    ShownWindow shown;
    TForm1& window = shown.Window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect outer = DesignedOuterGeometry();
    QTRY_COMPARE(window.frameGeometry(), outer);
    for (const double factor : {1.5, 2.0, 1.25, 1.0}) {
        window.SetTextZoom(factor);
        QCOMPARE(window.TextZoomFactor(), factor);
        QTRY_COMPARE(window.frameGeometry().size(), Zoomed(outer.size(), factor));
        QCOMPARE(window.Button_nouvellenote->geometry(), Zoomed(DesignedGeometry("Button_nouvellenote"), factor));
        QCOMPARE(window.Button13->font().pixelSize(), qRound(15 * factor));
        QCoreApplication::processEvents();
        QVERIFY2(!window.ClientArea->verticalScrollBar()->isVisible(), qPrintable(QString::number(factor)));
    }
    // Back at the design, on the screen; moved no further than the largest zoom asked.
    QTRY_COMPARE(window.frameGeometry().size(), outer.size());
    QVERIFY(window.screen()->availableGeometry().contains(window.frameGeometry()));
    QCOMPARE(window.Label4->geometry(), DesignedGeometry("Label4"));
}

// The real portal of a GNOME session, and gsettings as GNOME's Settings uses it: the factor
// at start and while the program runs, the window and the application font following it.
void TextZoomTests::gnomeTextScalingIsFollowedFromThePortal()
{
    if (qEnvironmentVariable("BRELSAMO_DESKTOP") != u"gnome-x11")
        QSKIP("needs the GNOME session of text_zoom_portal_tests");
    QString error;
    QVERIFY2(RunGsettings({"set", "org.gnome.desktop.interface", "text-scaling-factor", "1.5"}, &error), qPrintable(error));
    const QFont handed = QGuiApplication::font();
    {
        TextZoom zoom(QDBusConnection::sessionBus());
        QTRY_VERIFY_WITH_TIMEOUT(zoom.IsSettled(), PortalAnswerMs);
        // Offscreen the window is no X11 client: the portal's factor is the whole of it.
        QCOMPARE(zoom.Factor(), 1.5);
        QCOMPARE(QGuiApplication::font().pointSizeF(), handed.pointSizeF() * 1.5);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Brelsamo"), QStringLiteral("Mauvaise réponse"));
        QCOMPARE(box.font().pointSizeF(), handed.pointSizeF() * 1.5);

        ShownWindow shown;
        shown.Window.SetTextZoom(zoom.Factor());
        connect(&zoom, &TextZoom::FactorChanged, &shown.Window, &TForm1::SetTextZoom);
        QSignalSpy changed(&zoom, &TextZoom::FactorChanged);
        QVERIFY2(RunGsettings({"set", "org.gnome.desktop.interface", "text-scaling-factor", "1.25"}, &error),
                 qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), PortalAnswerMs);
        QCOMPARE(changed.last().at(0).toDouble(), 1.25);
        QCOMPARE(shown.Window.TextZoomFactor(), 1.25);
        QTRY_COMPARE(shown.Window.frameGeometry().size(), Zoomed(DesignedOuterGeometry().size(), 1.25));
        QCOMPARE(QGuiApplication::font().pointSizeF(), handed.pointSizeF() * 1.25);
    }
    QApplication::setFont(handed);
    QVERIFY2(RunGsettings({"reset", "org.gnome.desktop.interface", "text-scaling-factor"}, &error), qPrintable(error));
}

QTEST_MAIN(TextZoomTests)
#include "text_zoom_tests.moc"
