#include "e2e/program_under_test.h"

#include "e2e/key_names.h"

#include "testing/processes.h"
#include "testing/screen_probe.h"
#include "ui/window_colours.h"
#include "ui/window_frame.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMargins>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace brelsamo::e2e {

using namespace brelsamo::testing;

namespace {

// A verdict counts as shown when most of its label is its pure colour (the text covers the rest).
constexpr double VerdictColourShare = 0.5;

// Timings of the helper programs and of the program's start.
constexpr int ToolTimeoutMs = 10000;
constexpr int ProcessStartTimeoutMs = 5000;
// The program shows and draws its window within a second or two; a loaded two-core machine
// under the sanitizers takes many times that.
constexpr int WindowTimeoutMs = 60000;
constexpr int PopupTimeoutMs = 3000;
constexpr int SettleTimeoutMs = 3000;
constexpr int PollMs = 20;
constexpr int VerdictPollMs = 2;
constexpr double NsPerMs = 1e6;
// How the window's title begins.
const QString WindowTitlePrefix = QStringLiteral("Brelsamo");
// A left click; without --delay 0 xdotool sleeps 100 ms after it, for a repeat that never comes.
const QStringList ClickArguments{"click", "--delay", "0", "1"};

// Finding the menu bar's height: scanning down a strip of the client area that holds no
// control above the note buttons (between "Ecouter" and the right window edge, over Button5),
// the first control edge met after a long run of background is the top of the note buttons.
constexpr int EmptyStripLeft = 248;
constexpr int EmptyStripRight = 282;
// Rows of plain background needed before an edge counts. A shorter run, such as a gap near the
// menu bar, is forgotten at the next drawn row.
constexpr int BackgroundRunAboveNoteButtons = 40;
constexpr int CornerInset = 4;          // the bottom-right corner of the window is background
// A measured height above this means that the scan stopped at something other than the note
// buttons.
constexpr int TallestMenuBar = 80;

// Reading text off the menu bar and the drop-down lists.
constexpr int WordGap = 6;              // wider gaps between text columns separate menu titles
constexpr int RuleShareOfRow = 2;       // a row inked over more than 1/2 of the bar is a rule, no text
constexpr int LineGap = 3;              // wider gaps between text rows separate menu items
// Rows and columns this close to the edge are left out of the scan, or the frame would count as
// text in every row.
constexpr int PopupInset = 3;           // the frame of a drop-down list

// A program that grows past this is reading something endless: it is stopped before it
// takes the machine down with it.
constexpr long MemoryCapKb = 768L * 1024L;

// On a desktop's compositor: GNOME's top bar, and any notice over it, lie above this; no
// window is placed there.
constexpr int DesktopTopBar = 48;
// The pointer rests this far from the screen's bottom-left corner, where neither desktop has
// a hot corner, and the compositor draws it within a square of this side around it.
constexpr int RestInset = 16;
constexpr int PointerSquare = 64;
// Anything lit smaller than this on the desktop, in its own pixels, is no window (the notice
// GNOME shows at start is less high).
constexpr int LeastWindowSide = 100;
// The widest black line a window's frame draws across it.
constexpr int FrameLine = 2;
// Qt's Adwaita title bar around a Wayland window, shadows left out: AdwaitaVisibleFrame
// (ui/window_frame.h).

// The note buttons whose look is the same in two grabs of NoteButtonRowRect().
QList<NoteIndex> UnchangedNoteButtons(const QImage& before, const QImage& after)
{
    QList<NoteIndex> unchanged;
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        // Button rectangles are in client pixels while the grabs begin at the row's corner, so
        // that corner is subtracted to find the button inside the image.
        const QRect button = NoteButtonRect(note).translated(-NoteButtonRowRect().topLeft());
        if (before.copy(button) == after.copy(button))
            unchanged << note;
    }
    return unchanged;
}

// xdotool's arguments that press (keydown) or release (keyup) each key of a chord in turn.
QStringList ChordArguments(const char* action, const QStringList& keycodes)
{
    // Keycodes 50 and 38 with "keydown" give "keydown 50 keydown 38", a chain that a single
    // xdotool run carries out in that order.
    QStringList arguments;
    for (const QString& keycode : keycodes)
        arguments << action << keycode;
    return arguments;
}

}  // namespace

QRect NoteButtonRect(NoteIndex note) { return testing::DesignedGeometry(QStringLiteral("Button%1").arg(note)); }

// The rectangle around the first and last buttons, which takes in those between them because they
// stand in one row.
QRect NoteButtonRowRect() { return NoteButtonRect(FirstNote).united(NoteButtonRect(LastNote)); }

// Counts from zero, wraps, then counts from FirstNote again. With notes 1 to 13, note 12 raised by
// 3 gives (11 + 3) % 13 + 1 = 2. Dividing by LastNote is right only while FirstNote is 1, and
// steps must not be negative.
NoteIndex NoteAbove(NoteIndex note, NoteIndex steps) { return (note - FirstNote + steps) % LastNote + FirstNote; }

QString RecordingPath(const QString& folder, NoteIndex note)
{
    // The catalogue is indexed from 0, so the first note reads entry 0. The note must lie between
    // FirstNote and LastNote, as nothing here checks it.
    return folder + '/' + QString::fromLatin1(NoteCatalogue[note - FirstNote].SoundFile);
}

QString VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::None: return "no verdict";
    case Verdict::Right: return "green \"Bonne réponse \"";
    case Verdict::Wrong: return "red \"Mauvaise réponse\"";
    case Verdict::Both: return "both verdicts";
    }
    // Reached only by a value outside the enumeration. With no default case, the compiler can warn
    // when a new verdict is not handled above.
    return {};
}

// ---- On a desktop's compositor.

bool OnDesktop() { return !qEnvironmentVariableIsEmpty("BRELSAMO_DESKTOP"); }

QProcessEnvironment DesktopEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    // The test's own: it reads the screen unscaled, where the program follows the desktop.
    environment.remove("QT_ENABLE_HIGHDPI_SCALING");
    // A platform that the user set for every Qt program, as a test row sets it.
    if (const QString platform = qEnvironmentVariable("BRELSAMO_USERS_QPA_PLATFORM"); !platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    if (const QString display = qEnvironmentVariable("BRELSAMO_CLIENT_DISPLAY"); !display.isEmpty())
        environment.insert("DISPLAY", display);
    if (const QString authority = qEnvironmentVariable("BRELSAMO_CLIENT_XAUTHORITY"); !authority.isEmpty())
        environment.insert("XAUTHORITY", authority);
    return environment;
}

// ---- The program.

ProgramUnderTest::ProgramUnderTest(QString workingFolder, QProcessEnvironment environment)
    : workingFolder_(std::move(workingFolder))
{
    if (OnDesktop()) {
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        clientDisplay_ << "DISPLAY=" + own.value("BRELSAMO_CLIENT_DISPLAY", own.value("DISPLAY"));
        if (own.contains("BRELSAMO_CLIENT_XAUTHORITY"))
            clientDisplay_ << "XAUTHORITY=" + own.value("BRELSAMO_CLIENT_XAUTHORITY");
        restPoint_ = QPoint(RestInset, ScreenSize().height() - RestInset);
        scale_ = own.value("BRELSAMO_DESKTOP_SCALE", "1").toDouble();
        inputScale_ = own.value("BRELSAMO_DESKTOP_INPUT_SCALE", "1").toDouble();
        if (const QStringList origin = own.value("BRELSAMO_DESKTOP_INPUT_ORIGIN").split(u','); origin.size() == 2)
            inputOrigin_ = QPoint(origin[0].toInt(), origin[1].toInt());
    }
    process_.setProgram(ProgramPath());
    process_.setWorkingDirectory(workingFolder_);
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(logDir_.filePath("output.log"));
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramUnderTest::~ProgramUnderTest()
{
    // The process is waited for after the kill, so that it is gone before the members, the log
    // folder among them, are destroyed.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

QString ProgramUnderTest::ProgramFolder() { return QStringLiteral(BRELSAMO_PROGRAM_DIR); }
QString ProgramUnderTest::ProgramPath() { return ProgramFolder() + "/brelsamo"; }

bool ProgramUnderTest::Fail(QString message)
{
    // The message is taken by value because many callers pass error_ itself. The result is always
    // false, so that a caller can write "return Fail(...)"; those that return an optional call it
    // and then return nullopt.
    error_ = std::move(message);
    const QString output = Output().trimmed();
    if (!output.isEmpty())
        error_ += "\nThe program's output:\n" + output;
    return false;
}

QString ProgramUnderTest::Output()
{
    QFile log(logDir_.filePath("output.log"));
    // Each call reads the log from its beginning. A log that cannot be opened, as before the
    // program starts, gives an empty string.
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

bool ProgramUnderTest::Start()
{
    if (!QFileInfo(ProgramPath()).isExecutable())
        return Fail("no program at " + ProgramPath());
    QElapsedTimer timer;
    timer.start();
    process_.start();
    if (!process_.waitForStarted(ProcessStartTimeoutMs))
        return Fail("the program did not start: " + process_.errorString());
    if (!FindWindow(WindowTimeoutMs))
        return false;
    const qint64 found = timer.elapsed();
    // The pointer may rest where an earlier run left it; a hover look must not be read as layout.
    if (!MovePointerAway() || !AwaitShownAsFramed())
        return false;
    // A window manager places and frames the window after it appears, and the window then
    // takes its framed size; under a compositor it shows some time after it is mapped. A
    // settled area is the window's only while its place and size still hold after it: each
    // wait is short, and the window's rectangle is read again after it, so that a drawing
    // is awaited where the window now is, never where it first was (which may be bare
    // desktop, one colour, that never counts as drawn).
    std::optional<Settled> drawn;
    qint64 waitStart = 0;
    while (!drawn) {
        waitStart = timer.elapsed();
        drawn = GrabScreenSettled(window_, SettleTimeoutMs);
        if (const auto now = CurrentWindowRect(); now && *now != window_) {
            window_ = *now;
            drawn.reset();
        }
        if (!drawn && timer.elapsed() - found > WindowTimeoutMs)
            return Fail(QString("the window (%1x%2 at %3,%4) was not drawn: its area did not hold still over more "
                                "than one colour within %5 ms")
                            .arg(window_.width()).arg(window_.height()).arg(window_.x()).arg(window_.y())
                            .arg(WindowTimeoutMs));
    }
    startupMs_ = double(waitStart + drawn->sinceMs);
    if (OnDesktop()) {
        const auto outer = MeasureOuter();
        if (!outer)
            return Fail("the window does not show on the desktop");
        outer_ = *outer;
    }
    return LearnMenuBarHeight() && FocusWindow() && LearnMenuTitles();
}

bool ProgramUnderTest::AwaitOuterSize(QSize wanted, int slack, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const auto near = [&](QSize size) {
        return qAbs(size.width() - wanted.width()) <= slack && qAbs(size.height() - wanted.height()) <= slack;
    };
    for (;;) {
        if (!IsHealthy())
            return false;
        // An X11 window that grew may have been moved off the place it had.
        if (!wayland_) {
            const auto now = WindowGeometry(windowId_, &error_, clientDisplay_);
            if (now)
                window_ = *now;
        }
        const auto outer = MeasureOuter();
        if (outer && near(outer->size())) {
            // The window's place and size once they hold still over a drawing, then what lies in it.
            auto drawn = GrabScreenSettled(*outer, WindowTimeoutMs);
            const auto now = CurrentWindowRect();
            const auto settled = MeasureOuter();
            if (drawn && now && settled && near(settled->size())) {
                window_ = *now;
                outer_ = *settled;
                // A window still drawing its new size shows no menu bar yet: looked at again.
                if (LearnMenuBarHeight() && LearnMenuTitles())
                    return true;
                if (timer.elapsed() > timeoutMs)
                    return false;
            }
        }
        if (timer.elapsed() > timeoutMs)
            return Fail(QStringLiteral("the window shows %1x%2, not %3x%4%5")
                            .arg(outer ? outer->width() : 0).arg(outer ? outer->height() : 0)
                            .arg(wanted.width()).arg(wanted.height())
                            .arg(outer ? QString() : ": " + unmeasured_));
        QThread::msleep(PollMs);
    }
}

bool ProgramUnderTest::FocusWindow()
{
    // A desktop gives a window the focus as a user does when it is clicked, on an empty spot
    // of its client area (in the strip that holds no control above the note buttons); with no
    // window manager nothing gives it the keyboard focus.
    if (OnDesktop())
        return ClickAt(ScreenPoint(QPoint((EmptyStripLeft + EmptyStripRight) / 2, NoteButtonRowRect().top() / 2))) &&
               MovePointerAway();
    if (!RunTool("xdotool", {"windowfocus", windowId_}, ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

std::optional<QRect> ProgramUnderTest::CurrentWindowRect()
{
    if (!wayland_)
        return WindowGeometry(windowId_, &error_, clientDisplay_);
    const auto outer = MeasureOuter();
    if (!outer)
        Fail("the window no longer shows on the desktop");
    return outer ? std::optional(outer->marginsRemoved(Scaled(AdwaitaVisibleFrame))) : std::nullopt;
}

bool ProgramUnderTest::AwaitShownAsFramed()
{
    const QString tool = qEnvironmentVariable("BRELSAMO_DESKTOP_WINDOW_FRAME");
    if (!OnDesktop() || tool.isEmpty())
        return true;
    QElapsedTimer timer;
    timer.start();
    QString framed = "no frame", shown = "nothing";
    for (;;) {
        if (!IsHealthy())
            return false;
        QString error;
        const auto frame = RunTool(tool, {WindowTitlePrefix}, ToolTimeoutMs, &error);
        const QStringList sides = frame ? frame->trimmed().split('x') : QStringList();
        framed = sides.size() == 2 ? frame->trimmed() : error.trimmed();
        const auto outer = MeasureOuter();
        shown = outer ? QStringLiteral("%1x%2").arg(outer->width()).arg(outer->height()) : QStringLiteral("nothing");
        const QSize size = sides.size() == 2 ? QSize(sides[0].toInt(), sides[1].toInt()) : QSize();
        const int slack = Scaled(FrameLine);
        if (outer && size.isValid() && qAbs(outer->width() - size.width()) <= slack &&
            qAbs(outer->height() - size.height()) <= slack)
            return true;
        if (timer.elapsed() > WindowTimeoutMs)
            return Fail(QStringLiteral("the shell frames the window at %1, the screen shows %2 after %3 ms")
                            .arg(framed, shown).arg(WindowTimeoutMs));
        QThread::msleep(PollMs);
    }
}

std::optional<QRect> ProgramUnderTest::MeasureOuter()
{
    const QRect screen(QPoint(), ScreenSize());
    QImage image = GrabScreen(screen);
    // The pointer, drawn by the compositor where it rests, is no part of any window.
    const int pointer = Scaled(PointerSquare);
    const QPoint corner = restPoint_ - QPoint(pointer / 2, pointer / 2);
    QPainter(&image).fillRect(QRect(corner, QSize(pointer, pointer)), Qt::black);
    // The window is what holds its client area, once that is known; before, the largest thing
    // shown (a notice, say, is smaller). A black line that a dark frame draws across it, as
    // under its title bar, parts it into areas that lie next to each other: they are one.
    const QList<QRect> boxes = LitBoxes(image, screen.adjusted(0, Scaled(DesktopTopBar), 0, 0));
    const auto window = std::find_if(boxes.begin(), boxes.end(), [this](const QRect& box) {
        return window_.isEmpty() || box.contains(window_.center());
    });
    const auto describe = [](const QRect& box) {
        return QStringLiteral("%1x%2 at %3,%4").arg(box.width()).arg(box.height()).arg(box.x()).arg(box.y());
    };
    if (window == boxes.end()) {
        const auto largest = std::max_element(boxes.begin(), boxes.end(), [](const QRect& a, const QRect& b) {
            return a.width() * a.height() < b.width() * b.height();
        });
        unmeasured_ = QStringLiteral("no lit area holds the window's centre %1,%2 (%3 lit areas%4)")
                          .arg(window_.center().x()).arg(window_.center().y()).arg(boxes.size())
                          .arg(largest == boxes.end() ? QString() : ", the largest " + describe(*largest));
        return std::nullopt;
    }
    QRect whole = *window;
    for (bool grown = true; grown;) {
        grown = false;
        for (const QRect& box : boxes) {
            const QRect united = whole.united(box);
            if (united != whole && whole.adjusted(-FrameLine, -FrameLine, FrameLine, FrameLine).intersects(box)) {
                whole = united;
                grown = true;
            }
        }
    }
    if (whole.width() < Scaled(LeastWindowSide) || whole.height() < Scaled(LeastWindowSide)) {
        unmeasured_ = "the lit area there is only " + describe(whole);
        return std::nullopt;
    }
    return whole;
}

bool ProgramUnderTest::FindWindow(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const QString pid = QString::number(process_.processId());
    // On a desktop, an X11 window is known to its X server before it shows: something that
    // shows twice with no such window meanwhile is a Wayland client's.
    int litWithoutXWindow = 0;
    while (timer.elapsed() < timeoutMs) {
        if (!IsHealthy())
            return false;
        QString ignored;
        const auto found = RunXTool(clientDisplay_, "xdotool",
                                    {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^" + WindowTitlePrefix},
                                    ToolTimeoutMs, &ignored);
        if (found && !found->trimmed().isEmpty()) {
            windowId_ = found->split('\n', Qt::SkipEmptyParts).first().trimmed();
            const auto geometry = WindowGeometry(windowId_, &error_, clientDisplay_);
            if (!geometry)
                return Fail(error_);
            window_ = *geometry;
            return true;
        }
        litWithoutXWindow = OnDesktop() && MeasureOuter() ? litWithoutXWindow + 1 : 0;
        if (litWithoutXWindow == 2) {
            wayland_ = true;
            const auto geometry = CurrentWindowRect();
            if (!geometry)
                return false;
            window_ = *geometry;
            return true;
        }
        QThread::msleep(PollMs);
    }
    return Fail(OnDesktop() ? QString("no window of the program's showed on the desktop within %1 ms").arg(timeoutMs)
                            : QString("no window titled \"%1…\" within %2 ms").arg(WindowTitlePrefix).arg(timeoutMs));
}

bool ProgramUnderTest::IsHealthy()
{
    if (process_.state() == QProcess::NotRunning || process_.waitForFinished(0)) {
        if (EndedCleanly())
            return Fail("the program has ended, with exit code 0");
        error_ = "too early: " + error_;
        return false;
    }
    if (const long kb = ResidentKb(); kb > MemoryCapKb) {
        process_.kill();
        process_.waitForFinished();
        return Fail(QString("the program grew to %1 MB and was stopped").arg(kb / 1024));
    }
    return true;
}

long ProgramUnderTest::ResidentKb() const { return testing::ResidentKib(pid_t(process_.processId())); }

bool ProgramUnderTest::LearnMenuBarHeight()
{
    const QImage window = GrabScreen(window_);
    const QRgb background = window.pixel(window.width() - CornerInset, window.height() - CornerInset);
    int run = 0;
    for (int y = 0; y < window.height(); ++y) {
        bool empty = true;
        for (int x = Zoomed(EmptyStripLeft); x <= Zoomed(EmptyStripRight) && empty; ++x)
            empty = window.pixel(x, y) == background;
        if (empty) {
            ++run;
            continue;
        }
        if (run >= Zoomed(BackgroundRunAboveNoteButtons)) {
            menuBarHeight_ = y - Zoomed(NoteButtonRowRect()).top();
            if (menuBarHeight_ < 0 || menuBarHeight_ > Zoomed(TallestMenuBar))
                return Fail(QString("no menu bar above the controls (measured %1 pixels)").arg(menuBarHeight_));
            return true;
        }
        run = 0;
    }
    return Fail(QString("the note buttons were not found in the window (%1x%2 at %3,%4)")
                    .arg(window_.width()).arg(window_.height()).arg(window_.x()).arg(window_.y()));
}

bool ProgramUnderTest::LearnMenuTitles()
{
    const QImage bar = GrabScreen(QRect(window_.topLeft(), QSize(window_.width(), menuBarHeight_)));
    const int backgroundGrey = qGray(bar.pixel(bar.width() - CornerInset, bar.height() / 2));
    // A rule along the bar (Qt 6.11's Fusion draws its lower edge dark under high contrast)
    // inks most of a row, which two titles never do: such rows are no titles' columns.
    std::vector<bool> rule(bar.height(), false);
    for (int y = 0; y < bar.height(); ++y) {
        int inkedInRow = 0;
        for (int x = 0; x < bar.width(); ++x)
            inkedInRow += Contrasts(bar.pixel(x, y), backgroundGrey) ? 1 : 0;
        rule[y] = inkedInRow * RuleShareOfRow > bar.width();
    }
    std::vector<bool> inked(bar.width(), false);
    for (int x = 0; x < bar.width(); ++x)
        for (int y = 0; y < bar.height() && !inked[x]; ++y)
            inked[x] = !rule[y] && Contrasts(bar.pixel(x, y), backgroundGrey);
    menuTitles_.clear();
    for (const auto& [first, last] : Clusters(inked, Scaled(WordGap)))
        menuTitles_ << QRect(window_.left() + first, window_.top(), last - first + 1, menuBarHeight_);
    if (menuTitles_.size() < 2)
        return Fail(QString("the menu bar shows %1 titles, not \"Menu\" and \"Option\"").arg(menuTitles_.size()));
    return true;
}

QPoint ProgramUnderTest::ScreenPoint(QPoint client) const
{
    return window_.topLeft() + QPoint(0, menuBarHeight_) + Zoomed(client);
}

QRect ProgramUnderTest::ScreenRect(QRect client) const { return QRect(ScreenPoint(client.topLeft()), Zoomed(client.size())); }

QSize ProgramUnderTest::ClientSize() const
{
    return (QSizeF(window_.size() - QSize(0, menuBarHeight_)) / (scale_ * zoom_)).toSize();
}

int ProgramUnderTest::Scaled(int pixels) const { return int(std::lround(pixels * scale_)); }
QPoint ProgramUnderTest::Scaled(QPoint point) const { return QPoint(Scaled(point.x()), Scaled(point.y())); }
QSize ProgramUnderTest::Scaled(QSize size) const { return QSize(Scaled(size.width()), Scaled(size.height())); }
QMargins ProgramUnderTest::Scaled(QMargins margins) const
{
    return QMargins(Scaled(margins.left()), Scaled(margins.top()), Scaled(margins.right()), Scaled(margins.bottom()));
}

int ProgramUnderTest::Zoomed(int pixels) const { return int(std::lround(pixels * scale_ * zoom_)); }
QPoint ProgramUnderTest::Zoomed(QPoint point) const { return QPoint(Zoomed(point.x()), Zoomed(point.y())); }
QSize ProgramUnderTest::Zoomed(QSize size) const { return QSize(Zoomed(size.width()), Zoomed(size.height())); }
QRect ProgramUnderTest::Zoomed(QRect client) const { return QRect(Zoomed(client.topLeft()), Zoomed(client.size())); }

QImage ProgramUnderTest::Grab(QRect clientRect) const
{
    return GrabScreen(ScreenRect(clientRect));
}

std::optional<QImage> ProgramUnderTest::GrabSettled(QRect clientRect) const
{
    const auto settled = GrabScreenSettled(ScreenRect(clientRect), SettleTimeoutMs);
    return settled ? std::optional(settled->image) : std::nullopt;
}

Verdict ProgramUnderTest::ReadVerdict() const
{
    const QRect both = RightVerdictRect.united(WrongVerdictRect);
    const QImage image = Grab(both);
    const QPoint origin = both.topLeft();
    const auto inImage = [this, origin](QRect label) { return QRect(Zoomed(label.topLeft() - origin), Zoomed(label.size())); };
    // Pure green and red, or under a high-contrast palette the shades the colour rules give them.
    static const WindowColours highContrast = ColoursFor(HighContrastDesktopPalette(false));
    const auto shows = [&](QRect label, QRgb plain, QRgb shade) {
        return ShareOf(image, inImage(label), plain) + (shade != plain ? ShareOf(image, inImage(label), shade) : 0.0) >
               VerdictColourShare;
    };
    const bool right = shows(RightVerdictRect, RightVerdictColour, highContrast.rightVerdict.rgb());
    const bool wrong = shows(WrongVerdictRect, WrongVerdictColour, highContrast.wrongVerdict.rgb());
    return right && wrong ? Verdict::Both : right ? Verdict::Right : wrong ? Verdict::Wrong : Verdict::None;
}

bool ProgramUnderTest::MoveTo(QPoint point)
{
    // Where the X server's pixels are not the monitor's, the pointer moves in the X server's,
    // from where the monitor's corner shows there.
    const QPoint screen = (QPointF(point) / inputScale_).toPoint() + inputOrigin_;
    // xdotool's --sync waits for the pointer to leave where it was: a move to where it
    // already is would wait forever.
    const auto location = RunTool("xdotool", {"getmouselocation", "--shell"}, ToolTimeoutMs, &error_);
    if (!location)
        return Fail(error_);
    if (location->contains(QString("X=%1\n").arg(screen.x())) && location->contains(QString("Y=%1\n").arg(screen.y())))
        return true;
    if (!RunTool("xdotool", {"mousemove", "--sync", QString::number(screen.x()), QString::number(screen.y())},
                 ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

bool ProgramUnderTest::ClickAt(QPoint screen)
{
    if (!MoveTo(screen))
        return false;
    // Started just before xdotool runs, and again at each click made here. After a menu choice it
    // therefore counts from the click on the item, which is where AwaitExit measures from.
    lastClick_.start();
    if (!RunTool("xdotool", ClickArguments, ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

bool ProgramUnderTest::Click(QRect clientRect) { return ClickAt(ScreenPoint(clientRect.center())); }

bool ProgramUnderTest::MovePointerAway() { return MoveTo(restPoint_); }

bool ProgramUnderTest::Activate()
{
    if (OnDesktop())
        return FocusWindow();
    if (!RunTool("xdotool", {"windowactivate", "--sync", windowId_}, ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

bool ProgramUnderTest::PressKey(const QString& key)
{
    // A chord comes back as one string of keycodes joined by "+", which xdotool's key command
    // presses together and HoldKey and ReleaseKey split up.
    const auto keycodes = KeycodesOf(key, &error_);
    if (!keycodes)
        return Fail(error_);
    if (!RunTool("xdotool", {"key", *keycodes}, ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

bool ProgramUnderTest::HoldKey(const QString& key)
{
    const auto keycodes = KeycodesOf(key, &error_);
    // Autorepeat is switched off before the key goes down; the other way round, the server could
    // already send repeats. The chain stops at the first step that fails.
    if (!keycodes || !SetKeyRepeat(*keycodes, false, &error_)
        || !RunTool("xdotool", ChordArguments("keydown", keycodes->split(u'+')), ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

bool ProgramUnderTest::ReleaseKey(const QString& key)
{
    const auto keycodes = KeycodesOf(key, &error_);
    if (!keycodes)
        return Fail(error_);
    // The chord is let go in reverse: "Insert+KP_Begin" releases KP_Begin first, then Insert.
    QStringList lastFirst = keycodes->split(u'+');
    std::reverse(lastFirst.begin(), lastFirst.end());
    // Autorepeat comes back only after the keys are up, since a key still held would begin to
    // repeat.
    if (!RunTool("xdotool", ChordArguments("keyup", lastFirst), ToolTimeoutMs, &error_)
        || !SetKeyRepeat(*keycodes, true, &error_))
        return Fail(error_);
    return true;
}

std::optional<VerdictChange> ProgramUnderTest::ClickAndAwaitVerdict(QRect clientRect, Verdict before, int boundMs)
{
    // The pointer is placed before the timer starts, so the measured time holds the click but not
    // the move.
    if (!MoveTo(ScreenPoint(clientRect.center())))
        return std::nullopt;
    // The screen is watched while xdotool still runs: the time counts from just before
    // xdotool is started, its own start-up included.
    QProcess click;
    QElapsedTimer timer;
    timer.start();
    click.start("xdotool", ClickArguments);
    std::optional<VerdictChange> change;
    Verdict seen = before;
    while (!change && timer.elapsed() <= boundMs) {
        seen = ReadVerdict();
        // A blank moment between two verdicts is passed over: going from Wrong to None to Right
        // reports Right. An answer equal to `before` cannot be told from no answer and runs into
        // the time limit.
        if (seen != before && seen != Verdict::None)
            change = VerdictChange{seen, timer.nsecsElapsed() / 1e6};
        else
            QThread::msleep(VerdictPollMs);
    }
    // Waited for even when the verdict is already seen, so that the process has ended before its
    // object is destroyed. A failed click counts as a failure whatever the screen showed.
    if (!click.waitForFinished(ToolTimeoutMs) || click.exitCode() != 0) {
        Fail("xdotool click failed: " + QString::fromLocal8Bit(click.readAllStandardError()));
        return std::nullopt;
    }
    if (!change)
        Fail(QString("%1 ms after the click the screen still shows %2").arg(boundMs).arg(VerdictName(seen)));
    return change;
}

bool ProgramUnderTest::AwaitVerdict(Verdict wanted, int boundMs)
{
    QElapsedTimer timer;
    timer.start();
    // The screen is read before any waiting, so a verdict that is already there is accepted at
    // once, even one left by an earlier answer.
    Verdict seen = ReadVerdict();
    while (seen != wanted) {
        if (timer.elapsed() > boundMs)
            return Fail(QString("the screen shows %1, not %2").arg(VerdictName(seen), VerdictName(wanted)));
        QThread::msleep(VerdictPollMs);
        seen = ReadVerdict();
    }
    return true;
}

std::optional<QRect> ProgramUnderTest::FindPopup()
{
    // Search errors are dropped because having no list open is an ordinary result, on which
    // ChooseMenuItem relies when it waits for the list to close.
    QString ignored;
    const QString pid = QString::number(process_.processId());
    const auto found = RunTool("xdotool", {"search", "--onlyvisible", "--pid", pid, ""},
                               ToolTimeoutMs, &ignored);
    if (!found)
        return std::nullopt;
    for (const QString& id : found->split('\n', Qt::SkipEmptyParts)) {
        if (id.trimmed() == windowId_)
            continue;
        // xdotool lists the root window too, whatever the pid, and a window manager's frame
        // around the window: both hold the whole window, which no drop-down list does.
        if (const auto geometry = WindowGeometry(id.trimmed(), &ignored);
            geometry && !geometry->isEmpty() && !geometry->contains(window_))
            return geometry;
    }
    return std::nullopt;
}

bool ProgramUnderTest::ChooseMenuItem(MenuTitle title, int item)
{
    // The enumeration's values are positions in menuTitles_, which runs from left to right.
    const int titleIndex = static_cast<int>(title);
    const QPoint titlePoint(menuTitles_.value(titleIndex).center().x(), window_.top() + menuBarHeight_ / 2);
    if (!ClickAt(titlePoint))
        return false;
    QElapsedTimer timer;
    timer.start();
    std::optional<QRect> popup;
    while (!(popup = FindPopup())) {
        if (!IsHealthy())
            return false;
        if (timer.elapsed() > PopupTimeoutMs)
            return Fail("no drop-down list opened under the menu title");
        QThread::msleep(PollMs);
    }
    // The list is read only once it holds still, as a half-drawn one could show too few items.
    const auto settled = GrabScreenSettled(*popup, PopupTimeoutMs);
    if (!settled)
        return Fail("the drop-down list was not drawn");
    const QImage& image = settled->image;
    const int backgroundGrey = qGray(image.pixel(image.width() - PopupInset - 1, image.height() / 2));
    // One flag for each pixel row, as LearnMenuTitles does for columns. Rows within the frame stay
    // unset, so the row numbers still count from the top of the list.
    std::vector<bool> inked(image.height(), false);
    for (int y = PopupInset; y < image.height() - PopupInset; ++y)
        for (int x = PopupInset; x < image.width() - PopupInset && !inked[y]; ++x)
            inked[y] = Contrasts(image.pixel(x, y), backgroundGrey);
    const auto lines = Clusters(inked, LineGap);
    // Items count from 0 but the message counts from 1: asking for item 1 of a list that shows one
    // line reports "1 items, not 2".
    if (item >= lines.size())
        return Fail(QString("the drop-down list shows %1 items, not %2").arg(lines.size()).arg(item + 1));
    const auto [first, last] = lines[item];
    // The click lands midway down the item's text: rows 30 to 42 give row 36 below the top of the
    // list.
    if (!ClickAt(QPoint(popup->center().x(), popup->top() + (first + last) / 2)))
        return false;
    timer.restart();
    // Waiting for the list to go keeps the next search from finding it again. The program's health
    // is not checked here, because "Quitter" may rightly end it meanwhile.
    while (FindPopup()) {
        if (timer.elapsed() > PopupTimeoutMs)
            return Fail("the drop-down list stayed open after its item was clicked");
        QThread::msleep(PollMs);
    }
    return true;
}

std::optional<QImage> ProgramUnderTest::ChooseNotation(int item)
{
    // The pointer leaves the window before the row is grabbed, or a hover look could pass for a
    // changed caption.
    if (!ChooseMenuItem(MenuTitle::Option, item) || !MovePointerAway())
        return std::nullopt;
    auto row = GrabSettled(NoteButtonRowRect());
    if (!row)
        Fail("the note buttons never held still");
    return row;
}

bool ProgramUnderTest::SwitchNotationToLettersAndBack()
{
    if (!MovePointerAway())
        return false;
    // This first picture is the reference for both comparisons, so the Latin notation must be the
    // one in use on entry.
    const auto latin = GrabSettled(NoteButtonRowRect());
    if (!latin)
        return Fail("the note buttons never held still");
    const auto letter = ChooseNotation(LetterNotationItem);
    if (!letter)
        return false;
    QStringList kept;
    for (const NoteIndex note : UnchangedNoteButtons(*latin, *letter))
        kept << QString("Button%1").arg(note);
    if (!kept.isEmpty())
        return Fail("\"Notation anglo-saxonne\" left these captions as they were: " + kept.join(", "));
    const auto latinAgain = ChooseNotation(LatinNotationItem);
    if (!latinAgain)
        return false;
    // The whole row is compared pixel by pixel, so any difference in a button's look fails, not
    // only a wrong caption.
    if (*latinAgain != *latin)
        return Fail("after \"Notation latine\" the note buttons do not look as they did at first");
    return true;
}

Heard ProgramUnderTest::Listen(const SinkListener& listener, std::size_t from)
{
    // While waiting for a sound, a program that reads an endless file is stopped in time.
    return listener.ListenFrom(from, [this] {
        // Called for its effect, not its result: it stops the oversized program and leaves the
        // reason in error_. The size is tested first, so that an ordinary exit is not reported
        // from here.
        if (ResidentKb() > MemoryCapKb)
            IsHealthy();
    });
}

QString Answer::Describe() const
{
    return QString("Button%1 (%2): %3 after %4 ms, heard %5")
        .arg(note)
        .arg(NoteName(note), VerdictName(change.verdict))
        .arg(change.ms, 0, 'f', 1)
        .arg(heard.Describe());
}

std::optional<Answer> ProgramUnderTest::AnswerWith(NoteIndex note, Verdict before, const SinkListener& listener,
                                                   int boundMs)
{
    // Marked before the click, so that a sound that begins before the verdict is seen still falls
    // in the stretch listened to.
    const std::size_t mark = listener.Position();
    const auto change = ClickAndAwaitVerdict(NoteButtonRect(note), before, boundMs);
    if (!change) {
        // Puts the button's name in front of the reason that ClickAndAwaitVerdict has just stored.
        error_ = QString("Button%1: %2").arg(note).arg(error_);
        return std::nullopt;
    }
    return Answer{note, *change, Listen(listener, mark)};
}

bool ProgramUnderTest::DrawNote(const SinkListener& listener)
{
    const std::size_t mark = listener.Position();
    if (!Click(NewNoteButtonRect))
        return false;
    const Heard heard = Listen(listener, mark);
    if (heard.kind != SoundKind::Silence)
        return Fail("\"Nouvelle note\" played " + heard.Describe());
    return true;
}

std::optional<Heard> ProgramUnderTest::ListenToDrawnNote(const SinkListener& listener)
{
    const std::size_t mark = listener.Position();
    if (!Click(ListenButtonRect))
        return std::nullopt;
    const Heard heard = Listen(listener, mark);
    if (!heard.IsNote(heard.note)) {
        Fail("\"Ecouter\" played " + heard.Describe());
        return std::nullopt;
    }
    return heard;
}

bool ProgramUnderTest::Quit(int timeoutMs)
{
    return ChooseMenuItem(MenuTitle::Menu, QuitItem) && AwaitExit(timeoutMs);
}

bool ProgramUnderTest::AwaitExit(int timeoutMs)
{
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs))
        return Fail(QString("the program still runs %1 ms after \"Quitter\"").arg(timeoutMs));
    exitMs_ = double(lastClick_.nsecsElapsed()) / NsPerMs;
    return AwaitWindowGone(timeoutMs);
}

bool ProgramUnderTest::EndedCleanly()
{
    if (process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit
        && process_.exitCode() == 0)
        return true;
    const QString output = Output().trimmed();
    qWarning("the program's whole output:\n%s", qPrintable(output.isEmpty() ? QString("(nothing)") : output));
    error_ = process_.state() != QProcess::NotRunning ? QString("the program still runs")
             : process_.exitStatus() == QProcess::CrashExit
                 ? QString("the program was killed by a signal")
                 : QString("the program ended with exit code %1").arg(process_.exitCode());
    error_ += "; its output is in the warning above";
    return false;
}

bool ProgramUnderTest::Terminate(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    process_.terminate();
    if (!process_.waitForFinished(timeoutMs))
        return Fail(QString("the program still runs %1 ms after SIGTERM").arg(timeoutMs));
    exitMs_ = double(timer.nsecsElapsed()) / NsPerMs;
    return AwaitWindowGone(timeoutMs);
}

bool ProgramUnderTest::AwaitWindowGone(int timeoutMs)
{
    // A desktop fades a closed window out: the next program's window must not be taken for it.
    if (!OnDesktop())
        return true;
    QElapsedTimer timer;
    timer.start();
    while (MeasureOuter()) {
        if (timer.elapsed() > timeoutMs)
            return Fail(QString("the window still shows %1 ms after the program ended").arg(timeoutMs));
        QThread::msleep(PollMs);
    }
    return true;
}

}  // namespace brelsamo::e2e
