// The built program as a user meets it: started in the test session's private X display,
// its window found, its controls clicked at their screen positions with xdotool, its
// verdict colours read off the screen, and what it played heard on the session's sink
// (testing/sink_listener.h). Run the end-to-end tests under testing/desktop_session.sh
// --x --pulse.
#pragma once

#include "exercise/note_catalogue.h"
#include "testing/private_home.h"
#include "testing/sink_listener.h"
#include "testing/window_form.h"
#include "ui/window_colours.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <optional>

namespace brelsamo::e2e {

using testing::DescribeDifference;
using testing::FolderSnapshot;
using testing::Heard;
using testing::NoteName;
using testing::PrivateHome;
using testing::SinkListener;
using testing::SnapshotFolder;
using testing::SoundKind;

// ---- The window's controls, in client pixels measured from the corner below the menu bar.

// Read from the window's form (testing/window_form.h).
inline const QRect NewNoteButtonRect = testing::DesignedGeometry("Button_nouvellenote");  // "Nouvelle note"
inline const QRect ListenButtonRect = testing::DesignedGeometry("Button_question");        // "Ecouter"
inline const QRect RightVerdictRect = testing::DesignedGeometry("Label4");  // "Bonne réponse " on green
inline const QRect WrongVerdictRect = testing::DesignedGeometry("Label5");  // "Mauvaise réponse" on red

QRect NoteButtonRect(NoteIndex note);  // the button of a note of the catalogue
QRect NoteButtonRowRect();             // the note buttons together

// The two top-level menu titles, left to right, and the items of their drop-down lists.
enum class MenuTitle { Menu = 0, Option = 1 };
constexpr int QuitItem = 0;              // "Menu" → "Quitter"
constexpr int LatinNotationItem = 0;     // "Option" → "Notation latine"
constexpr int LetterNotationItem = 1;    // "Option" → "Notation anglo-saxonne"

// The note `steps` semitones higher, wrapping within the octave; the path of a note's
// recording in a folder.
NoteIndex NoteAbove(NoteIndex note, NoteIndex steps);
QString RecordingPath(const QString& folder, NoteIndex note);

// Which verdict labels the screen shows.
enum class Verdict { None, Right, Wrong, Both };
QString VerdictName(Verdict verdict);

// ---- The program.

struct VerdictChange {
    Verdict verdict = Verdict::None;
    double ms = 0.0;   // from just before xdotool was started to the first screenshot showing it
};

// What a click on a note button did: the verdict it brought and the sound it played.
struct Answer {
    NoteIndex note = NoNote;
    VerdictChange change;
    Heard heard;
    QString Describe() const;
};

// ---- On a desktop's own compositor (testing/desktop_session.sh --desktop): the test grabs
// the screen and types on the Xvfb that holds the compositor, while the program is a client
// of the compositor, on Wayland or through its Xwayland. Its X11 window is found on the
// compositor's X display, its Wayland window by its pixels on the black desktop.

// True when the test runs in such a session.
bool OnDesktop();
// The session's environment as a program started from the desktop gets it: its own display
// platform left to choose (or the one BRELSAMO_USERS_QPA_PLATFORM names, as a user's own
// QT_QPA_PLATFORM), the compositor's X display and Wayland socket.
QProcessEnvironment DesktopEnvironment();

// The built program, started in a working folder of the test's choosing, seen through its
// window on the X display.
class ProgramUnderTest {
public:
    ProgramUnderTest(QString workingFolder, QProcessEnvironment environment);
    ~ProgramUnderTest();   // kills the program if it still runs
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    static QString ProgramPath();
    static QString ProgramFolder();

    // Starts the program, waits for its window to be drawn and learns the menu bar's height.
    bool Start();
    const QString& Error() const { return error_; }
    double StartupMs() const { return startupMs_; }   // from the start to the window drawn
    QRect WindowRect() const { return window_; }
    // The whole window as it shows on the screen, frame and title bar included, shadows left
    // out: measured on a desktop's compositor only, where the desktop is black.
    QRect OuterRect() const { return outer_; }
    // Whether the window was found as a Wayland client's (by its pixels) or an X11 one's.
    bool IsWaylandWindow() const { return wayland_; }
    int MenuBarHeight() const { return menuBarHeight_; }   // in screen pixels
    // The desktop's monitor scale (testing/desktop_session.sh --scale): client pixels, the
    // form's, are this many screen pixels.
    double Scale() const { return scale_; }
    // The client area below the menu bar, in client pixels.
    QSize ClientSize() const;
    // Where the menu titles' text lies on the screen, "Menu" first, as tall as the menu bar.
    const QList<QRect>& MenuTitleRects() const { return menuTitles_; }

    // Still running, not crashed and of a sane size; sets Error otherwise.
    bool IsHealthy();

    // The window zoomed by this factor (the desktop's larger text): client pixels stay the
    // form's, and map to the screen times it. Set before Start, or before AwaitOuterSize.
    void SetZoom(double factor) { zoom_ = factor; }
    double Zoom() const { return zoom_; }
    // A rect in the form's client pixels as it lies in the window (zoomed, and at the
    // monitor's scale), and on the screen.
    QRect Zoomed(QRect client) const;
    QRect ScreenRect(QRect client) const;
    // Waits until the window shows at this outer size, within `slack` pixels, then learns its
    // place, menu bar and menu titles anew.
    bool AwaitOuterSize(QSize wanted, int slack, int timeoutMs);

    QPoint ScreenPoint(QPoint client) const;
    QImage Grab(QRect clientRect) const;
    // Grabs until the area holds still (a hover or caption change fully drawn); nullopt if it never does.
    std::optional<QImage> GrabSettled(QRect clientRect) const;
    Verdict ReadVerdict() const;

    bool Click(QRect clientRect);
    // Clicks and polls the screen until the verdict differs from `before`, for at most boundMs.
    std::optional<VerdictChange> ClickAndAwaitVerdict(QRect clientRect, Verdict before, int boundMs);
    // Polls the screen until the verdict is `wanted`, for at most boundMs.
    bool AwaitVerdict(Verdict wanted, int boundMs);
    bool ChooseMenuItem(MenuTitle title, int item);
    // "Option" → "Notation anglo-saxonne", then "Option" → "Notation latine": true when every
    // note button's caption changed and then came back exactly as it was.
    bool SwitchNotationToLettersAndBack();
    // Moves the pointer off the window, so that no control shows a hover look.
    bool MovePointerAway();
    // Asks the window manager to raise the window and give it the focus, and waits until it has.
    bool Activate();
    // Presses and releases a key or a chord in xdotool's names ("space", "Tab", "Insert+KP_Begin"),
    // sent to the window that has the keyboard focus.
    bool PressKey(const QString& key);
    // Presses a key or a chord and keeps it down, with the server's autorepeat off for its
    // keys, until ReleaseKey lets it go (the last key first) and turns their autorepeat on again.
    bool HoldKey(const QString& key);
    bool ReleaseKey(const QString& key);

    // Listens to the sink from `from`, stopping the program if it grows without bound meanwhile.
    Heard Listen(const SinkListener& listener, std::size_t from);
    // Clicks a note button, awaits a verdict other than `before` for at most boundMs, and
    // listens to what the click played.
    std::optional<Answer> AnswerWith(NoteIndex note, Verdict before, const SinkListener& listener, int boundMs);
    // Clicks "Nouvelle note" and listens: false (Error says what was heard) unless it played
    // nothing, as drawing a note does.
    bool DrawNote(const SinkListener& listener);
    // Clicks "Ecouter" and listens: the drawn note as heard, or nullopt (Error says what was
    // heard) when that was no note in tune.
    std::optional<Heard> ListenToDrawnNote(const SinkListener& listener);

    // "Menu" → "Quitter", then waits for the process to end (and, on a desktop's compositor,
    // for its window to have gone from the screen).
    bool Quit(int timeoutMs);
    // Sends SIGTERM, then waits for the process to end, as Quit does.
    bool Terminate(int timeoutMs);
    // How long the last Quit or Terminate took: from the click on "Quitter", or from the
    // signal, to the process's end as this process saw it.
    double ExitMs() const { return exitMs_; }
    // Waits for the process to end, for at most timeoutMs, after "Quitter" was chosen.
    bool AwaitExit(int timeoutMs);
    // Whether the program has ended with status 0, not killed by a signal. Otherwise Error
    // says how it ended, and its whole output (a sanitizer's report, say) is logged as a
    // warning: a failure message of QTest's cuts a long text short.
    bool EndedCleanly();
    int ExitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return process_.exitStatus(); }
    QString Output();   // what the program wrote to stdout and stderr so far

private:
    bool FindWindow(int timeoutMs);
    std::optional<QRect> CurrentWindowRect();
    std::optional<QRect> MeasureOuter();
    // Where the shell tells the frame it gives the window (BRELSAMO_DESKTOP_WINDOW_FRAME),
    // waits until the screen shows the window at that size: not while the window is still
    // being configured, opening, or its new size not yet drawn on the screen.
    bool AwaitShownAsFramed();
    bool AwaitWindowGone(int timeoutMs);
    bool FocusWindow();
    bool LearnMenuBarHeight();
    bool LearnMenuTitles();
    std::optional<QImage> ChooseNotation(int item);
    std::optional<QRect> FindPopup();
    bool MoveTo(QPoint screen);
    bool ClickAt(QPoint screen);
    long ResidentKb() const;
    bool Fail(QString message);
    // The desktop's own pixels (its bars, the pointer, a title bar's) at the monitor's scale.
    int Scaled(int pixels) const;
    QPoint Scaled(QPoint point) const;
    QSize Scaled(QSize size) const;
    QMargins Scaled(QMargins margins) const;
    // The form's client pixels as they lie in the window: zoomed, and at the monitor's scale.
    int Zoomed(int pixels) const;
    QPoint Zoomed(QPoint point) const;
    QSize Zoomed(QSize size) const;

    QString workingFolder_;
    QTemporaryDir logDir_;
    QProcess process_;
    QString windowId_;
    QRect window_;
    QRect outer_;
    // Why MeasureOuter last found no window, for a failure's message.
    QString unmeasured_;
    bool wayland_ = false;
    // The X display the program's X11 windows are on, as the environment of xdotool and
    // xwininfo: empty for the test's own.
    QStringList clientDisplay_;
    // Where the pointer rests, away from the window and from the desktops' hot corners.
    QPoint restPoint_;
    int menuBarHeight_ = -1;
    double zoom_ = 1.0;
    double scale_ = 1.0;
    double inputScale_ = 1.0;   // the monitor's pixels per pixel of the X server that is typed on
    QPoint inputOrigin_;        // where the monitor's top-left corner lies on that X server
    QList<QRect> menuTitles_;   // the screen columns of "Menu" and "Option", the bar's height
    double startupMs_ = 0.0;
    QElapsedTimer lastClick_;
    double exitMs_ = 0.0;
    QString error_;
};

}  // namespace brelsamo::e2e
