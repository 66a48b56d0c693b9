// The application shell: an exception escaping a click handler is shown in the standard
// error box and the program goes on; the icon, the version and the desktop file the program
// carries; the display platform it chooses on each desktop.
#include "app/brelsamo_application.h"
#include "app/display_platform.h"
#include "app/identity.h"
#include "exercise/exercise_state.h"
#include "ui/main_window.h"

#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVersionNumber>
#include <QtTest>

#include <memory>
#include <set>
#include <stdexcept>

using namespace brelsamo;

namespace {

const QString FailureMessage = QStringLiteral("Lecture impossible : périphérique absent");
constexpr int MainIconSide = 32;
constexpr int MainIconMaxColours = 16;
constexpr int BoxPollMs = 10;

// Playback that fails, so that "Ecouter" throws out of its handler.
class FailingNotePlayer : public NotePlayer {
public:
    void PlayNote(NoteIndex) override { throw std::runtime_error(FailureMessage.toStdString()); }
};

// What the error box showed before it was closed.
struct SeenBox {
    int count = 0;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

}  // namespace

class ShellTests : public QObject {
    Q_OBJECT

private:
    // The application object of the program itself, not the one QTest would make.
    int argc_ = 1;
    char argv0_[9] = "brelsamo";
    char* argv_[2] = {argv0_, nullptr};
    std::unique_ptr<BrelsamoApplication> application_;

private slots:
    void initTestCase() { application_ = std::make_unique<BrelsamoApplication>(argc_, argv_); }
    void cleanupTestCase() { application_.reset(); }

    void anExceptionInAHandlerIsShownAndTheProgramGoesOn()
    {
        ExerciseState exercise;
        FailingNotePlayer player;
        TForm1 window(exercise, player);
        Form1 = &window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The box is modal: it is read and closed from the event loop it runs.
        SeenBox seen;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible())
                    continue;
                ++seen.count;
                seen.title = box->windowTitle();
                seen.text = box->text();
                seen.icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            }
        });
        closer.start(BoxPollMs);

        QTest::mouseClick(window.Button_nouvellenote, Qt::LeftButton);
        const NoteIndex asked = exercise.CurrentNote();
        QTest::mouseClick(window.Button_question, Qt::LeftButton);  // throws from PlayNote

        QCOMPARE(seen.count, 1);
        QCOMPARE(seen.text, FailureMessage);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.title, QStringLiteral("brelsamo"));
        // The handler stopped at the exception: the note buttons were not enabled.
        QVERIFY(!window.Button1->isEnabled());

        // The program goes on: the window still takes clicks.
        QVERIFY(window.isVisible());
        QTest::mouseClick(window.Button_nouvellenote, Qt::LeftButton);
        QVERIFY(exercise.CurrentNote() != asked);
        QTest::mouseClick(window.Button_question, Qt::LeftButton);
        QCOMPARE(seen.count, 2);
        QVERIFY(window.isVisible());
        Form1 = nullptr;
    }

    void theWindowCarriesTheMainIcon()
    {
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(QSize(MainIconSide, MainIconSide)));
        const QImage image = icon.pixmap(MainIconSide, MainIconSide).toImage();
        QCOMPARE(image.size(), QSize(MainIconSide, MainIconSide));
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() <= MainIconMaxColours);
        QVERIFY(colours.size() > 2);

        ExerciseState exercise;
        FailingNotePlayer player;
        TForm1 window(exercise, player);
        QCOMPARE(window.windowIcon().pixmap(MainIconSide, MainIconSide).toImage(), image);
    }

    void theProgramCarriesItsVersions()
    {
        // The file version is the project's four-part version; the product version, which the
        // program reports as the application's, keeps its major and minor numbers.
        const QString project = QStringLiteral(BRELSAMO_PROJECT_VERSION);
        const QVersionNumber parts = QVersionNumber::fromString(project);
        QCOMPARE(parts.segmentCount(), 4);
        QCOMPARE(QString::fromLatin1(FileVersion), project);
        QCOMPARE(QString::fromLatin1(ProductVersion),
                 QStringLiteral("%1.%2.0.0").arg(parts.majorVersion()).arg(parts.minorVersion()));
        QCOMPARE(QApplication::applicationVersion(), QString::fromLatin1(ProductVersion));
        // The caption shows the file version's first three parts.
        ExerciseState exercise;
        FailingNotePlayer player;
        TForm1 window(exercise, player);
        QVERIFY(window.windowTitle().endsWith(" v" + project.section(u'.', 0, 2)));
        // No title of its own: the executable's name applies.
        QCOMPARE(QApplication::applicationName(), QStringLiteral("brelsamo"));
    }

    // The desktop matches the program's windows to its desktop file, named by the build's id.
    void theProgramNamesItsDesktopFile()
    {
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(BRELSAMO_APP_ID));
    }

    void theDisplayIsChosenForTheDesktop_data()
    {
        QTest::addColumn<QByteArray>("sessionType");   // "wayland", or "x11"
        QTest::addColumn<QByteArray>("currentDesktop");
        QTest::addColumn<bool>("hasAdwaita");
        QTest::addColumn<bool>("xwayland");
        QTest::addColumn<QByteArray>("chosenPlatform");
        QTest::addColumn<QByteArray>("chosenDecoration");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QByteArray>("decoration");
        const QByteArray none;
        const QByteArray xwaylandFirst = "xcb;wayland";
        // GNOME on Wayland: Qt's Adwaita title bar where Qt has it, GNOME's own through Xwayland where not.
        QTest::newRow("GNOME, Qt with Adwaita") << QByteArray("wayland") << QByteArray("GNOME") << true << true << none << none << none << QByteArray("adwaita");
        QTest::newRow("GNOME, Qt without Adwaita") << QByteArray("wayland") << QByteArray("GNOME") << false << true << none << none << xwaylandFirst << none;
        QTest::newRow("GNOME among others") << QByteArray("wayland") << QByteArray("ubuntu:GNOME") << false << true << none << none << xwaylandFirst << none;
        QTest::newRow("GNOME without Xwayland") << QByteArray("wayland") << QByteArray("GNOME") << false << false << none << none << none << none;
        // KDE on Wayland: through Xwayland, where KWin tells the window its frame.
        QTest::newRow("KDE") << QByteArray("wayland") << QByteArray("KDE") << true << true << none << none << xwaylandFirst << none;
        QTest::newRow("KDE without Xwayland") << QByteArray("wayland") << QByteArray("KDE") << true << false << none << none << none << none;
        // The user's own choice is kept; other desktops and X11 sessions keep Qt's.
        QTest::newRow("platform chosen") << QByteArray("wayland") << QByteArray("KDE") << true << true << QByteArray("wayland") << none << none << none;
        QTest::newRow("decoration chosen") << QByteArray("wayland") << QByteArray("GNOME") << true << true << none << QByteArray("bradient") << none << none;
        // A platform chosen on GNOME is kept whole: Qt then picks its Adwaita title bar by
        // itself, and the window learns it from what Qt loaded (ui/window_frame.h).
        QTest::newRow("Wayland chosen on GNOME, Qt with Adwaita") << QByteArray("wayland") << QByteArray("GNOME") << true << true << QByteArray("wayland") << none << none << none;
        QTest::newRow("X11 chosen on GNOME") << QByteArray("wayland") << QByteArray("GNOME") << true << true << QByteArray("xcb") << none << none << none;
        // On KDE a decoration names no Qt title bar the window would wear: through Xwayland still.
        QTest::newRow("decoration chosen on KDE") << QByteArray("wayland") << QByteArray("KDE") << true << true << none << QByteArray("adwaita") << xwaylandFirst << none;
        QTest::newRow("decoration chosen, Qt without Adwaita") << QByteArray("wayland") << QByteArray("GNOME") << false << true << none << QByteArray("bradient") << none << none;
        QTest::newRow("another Wayland desktop") << QByteArray("wayland") << QByteArray("sway") << true << true << none << none << none << none;
        QTest::newRow("GNOME on X11") << QByteArray("x11") << QByteArray("GNOME") << true << true << none << none << none << none;
    }

    void theDisplayIsChosenForTheDesktop()
    {
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, currentDesktop);
        QFETCH(bool, hasAdwaita);
        QFETCH(bool, xwayland);
        QFETCH(QByteArray, chosenPlatform);
        QFETCH(QByteArray, chosenDecoration);
        QFETCH(QByteArray, platform);
        QFETCH(QByteArray, decoration);
        const DisplaySession session{.wayland = sessionType == "wayland",
                                     .xwayland = xwayland,
                                     .desktops = currentDesktop.split(':'),
                                     .chosenPlatform = chosenPlatform,
                                     .chosenDecoration = chosenDecoration,
                                     .hasAdwaitaDecoration = hasAdwaita};
        const DisplayChoice choice = ChooseDisplay(session);
        QCOMPARE(choice.platform, platform);
        QCOMPARE(choice.decoration, decoration);
    }
};

QTEST_APPLESS_MAIN(ShellTests)
#include "shell_tests.moc"
