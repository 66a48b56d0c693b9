// The frame around the window as it shows: Qt's Adwaita shadow side by side, the decoration
// plugin Qt loaded, and the frame an X11 window manager draws where it reports it unscaled.
#include "ui/window_frame.h"

#include <QtTest>

using namespace brelsamo;

class WindowFrameTests : public QObject {
    Q_OBJECT

private slots:
    void theAdwaitaShadowIsWhatLiesPastItsBorderAndTitleBar_data()
    {
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QMargins>("shadow");
        const int s = AdwaitaShadowWidth;
        const int b = AdwaitaBorderWidth;
        const int t = AdwaitaTitleBarHeight;
        QTest::newRow("floating") << QMargins(s + b, s + t + b, s + b, s + b) << QMargins(s, s, s, s);
        QTest::newRow("maximized: the title bar alone") << QMargins(0, t, 0, 0) << QMargins();
        QTest::newRow("tiled left") << QMargins(0, s + t + b, s + b, s + b) << QMargins(0, s, s, s);
        QTest::newRow("tiled right and bottom") << QMargins(s + b, s + t + b, 0, 0) << QMargins(s, s, 0, 0);
        QTest::newRow("tiled top") << QMargins(s + b, t, s + b, s + b) << QMargins(s, 0, s, s);
        QTest::newRow("no frame") << QMargins() << QMargins();
    }

    void theAdwaitaShadowIsWhatLiesPastItsBorderAndTitleBar()
    {
        QFETCH(QMargins, frame);
        QFETCH(QMargins, shadow);
        QCOMPARE(AdwaitaShadowOf(frame), shadow);
    }

    // Mutter on X11 puts its frame window around the client before it gives that window its
    // size: Qt then reads, for a moment, a frame box smaller than the client (GNOME 48 under
    // load: 123x160 around a 705x203 client). That box is no frame; fitted to it, the window
    // would ask to be wider than the screen.
    void theFrameIsOnlyOneThatLiesAroundTheClient_data()
    {
        QTest::addColumn<QRect>("outer");
        QTest::addColumn<QRect>("client");
        QTest::addColumn<std::optional<QMargins>>("frame");
        QTest::newRow("Mutter's title bar") << QRect(367, 383, 705, 240) << QRect(367, 420, 705, 203)
                                            << std::optional(QMargins(0, 37, 0, 0));
        QTest::newRow("KWin's border all round") << QRect(100, 100, 715, 239) << QRect(105, 129, 705, 205)
                                                 << std::optional(QMargins(5, 29, 5, 5));
        QTest::newRow("none yet: no window manager, or not framed") << QRect(367, 383, 705, 203)
                                                                     << QRect(367, 383, 705, 203)
                                                                     << std::optional<QMargins>();
        QTest::newRow("none yet: a frame window not sized, inside the client")
            << QRect(0, 0, 123, 160) << QRect(0, 0, 705, 203) << std::optional<QMargins>();
        QTest::newRow("none yet: a title bar over a frame still narrower than the client")
            << QRect(367, 383, 600, 240) << QRect(367, 420, 705, 203) << std::optional<QMargins>();
    }

    void theFrameIsOnlyOneThatLiesAroundTheClient()
    {
        QFETCH(QRect, outer);
        QFETCH(QRect, client);
        QFETCH(std::optional<QMargins>, frame);
        QCOMPARE(FrameAround(outer, client), frame);
    }

    void theDecorationIsTheLoadedPlugin_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("decoration");
        const QString plugins = "/usr/lib/x86_64-linux-gnu/qt6/plugins";
        const QString qtWayland = plugins + "/platforms/libqwayland-generic.so";
        QTest::newRow("Adwaita") << QStringList{qtWayland, plugins + "/wayland-decoration-client/libadwaita.so"}
                                 << QByteArray("adwaita");
        QTest::newRow("bradient") << QStringList{qtWayland, plugins + "/wayland-decoration-client/libbradient.so"}
                                  << QByteArray("bradient");
        QTest::newRow("none: Wayland with the compositor's title bar") << QStringList{qtWayland} << QByteArray();
        QTest::newRow("none: GTK's libadwaita is no Qt plugin")
            << QStringList{"/usr/lib/x86_64-linux-gnu/libadwaita-1.so.0"} << QByteArray();
        QTest::newRow("none: X11") << QStringList{plugins + "/platforms/libqxcb.so"} << QByteArray();
        QTest::newRow("none: nothing loaded") << QStringList{} << QByteArray();
    }

    void theDecorationIsTheLoadedPlugin()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, decoration);
        QCOMPARE(DecorationOfLoadedFiles(files), decoration);
    }

    // KWin 5.27 under Wayland reports its title bar as 29 px at every scale and draws it 29 x
    // scale; 6.3 reports what it draws. Mutter's frame window also holds invisible resize
    // borders, which the report rightly leaves out.
    void theDrawnFrameIsTheTreesWhereTheReportIsUnscaled_data()
    {
        QTest::addColumn<QMargins>("reported");
        QTest::addColumn<QMargins>("tree");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QMargins>("drawn");
        QTest::newRow("KWin 5.27 at 2") << QMargins(0, 29, 0, 0) << QMargins(0, 58, 0, 0) << 2.0 << QMargins(0, 58, 0, 0);
        QTest::newRow("KWin 5.27 at 1.5") << QMargins(0, 29, 0, 0) << QMargins(0, 44, 0, 0) << 1.5 << QMargins(0, 44, 0, 0);
        QTest::newRow("KWin 5.27 at 1.25") << QMargins(0, 29, 0, 0) << QMargins(0, 36, 0, 0) << 1.25 << QMargins(0, 36, 0, 0);
        QTest::newRow("KWin 5.27 at 2, with borders") << QMargins(2, 29, 2, 2) << QMargins(4, 58, 4, 4) << 2.0 << QMargins(4, 58, 4, 4);
        QTest::newRow("KWin 6.3 at 2") << QMargins(0, 56, 0, 0) << QMargins(0, 56, 0, 0) << 2.0 << QMargins(0, 56, 0, 0);
        QTest::newRow("KWin 6.3 at 1.5") << QMargins(0, 42, 0, 0) << QMargins(0, 42, 0, 0) << 1.5 << QMargins(0, 42, 0, 0);
        QTest::newRow("at 1") << QMargins(0, 29, 0, 0) << QMargins(0, 29, 0, 0) << 1.0 << QMargins(0, 29, 0, 0);
        QTest::newRow("Mutter's invisible borders") << QMargins(0, 37, 0, 0) << QMargins(10, 37, 10, 10) << 1.0 << QMargins(0, 37, 0, 0);
        QTest::newRow("Mutter's invisible borders at 2") << QMargins(0, 74, 0, 0) << QMargins(20, 74, 20, 20) << 2.0 << QMargins(0, 74, 0, 0);
    }

    void theDrawnFrameIsTheTreesWhereTheReportIsUnscaled()
    {
        QFETCH(QMargins, reported);
        QFETCH(QMargins, tree);
        QFETCH(double, scale);
        QFETCH(QMargins, drawn);
        QCOMPARE(DrawnFrame(reported, tree, scale), drawn);
    }
};

QTEST_APPLESS_MAIN(WindowFrameTests)
#include "window_frame_tests.moc"
