// The built program on the desktops people run, under their own compositors nested in Xvfb
// (testing/desktop_session.sh --desktop): GNOME Shell and KWin, each on Wayland and as the X11
// window manager. The program starts as it would from the desktop, choosing its own display
// platform. On the screen: the window's visible outer size, no scroll bar, every caption and
// verdict whole and readable after the keys answer; and the desktop's dark preference,
// followed at start and while the window is open, both ways, title bar and contents alike;
// the desktop's high contrast, at start and while open, its texts, button edges and focus
// ring measured; and the focus ring after Tab, against the button's face and the client area.
#include "e2e/program_under_test.h"
#include "e2e/readable_captions.h"
#include "testing/keyboard_places.h"
#include "testing/painted_edge.h"
#include "testing/processes.h"
#include "testing/screen_probe.h"
#include "ui/window_colours.h"

#include <QColor>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <optional>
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
// The program's focus ring and, under high contrast, its buttons' edges, in pixels deep from
// the button's outer edge (ui/contrast_style.h).
constexpr int RingWidth = 2;
constexpr int EdgeWidth = 1;

// Presses the key that QWERTY labels with this letter, by its place (testing/keyboard_places.h).
bool PressAt(ProgramUnderTest& program, char qwertyLetter)
{
    return program.PressKey(QString::number(testing::KeycodeOfQwertyLetter(qwertyLetter)));
}

enum class Appearance { Light, Dark };

const char* Name(Appearance appearance) { return appearance == Appearance::Dark ? "dark" : "light"; }

bool IsDark(const QColor& colour) { return RelativeLuminance(colour) < DarkLuminance; }

// The rows of the window zoomed by the desktop's larger text that this session's desktop
// and release offer: the desktop_appearance.sh verb that sets it, its value and the one that
// puts it back, the factor it asks for, and whether it is set while the window is open.
struct LargerText {
    const char* name;
    const char* verb;
    const char* value;
    const char* reset;
    double factor;
    bool live;
};

QList<LargerText> LargerTextRows(const QString& desktop, int plasmaVersion)
{
    if (desktop.startsWith(u"gnome-"))
        return {{"Large Text 1.5 at start", "text-scaling", "1.5", "1", 1.5, false},
                {"Large Text 1.5 while open", "text-scaling", "1.5", "1", 1.5, true}};
    QList<LargerText> rows{{"General font 14 pt at start", "kde-font", "14", "10", 1.4, false},
                           {"General font 14 pt while open", "kde-font", "14", "10", 1.4, true}};
    // Plasma 6 offers no font DPI on Wayland.
    if (desktop == u"kde-x11" || plasmaVersion < 6)
        rows.append({"font DPI 144 at start", "kde-font-dpi", "144", "96", 1.5, false});
    return rows;
}

// The height of a caption's text: the rows holding a pixel that reads against the most common
// colour, the background, at half the text's contrast or more (a frame or focus line reads
// less).
int TextHeight(const QImage& image)
{
    const QRgb background = MostCommonColour(image, image.rect());
    const auto painted = testing::MeasureText(image, image.rect());
    if (!painted)
        return 0;
    const double least = 1.0 + (painted->contrast - 1.0) / 2;
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ContrastRatio(QColor(image.pixel(x, y)), QColor(background)) >= least) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return bottom < top ? 0 : bottom - top + 1;
}

// Where the first item of the list that "Menu" drops down lies, in client pixels: the top
// left of the client area, which that list covers.
const QRect FirstMenuItem(0, 0, 90, 24);
// Time for the menu bar to take a key: what it shows then is read as soon as it holds still.
constexpr int MenuKeyBoundMs = 3000;

}  // namespace

class DesktopEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void theWindowShowsWholeAtItsSizeAndAnswersTheKeys();
    void theDarkPreferenceIsFollowedAtStartAndWhileOpen();
    void theFocusRingShowsAfterTab();
    void highContrastIsFollowedAtStartAndWhileOpen();
    void theWindowZoomsWithTheDesktopsLargerText_data();
    void theWindowZoomsWithTheDesktopsLargerText();
    void f10ThenDownOpensMenuOnQuitter();

private:
    SinkListener listener_;
    // Sets the desktop's preference its own way, and waits until the portal serves it.
    bool SetAppearance(Appearance appearance, QString* error);
    // The client area's colour, where it holds nothing, and the title bar's.
    QColor ClientColour(const ProgramUnderTest& program) const;
    QColor TitleBarColour(const ProgramUnderTest& program) const;
    // Runs one of desktop_appearance.sh's verbs; its output.
    std::optional<QString> SetDesktop(const QStringList& verbAndValue, QString* error);
    // Waits until the window's contents and title bar both show the appearance.
    bool AwaitAppearance(const ProgramUnderTest& program, Appearance appearance, QString* seen);
    QString Describe(const ProgramUnderTest& program) const;
    // Switches the desktop's high contrast its own way, and waits until the portal serves it.
    bool SetHighContrast(bool on, QString* error);
    // Waits until the client area shows high contrast (white or black, not the blue-grey)
    // or, with it off, the light blue-grey again.
    bool AwaitHighContrast(const ProgramUnderTest& program, bool on, QString* seen);
    // The window's outer size is the designed one, and no scroll bar shows.
    bool ShowsWholeWithNoScrollBar(const ProgramUnderTest& program, QString* failure) const;
    // The ring or edge of the button at `button` as painted, `width` pixels deep.
    testing::PaintedEdge ButtonEdge(const ProgramUnderTest& program, QRect button, int width) const;
    // Presses Tab, which gives "Nouvelle note", the one button enabled at start, the keyboard
    // focus, and measures its ring once the button has been painted anew.
    std::optional<testing::PaintedEdge> FocusRingAfterTab(ProgramUnderTest& program, QString* failure) const;
};

void DesktopEndToEndTest::initTestCase()
{
    QVERIFY2(OnDesktop(), "run under testing/desktop_session.sh --desktop");
    QVERIFY2(listener_.Start(), "cannot record the session's sink");
    qInfo("desktop %s", qPrintable(qEnvironmentVariable("BRELSAMO_DESKTOP")));
}

// Every function leaves the desktop light and of ordinary contrast, as it found it.
void DesktopEndToEndTest::cleanup()
{
    QString error;
    QVERIFY2(SetHighContrast(false, &error), qPrintable(error));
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

std::optional<QString> DesktopEndToEndTest::SetDesktop(const QStringList& verbAndValue, QString* error)
{
    const QString control = qEnvironmentVariable("BRELSAMO_DESKTOP_APPEARANCE");
    if (control.isEmpty()) {
        *error = "the session names no appearance control (BRELSAMO_DESKTOP_APPEARANCE)";
        return std::nullopt;
    }
    return testing::RunTool(control, verbAndValue, ToolTimeoutMs, error);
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
    QString failure;
    QVERIFY2(ShowsWholeWithNoScrollBar(program, &failure), qPrintable(failure));

    // The keys answer as the buttons do: "Nouvelle note", then "Ecouter", which plays the
    // drawn note; a wrong note's key, then the right one's, each heard.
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

bool DesktopEndToEndTest::ShowsWholeWithNoScrollBar(const ProgramUnderTest& program, QString* failure) const
{
    // At the monitor's scale and the window's zoom, the designed size in screen pixels.
    const double factor = program.Scale() * program.Zoom();
    const QSize designed = (QSizeF(testing::DesignedOuterGeometry().size()) * factor).toSize();
    const int slack = int(std::ceil(OuterSizeSlack * factor));
    const QRect outer = program.OuterRect();
    const QRect inner = program.WindowRect();
    qInfo("%s window at scale %g, zoom %g: outer %dx%d at %d,%d; inner %dx%d at %d,%d; menu bar %d px",
          program.IsWaylandWindow() ? "Wayland" : "X11", program.Scale(), program.Zoom(), outer.width(), outer.height(),
          outer.x(), outer.y(), inner.width(), inner.height(), inner.x(), inner.y(), program.MenuBarHeight());
    if (qAbs(outer.width() - designed.width()) > slack || qAbs(outer.height() - designed.height()) > slack) {
        *failure = QStringLiteral("outer %1x%2, designed %3x%4")
                       .arg(outer.width()).arg(outer.height()).arg(designed.width()).arg(designed.height());
        return false;
    }
    // No scroll bar: below the controls and right of them, the client area is its background
    // alone. The client area in the form's pixels.
    const QSize client = program.ClientSize();
    if (client.height() <= BelowTheControls + RoundedCorner || client.width() <= RightOfTheControls) {
        *failure = QStringLiteral("client area %1x%2").arg(client.width()).arg(client.height());
        return false;
    }
    // At a fractional factor the window's last screen pixel may hold a part of its edge.
    const int edge = std::floor(factor) == factor ? 0 : 1;
    const QImage below = program.Grab(QRect(RoundedCorner, BelowTheControls, client.width() - 2 * RoundedCorner - edge,
                                            client.height() - BelowTheControls - edge));
    const QImage right = program.Grab(QRect(RightOfTheControls, 0, client.width() - RightOfTheControls - edge,
                                            client.height() - RoundedCorner - edge));
    if (!testing::IsUniform(below) || !testing::IsUniform(right) || below.pixel(0, 0) != right.pixel(0, 0)) {
        *failure = "a scroll bar, or something else, lies where the client area holds nothing";
        return false;
    }
    return true;
}

bool DesktopEndToEndTest::SetHighContrast(bool on, QString* error)
{
    const QString control = qEnvironmentVariable("BRELSAMO_DESKTOP_APPEARANCE");
    if (control.isEmpty()) {
        *error = "the session names no appearance control (BRELSAMO_DESKTOP_APPEARANCE)";
        return false;
    }
    return testing::RunTool(control, {on ? "high-contrast" : "ordinary-contrast"}, ToolTimeoutMs, error).has_value();
}

bool DesktopEndToEndTest::AwaitHighContrast(const ProgramUnderTest& program, bool on, QString* seen)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const QColor client = ClientColour(program);
        const bool shows = on ? (client == QColor(Qt::white) || client == QColor(Qt::black)) : client.rgb() == LightClientColour;
        *seen = Describe(program);
        if (shows)
            return true;
        if (timer.elapsed() > RepaintBoundMs)
            return false;
        QThread::msleep(PollMs);
    }
}

testing::PaintedEdge DesktopEndToEndTest::ButtonEdge(const ProgramUnderTest& program, QRect button, int width) const
{
    const auto around = program.GrabSettled(button.adjusted(0, -testing::EdgeSurroundStrip, 0, testing::EdgeSurroundStrip));
    return testing::MeasureEdge(around ? *around : QImage(), QRect(QPoint(0, testing::EdgeSurroundStrip), button.size()),
                                width);
}

std::optional<testing::PaintedEdge> DesktopEndToEndTest::FocusRingAfterTab(ProgramUnderTest& program,
                                                                          QString* failure) const
{
    const QRect around = NewNoteButtonRect.adjusted(0, -testing::EdgeSurroundStrip, 0, testing::EdgeSurroundStrip);
    const QRect button(QPoint(0, testing::EdgeSurroundStrip), NewNoteButtonRect.size());
    const auto before = program.GrabSettled(around);
    if (!before || !program.PressKey("Tab")) {
        *failure = before ? program.Error() : QStringLiteral("the button never held still");
        return std::nullopt;
    }
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const auto after = program.GrabSettled(around);
        if (after && *after != *before)
            return testing::MeasureEdge(*after, button, RingWidth);
        if (timer.elapsed() > RepaintBoundMs) {
            *failure = QStringLiteral("nothing changed on \"Nouvelle note\" after Tab");
            return std::nullopt;
        }
        QThread::msleep(PollMs);
    }
}

// The desktop asks for high contrast before the program starts, then stops asking and asks
// again while it is open (on KDE, a high-contrast colour scheme applied, then Breeze Light,
// then the high-contrast one again): the window follows, and then every caption reads at
// 7 : 1 and the button's edge and focus ring stand out at 4.5 : 1 against its face and the
// client area.
void DesktopEndToEndTest::highContrastIsFollowedAtStartAndWhileOpen()
{
    QString error;
    QVERIFY2(SetHighContrast(true, &error), qPrintable(error));
    ProgramUnderTest program(ProgramUnderTest::ProgramFolder(), DesktopEnvironment());
    QVERIFY2(program.Start(), qPrintable(program.Error()));
    QString seen;
    QVERIFY2(AwaitHighContrast(program, true, &seen), qPrintable("high contrast at start: " + seen));
    qInfo("high contrast at start: %s", qPrintable(seen));
    QString failure;
    QVERIFY2(ShowsWholeWithNoScrollBar(program, &failure), qPrintable(failure));
    QStringList measured;
    const auto checkHighContrast = [&](const char* when) {
        measured.clear();
        if (!CaptionsRead(program, false, Verdict::None, HighContrastTextContrast, &failure, &measured))
            return QStringLiteral("%1: %2").arg(when, failure);
        qInfo("%s: %s", when, qPrintable(measured.join(", ")));
        // "Ecouter" is greyed at start and never has the focus: its edge is the plain one.
        for (const auto& [name, rect] : {std::pair{"Nouvelle note", NewNoteButtonRect}, std::pair{"Ecouter", ListenButtonRect}}) {
            const testing::PaintedEdge edge = ButtonEdge(program, rect, EdgeWidth);
            qInfo("%s: \"%s\" edge %s", when, name, qPrintable(edge.Describe()));
            if (edge.least < HighContrastEdgeContrast)
                return QStringLiteral("%1: \"%2\" edge %3").arg(when, name, edge.Describe());
        }
        return QString();
    };
    QString wrong = checkHighContrast("high contrast at start");
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const auto focus = FocusRingAfterTab(program, &failure);
    QVERIFY2(focus, qPrintable(failure));
    qInfo("high contrast, focus ring after Tab: %s", qPrintable(focus->Describe()));
    QVERIFY2(focus->least >= HighContrastEdgeContrast, qPrintable("focus ring: " + focus->Describe()));

    QVERIFY2(SetHighContrast(false, &error), qPrintable(error));
    QVERIFY2(AwaitHighContrast(program, false, &seen), qPrintable("ordinary contrast while open: " + seen));
    measured.clear();
    QVERIFY2(CaptionsRead(program, false, Verdict::None, &failure, &measured),
             qPrintable("ordinary contrast while open: " + failure));
    QVERIFY2(SetHighContrast(true, &error), qPrintable(error));
    QVERIFY2(AwaitHighContrast(program, true, &seen), qPrintable("high contrast while open: " + seen));
    qInfo("high contrast while open: %s", qPrintable(seen));
    wrong = checkHighContrast("high contrast while open");
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(ShowsWholeWithNoScrollBar(program, &failure), qPrintable(failure));
    QVERIFY2(SetHighContrast(false, &error), qPrintable(error));
    QVERIFY2(program.Terminate(ExitBoundMs), qPrintable(program.Error()));
}

// After Tab the focused button ("Nouvelle note", the one enabled at start) shows a ring that
// stands out at 3 : 1 against its face and the client area: under GNOME's dark style, and
// under KDE's light Breeze.
void DesktopEndToEndTest::theFocusRingShowsAfterTab()
{
    const bool gnome = qEnvironmentVariable("BRELSAMO_DESKTOP").startsWith("gnome");
    const Appearance look = gnome ? Appearance::Dark : Appearance::Light;
    QString error;
    QVERIFY2(SetAppearance(look, &error), qPrintable(error));
    ProgramUnderTest program(ProgramUnderTest::ProgramFolder(), DesktopEnvironment());
    QVERIFY2(program.Start(), qPrintable(program.Error()));
    QString seen;
    QVERIFY2(AwaitAppearance(program, look, &seen), qPrintable(QStringLiteral("%1: %2").arg(Name(look), seen)));
    QString failure;
    QVERIFY2(ShowsWholeWithNoScrollBar(program, &failure), qPrintable(failure));
    QStringList measured;
    QVERIFY2(CaptionsRead(program, false, Verdict::None, &failure, &measured), qPrintable(failure));
    const auto ring = FocusRingAfterTab(program, &failure);
    QVERIFY2(ring, qPrintable(failure));
    qInfo("%s, focus ring after Tab: %s", Name(look), qPrintable(ring->Describe()));
    QVERIFY2(ring->least >= MinimumEdgeContrast, qPrintable(ring->Describe()));
    measured.clear();
    QVERIFY2(CaptionsRead(program, false, Verdict::None, &failure, &measured), qPrintable("after Tab: " + failure));
    QVERIFY2(program.Terminate(ExitBoundMs), qPrintable(program.Error()));
}

void DesktopEndToEndTest::theWindowZoomsWithTheDesktopsLargerText_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reset");
    QTest::addColumn<double>("factor");
    QTest::addColumn<bool>("live");
    // Plasma's major version, as the session gives it to every program.
    const int plasmaVersion = qEnvironmentVariableIntValue("KDE_SESSION_VERSION");
    for (const LargerText& row : LargerTextRows(qEnvironmentVariable("BRELSAMO_DESKTOP"), plasmaVersion))
        QTest::newRow(row.name) << QString::fromLatin1(row.verb) << QString::fromLatin1(row.value)
                                << QString::fromLatin1(row.reset) << row.factor << row.live;
}

// The window as large as the desktop's larger text asks, at start or as soon as it is
// changed: the outer size the designed one times the factor, no scroll bar, every caption
// whole and readable.
void DesktopEndToEndTest::theWindowZoomsWithTheDesktopsLargerText()
{
    QFETCH(QString, verb);
    QFETCH(QString, value);
    QFETCH(QString, reset);
    QFETCH(double, factor);
    QFETCH(bool, live);
    QString error;
    // The desktop is left as it was found, whatever fails.
    struct Restore {
        DesktopEndToEndTest* test;
        QStringList verbAndValue;
        ~Restore()
        {
            QString ignored;
            if (!test->SetDesktop(verbAndValue, &ignored))
                qWarning("could not put the desktop back: %s", qPrintable(ignored));
        }
    } restore{this, {verb, reset}};
    if (!live)
        QVERIFY2(SetDesktop({verb, value}, &error), qPrintable(error));
    QProcessEnvironment environment = DesktopEnvironment();
    // startplasma-wayland hands the font DPI to every program it starts.
    if (verb == u"kde-font-dpi" && qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland") {
        const auto dpi = SetDesktop({verb}, &error);
        QVERIFY2(dpi && !dpi->trimmed().isEmpty(), qPrintable("no font DPI for Wayland: " + error));
        environment.insert("QT_WAYLAND_FORCE_DPI", dpi->trimmed());
    }
    ProgramUnderTest program(ProgramUnderTest::ProgramFolder(), environment);
    const QSize designed = testing::DesignedOuterGeometry().size();
    if (!live)
        program.SetZoom(factor);
    QVERIFY2(program.Start(), qPrintable(program.Error()));
    const int slack = int(std::ceil(OuterSizeSlack * factor));
    if (live) {
        QVERIFY2(program.AwaitOuterSize(designed, OuterSizeSlack, RepaintBoundMs), qPrintable("before: " + program.Error()));
        QVERIFY2(SetDesktop({verb, value}, &error), qPrintable(error));
        program.SetZoom(factor);
    }
    const QSize wanted(qRound(designed.width() * factor), qRound(designed.height() * factor));
    QVERIFY2(program.AwaitOuterSize(wanted, slack, RepaintBoundMs), qPrintable(program.Error()));
    QString failure;
    QVERIFY2(ShowsWholeWithNoScrollBar(program, &failure), qPrintable(failure));
    const QRect outer = program.OuterRect();
    QStringList measured;
    QVERIFY2(CaptionsRead(program, false, Verdict::None, &failure, &measured), qPrintable(failure));
    const auto caption = program.GrabSettled(testing::DesignedGeometry("Label2"));
    QVERIFY(caption.has_value());
    qInfo("%s %s %s: %s window, outer %dx%d (wanted %dx%d), the address's text %d px high; %s",
          qPrintable(verb), qPrintable(value), live ? "while open" : "at start",
          program.IsWaylandWindow() ? "Wayland" : "X11", outer.width(), outer.height(), wanted.width(),
          wanted.height(), TextHeight(*caption), qPrintable(measured.join(", ")));
    QVERIFY2(program.Terminate(ExitBoundMs), qPrintable(program.Error()));
}

// F10 takes the keyboard to the menu bar, under every desktop's own style and key handling;
// Down then opens "Menu" on "Quitter": a list with text shows over the client area, and
// Return then chooses "Quitter": the program ends.
void DesktopEndToEndTest::f10ThenDownOpensMenuOnQuitter()
{
    ProgramUnderTest program(ProgramUnderTest::ProgramFolder(), DesktopEnvironment());
    QVERIFY2(program.Start(), qPrintable(program.Error()));
    const auto closed = program.GrabSettled(FirstMenuItem);
    QVERIFY2(closed, "the window's corner never held still");
    QVERIFY2(program.PressKey("F10") && program.PressKey("Down"), qPrintable(program.Error()));
    QElapsedTimer timer;
    timer.start();
    std::optional<QImage> open;
    while ((open = program.GrabSettled(FirstMenuItem)) && *open == *closed && timer.elapsed() < MenuKeyBoundMs)
        QThread::msleep(PollMs);
    QVERIFY2(open && *open != *closed, "F10 then Down opened no list over the client area");
    const auto item = testing::MeasureText(*open, open->rect());
    QVERIFY2(item, "the list that opened shows no text");
    // Its colours are the style's highlight, which the window does not choose.
    qInfo("the list's first item: %s", qPrintable(item->Describe()));
    QVERIFY2(program.PressKey("Return"), qPrintable(program.Error()));
    QVERIFY2(program.AwaitExit(ExitBoundMs), qPrintable("\"Quitter\" chosen with the keys: " + program.Error()));
    QCOMPARE(program.ExitCode(), 0);
}

QTEST_MAIN(DesktopEndToEndTest)
#include "desktop_e2e_test.moc"
