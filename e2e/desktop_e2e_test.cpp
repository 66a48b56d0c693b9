// The built program on the desktops people run, under their own compositors nested in Xvfb
// (testing/desktop_session.sh --desktop): GNOME Shell and KWin, each on Wayland and as the X11
// window manager. The program starts as it would from the desktop, choosing its own display
// platform. On the screen: the window's visible outer size, no scroll bar, every caption and
// verdict whole and readable after the keys answer; and the desktop's dark preference,
// followed at start and while the window is open, both ways, title bar and contents alike.
#include "e2e/program_under_test.h"
#include "e2e/readable_captions.h"
#include "testing/keyboard_places.h"
#include "testing/processes.h"
#include "testing/screen_probe.h"
#include "ui/window_colours.h"

#include <QColor>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <utility>

using namespace brelsamo;
using namespace brelsamo::e2e;
using testing::GrabScreen;
using testing::MostCommonColour;

namespace {

// The visible outer size may differ from the designed one by this much: a border that a
// desktop draws half a pixel wider, or rounds.
constexpr int OuterSizeSlack = 2;
// Below the lowest control and right of the rightmost, the client area holds nothing; a
// scroll bar would lie there.
constexpr int BelowTheControls = 130;
constexpr int RightOfTheControls = 682;
// Breeze of Plasmas later than 6.3 rounds the window's bottom corners over the client area
// (KWin 6.7: 6 pixels): a scroll bar runs along a whole side, so those corners are left out.
constexpr int RoundedCorner = 8;
constexpr int VerdictBoundMs = 2000;      // a key's verdict shows within this long
constexpr int ExitBoundMs = 10000;
// A desktop's theme switch reaches the window through the settings portal and the toolkit:
// it must have repainted within this long.
constexpr int RepaintBoundMs = 10000;
constexpr int PollMs = 50;
constexpr int ToolTimeoutMs = 30000;
// A colour is dark below this relative luminance (a mid grey has 0.2), light above it.
constexpr double DarkLuminance = 0.2;

// Presses the key that QWERTY labels with this letter, by its place (testing/keyboard_places.h).
bool PressAt(ProgramUnderTest& program, char qwertyLetter)
{
    return program.PressKey(QString::number(testing::KeycodeOfQwertyLetter(qwertyLetter)));
}

enum class Appearance { Light, Dark };

const char* Name(Appearance appearance) { return appearance == Appearance::Dark ? "dark" : "light"; }

bool IsDark(const QColor& colour) { return RelativeLuminance(colour) < DarkLuminance; }

}  // namespace

class DesktopEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void theWindowShowsWholeAtItsSizeAndAnswersTheKeys();
    void theDarkPreferenceIsFollowedAtStartAndWhileOpen();

private:
    SinkListener listener_;
    // Sets the desktop's preference its own way, and waits until the portal serves it.
    bool SetAppearance(Appearance appearance, QString* error);
    // The client area's colour, where it holds nothing, and the title bar's.
    QColor ClientColour(const ProgramUnderTest& program) const;
    QColor TitleBarColour(const ProgramUnderTest& program) const;
    // Waits until the window's contents and title bar both show the appearance.
    bool AwaitAppearance(const ProgramUnderTest& program, Appearance appearance, QString* seen);
    QString Describe(const ProgramUnderTest& program) const;
};

void DesktopEndToEndTest::initTestCase()
{
    QVERIFY2(OnDesktop(), "run under testing/desktop_session.sh --desktop");
    QVERIFY2(listener_.Start(), "cannot record the session's sink");
    qInfo("desktop %s", qPrintable(qEnvironmentVariable("BRELSAMO_DESKTOP")));
}

// Every function leaves the desktop light, as it found it.
void DesktopEndToEndTest::cleanup()
{
    QString error;
    QVERIFY2(SetAppearance(Appearance::Light, &error), qPrintable(error));
}

bool DesktopEndToEndTest::SetAppearance(Appearance appearance, QString* error)
{
    const QString control = qEnvironmentVariable("BRELSAMO_DESKTOP_APPEARANCE");
    if (control.isEmpty()) {
        *error = "the session names no appearance control (BRELSAMO_DESKTOP_APPEARANCE)";
        return false;
    }
    return testing::RunTool(control, {Name(appearance)}, ToolTimeoutMs, error).has_value();
}

QColor DesktopEndToEndTest::ClientColour(const ProgramUnderTest& program) const
{
    const QRect stretch(0, BelowTheControls, RightOfTheControls, 1);
    return QColor(MostCommonColour(program.Grab(stretch), QRect(QPoint(), stretch.size())));
}

QColor DesktopEndToEndTest::TitleBarColour(const ProgramUnderTest& program) const
{
    const QRect outer = program.OuterRect();
    const QRect bar(outer.left(), outer.top(), outer.width(), program.WindowRect().top() - outer.top());
    return QColor(MostCommonColour(GrabScreen(bar), QRect(QPoint(), bar.size())));
}

QString DesktopEndToEndTest::Describe(const ProgramUnderTest& program) const
{
    const QRect outer = program.OuterRect();
    return QStringLiteral("client area %1, title bar %2 (window %3x%4 at %5,%6, client from %7)")
        .arg(ClientColour(program).name(), TitleBarColour(program).name())
        .arg(outer.width()).arg(outer.height()).arg(outer.x()).arg(outer.y()).arg(program.WindowRect().y());
}

bool DesktopEndToEndTest::AwaitAppearance(const ProgramUnderTest& program, Appearance appearance, QString* seen)
{
    const bool dark = appearance == Appearance::Dark;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const QColor client = ClientColour(program);
        // Under a light palette the client area is the designed blue-grey; under a dark one,
        // dark.
        const bool clientShows = dark ? IsDark(client) : client.rgb() == LightClientColour;
        const bool titleBarShows = IsDark(TitleBarColour(program)) == dark;
        *seen = Describe(program);
        if (clientShows && titleBarShows)
            return true;
        if (timer.elapsed() > RepaintBoundMs)
            return false;
        QThread::msleep(PollMs);
    }
}

void DesktopEndToEndTest::theWindowShowsWholeAtItsSizeAndAnswersTheKeys()
{
    ProgramUnderTest program(ProgramUnderTest::ProgramFolder(), DesktopEnvironment());
    QVERIFY2(program.Start(), qPrintable(program.Error()));
    const QSize designed = testing::DesignedOuterGeometry().size();
    const QRect outer = program.OuterRect();
    const QRect inner = program.WindowRect();
    qInfo("%s window: outer %dx%d at %d,%d; inner %dx%d at %d,%d; menu bar %d px",
          program.IsWaylandWindow() ? "Wayland" : "X11", outer.width(), outer.height(), outer.x(), outer.y(),
          inner.width(), inner.height(), inner.x(), inner.y(), program.MenuBarHeight());
    QVERIFY2(qAbs(outer.width() - designed.width()) <= OuterSizeSlack &&
                 qAbs(outer.height() - designed.height()) <= OuterSizeSlack,
             qPrintable(QStringLiteral("outer %1x%2, designed %3x%4")
                            .arg(outer.width()).arg(outer.height()).arg(designed.width()).arg(designed.height())));

    // No scroll bar: below the controls and right of them, the client area is its background alone.
    const QSize client = program.WindowRect().size() - QSize(0, program.MenuBarHeight());
    QVERIFY2(client.height() > BelowTheControls + RoundedCorner && client.width() > RightOfTheControls,
             qPrintable(QStringLiteral("client area %1x%2").arg(client.width()).arg(client.height())));
    const QImage below = program.Grab(
        QRect(RoundedCorner, BelowTheControls, client.width() - 2 * RoundedCorner, client.height() - BelowTheControls));
    const QImage right =
        program.Grab(QRect(RightOfTheControls, 0, client.width() - RightOfTheControls, client.height() - RoundedCorner));
    QVERIFY2(testing::IsUniform(below) && testing::IsUniform(right) && below.pixel(0, 0) == right.pixel(0, 0),
             "a scroll bar, or something else, lies where the client area holds nothing");

    // The keys answer as the buttons do: "Nouvelle note", then "Ecouter", which plays the
    // drawn note; a wrong note's key, then the right one's, each heard.
    QString failure;
    QStringList measured;
    QVERIFY2(CaptionsRead(program, false, Verdict::None, &failure, &measured), qPrintable(failure));
    QVERIFY2(PressAt(program, testing::NewNoteQwertyLetter), qPrintable(program.Error()));
    std::size_t mark = listener_.Position();
    QVERIFY2(PressAt(program, testing::ListenQwertyLetter), qPrintable(program.Error()));
    const Heard asked = program.Listen(listener_, mark);
    QVERIFY2(asked.kind == SoundKind::Note, qPrintable("\"Ecouter\" played " + asked.Describe()));
    for (const auto& [note, verdict] : {std::pair{NoteAbove(asked.note, 1), Verdict::Wrong}, std::pair{asked.note, Verdict::Right}}) {
        mark = listener_.Position();
        QVERIFY2(PressAt(program, testing::QwertyLetterOfNote(note)), qPrintable(program.Error()));
        QVERIFY2(program.AwaitVerdict(verdict, VerdictBoundMs), qPrintable(program.Error()));
        const Heard heard = program.Listen(listener_, mark);
        QVERIFY2(heard.IsNote(note), qPrintable(QStringLiteral("%1's key played %2").arg(NoteName(note), heard.Describe())));
        measured.clear();
        QVERIFY2(CaptionsRead(program, true, verdict, &failure, &measured), qPrintable(VerdictName(verdict) + ": " + failure));
        qInfo("%s after %s's key: %s", qPrintable(VerdictName(verdict)), qPrintable(NoteName(note)),
              qPrintable(measured.join(", ")));
    }
    QVERIFY2(program.Terminate(ExitBoundMs), qPrintable(program.Error()));
    QCOMPARE(program.ExitCode(), 0);
}

void DesktopEndToEndTest::theDarkPreferenceIsFollowedAtStartAndWhileOpen()
{
    QString error;
    QVERIFY2(SetAppearance(Appearance::Dark, &error), qPrintable(error));
    ProgramUnderTest program(ProgramUnderTest::ProgramFolder(), DesktopEnvironment());
    QVERIFY2(program.Start(), qPrintable(program.Error()));
    QString seen;
    QVERIFY2(AwaitAppearance(program, Appearance::Dark, &seen), qPrintable("dark at start: " + seen));
    qInfo("dark at start: %s", qPrintable(seen));
    QString failure;
    QStringList measured;
    QVERIFY2(CaptionsRead(program, false, Verdict::None, &failure, &measured), qPrintable("dark at start: " + failure));

    // Both ways while the window is open.
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark, Appearance::Light}) {
        QVERIFY2(SetAppearance(appearance, &error), qPrintable(error));
        QVERIFY2(AwaitAppearance(program, appearance, &seen),
                 qPrintable(QStringLiteral("%1 while open: %2").arg(Name(appearance), seen)));
        qInfo("%s while open: %s", Name(appearance), qPrintable(seen));
        measured.clear();
        QVERIFY2(CaptionsRead(program, false, Verdict::None, &failure, &measured),
                 qPrintable(QStringLiteral("%1 while open: %2").arg(Name(appearance), failure)));
    }
    QVERIFY2(program.Terminate(ExitBoundMs), qPrintable(program.Error()));
}

QTEST_MAIN(DesktopEndToEndTest)
#include "desktop_e2e_test.moc"
