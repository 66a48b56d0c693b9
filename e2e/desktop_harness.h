// The built program as a user meets it: the harness starts it in the test session's private
// X display, finds its window, clicks the controls at their screen positions with xdotool,
// reads the verdict colours off the screen and listens to what the session's PulseAudio null
// sink plays. Shared by the end-to-end tests; run them under testing/desktop_session.sh --x --pulse.
#pragma once

#include "exercise/note_catalogue.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace brelsamo::e2e {

// ---- The window's controls, in client pixels measured from the corner below the menu bar.

constexpr QRect NewNoteButtonRect{16, 16, 129, 33};   // "Nouvelle note"
constexpr QRect ListenButtonRect{160, 16, 75, 33};    // "Ecouter"
constexpr QRect RightVerdictRect{16, 104, 137, 25};   // "Bonne réponse " on green
constexpr QRect WrongVerdictRect{160, 104, 169, 25};  // "Mauvaise réponse" on red
constexpr QRgb RightVerdictColour = qRgb(0, 255, 0);
constexpr QRgb WrongVerdictColour = qRgb(255, 0, 0);

QRect NoteButtonRect(NoteIndex note);  // the button of note 1..13
QRect NoteButtonRowRect();             // the thirteen note buttons together

// The two top-level menu titles, left to right, and the items of their drop-down lists.
enum class MenuTitle { Menu = 0, Option = 1 };
constexpr int QuitItem = 0;              // "Menu" → "Quitter"
constexpr int LatinNotationItem = 0;     // "Option" → "Notation latine"
constexpr int LetterNotationItem = 1;    // "Option" → "Notation anglo-saxonne"

// The Latin name of a note, for messages; the note `steps` semitones higher, wrapping within the
// octave; the path of a note's recording in a folder.
QString NoteName(NoteIndex note);
NoteIndex NoteAbove(NoteIndex note, NoteIndex steps);
QString RecordingPath(const QString& folder, NoteIndex note);

// Which verdict labels the screen shows.
enum class Verdict { None, Right, Wrong, Both };
QString VerdictName(Verdict verdict);

// Runs a helper program to its end; its standard output, or nullopt with *error set.
std::optional<QString> RunTool(const QString& program, const QStringList& arguments, int timeoutMs,
                               QString* error);

// ---- Listening.

enum class SoundKind { Silence, Note, Bell, Other };

// The recordings are in tune to a few cents; a note heard further off was played wrongly.
constexpr double PitchToleranceCents = 30.0;

// What one listen heard: the sound that started first after the listen began.
struct Heard {
    SoundKind kind = SoundKind::Silence;
    double hz = 0.0;           // fundamental of its first quarter second; 0 for silence
    NoteIndex note = NoNote;   // for a note
    double cents = 0.0;        // from the note's equal-tempered pitch
    double bellLikeness = 0.0; // for a sound that is no note: its waveform's likeness to the bell, 0 to 1
    double peakDbfs = 0.0;
    double onsetMs = 0.0;      // from the start of the listen
    QString Describe() const;
    // True for that note, played in tune (within PitchToleranceCents).
    bool IsNote(NoteIndex wanted) const;
};

// Records the monitor of the session's null sink ("test") into a file with parec, mono
// signed 16-bit at SinkRate, for as long as it lives.
class SinkRecorder {
public:
    static constexpr int SinkRate = 44100;

    SinkRecorder();
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    bool Start();
    const QString& Error() const { return error_; }

    // Samples recorded so far: a mark to listen from.
    std::size_t Position() const;
    std::vector<float> Samples(std::size_t from, std::size_t to) const;

    // Waits for the first sound after `from` and until it has died away, or until no sound
    // came within the time a click may take to be heard; returns what that sound was.
    // onPoll runs at every poll of the recording while waiting.
    Heard ListenFrom(std::size_t from, const std::function<void()>& onPoll = {}) const;

    // Plays the desktop's alert bell with paplay into the sink and keeps what was heard: the
    // reference that tells an alert from the program apart from any other sound. The bell has
    // no clear pitch (its two strongest partials are not harmonics of one fundamental), so it
    // is recognised by its waveform.
    bool RecordBell();

private:
    QTemporaryDir dir_;
    QString path_;
    QProcess parec_;
    QString error_;
    std::vector<float> bell_;   // from its onset
};

// Names what a recording holds: a catalogue note (by its pitch), the bell (by its likeness to
// the bell's recording, taken from its onset), something else, or silence.
Heard Classify(std::span<const float> mono, int sampleRate, std::span<const float> bell);

// ---- Files.

// A folder tree as lstat sees it (links not followed, FIFOs never opened): relative path →
// type, size and modification time. Equal snapshots mean nothing was written there.
using FolderSnapshot = QMap<QString, QString>;
FolderSnapshot SnapshotFolder(const QString& root);
QString DescribeDifference(const FolderSnapshot& before, const FolderSnapshot& after);

// A home and a runtime folder of the program's own, so that anything it writes for itself
// shows up there. The home already holds a PulseAudio cookie, as a desktop user's does:
// libpulse creates one on first use, and that write is the sound library's, not the program's.
class PrivateHome {
public:
    PrivateHome();
    bool IsValid() const { return dir_.isValid(); }
    QString HomePath() const;
    QString RuntimePath() const;
    FolderSnapshot Snapshot() const { return SnapshotFolder(dir_.path()); }
    // The session's environment (DISPLAY, PULSE_SERVER…) with this home in place of the user's.
    QProcessEnvironment Environment() const;

private:
    QTemporaryDir dir_;
};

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
    int MenuBarHeight() const { return menuBarHeight_; }

    // Still running, not crashed and of a sane size; sets Error otherwise.
    bool IsHealthy();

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

    // Listens to the sink from `from`, stopping the program if it grows without bound meanwhile.
    Heard Listen(const SinkRecorder& recorder, std::size_t from);
    // Clicks a note button, awaits a verdict other than `before` for at most boundMs, and
    // listens to what the click played.
    std::optional<Answer> AnswerWith(NoteIndex note, Verdict before, const SinkRecorder& recorder, int boundMs);

    // "Menu" → "Quitter", then waits for the process to end.
    bool Quit(int timeoutMs);
    int ExitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return process_.exitStatus(); }
    QString Output();   // what the program wrote to stdout and stderr so far

private:
    bool FindWindow(int timeoutMs);
    bool LearnMenuBarHeight();
    bool LearnMenuTitles();
    std::optional<QImage> ChooseNotation(int item);
    std::optional<QRect> FindPopup();
    bool MoveTo(QPoint screen);
    bool ClickAt(QPoint screen);
    long ResidentKb() const;
    bool Fail(QString message);

    QString workingFolder_;
    QTemporaryDir logDir_;
    QProcess process_;
    QString windowId_;
    QRect window_;
    int menuBarHeight_ = -1;
    QList<int> menuTitleCentres_;   // screen x of "Menu" and "Option"
    double startupMs_ = 0.0;
    QString error_;
};

}  // namespace brelsamo::e2e
