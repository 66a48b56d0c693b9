/*
 * Drives a running graphical program from outside, through command-line tools, screen grabs and
 * the sound server, and reports what it shows and plays. Starting the program also finds its
 * window and measures its menu bar; clicks and grabs in client coordinates rest on those
 * measurements, so they need a successful start first. Meanwhile a recorder writes the sink's
 * monitor to a file, and a position taken before a click marks where listening begins. The sound
 * found there is classed as a note, the bell, something else or silence. Failures come back as
 * false or an empty optional, with the text kept in error_.
 */
#include "e2e/desktop_harness.h"

#include "tools/audio_analysis.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace brelsamo::e2e {

namespace {

// The row of note buttons: six wide ones, then seven narrow ones, 7 pixels apart.
constexpr int NoteButtonRowLeft = 16;
constexpr int NoteButtonRowTop = 64;
constexpr int NoteButtonHeight = 25;
constexpr int WideNoteButtonWidth = 49;
constexpr int NarrowNoteButtonWidth = 41;
constexpr NoteIndex LastWideNoteButton = 6;
constexpr int NoteButtonGap = 7;

// A verdict counts as shown when most of its label is its pure colour (the text covers the rest).
constexpr double VerdictColourShare = 0.5;

// Timings of the helper programs and of the program's start.
constexpr int ToolTimeoutMs = 10000;
constexpr int ProcessStartTimeoutMs = 5000;
constexpr int WindowTimeoutMs = 20000;
constexpr int PopupTimeoutMs = 3000;
constexpr int SettleTimeoutMs = 3000;
constexpr int PollMs = 20;
constexpr int VerdictPollMs = 2;
constexpr int SettleMs = 100;          // a drawn window or menu must hold still this long
// A left click; without --delay 0 xdotool sleeps 100 ms after it, for a repeat that never comes.
const QStringList ClickArguments{"click", "--delay", "0", "1"};
constexpr int RecorderStartTimeoutMs = 5000;

// Finding the menu bar's height: scanning down a strip of the client area that holds no
// control above the note buttons (between "Ecouter" and the right window edge, over Button5),
// the first control edge met after a long run of background is the top of the note buttons.
constexpr int EmptyStripLeft = 248;
constexpr int EmptyStripRight = 282;
// Rows of plain background needed before an edge counts as the note buttons; shorter runs, as
// between the menu bar and whatever follows it closely, start the count again.
constexpr int BackgroundRunAboveNoteButtons = 40;
constexpr int CornerInset = 4;          // the bottom-right corner of the window is background
constexpr int TallestMenuBar = 80;

// Reading text off the menu bar and the drop-down lists.
constexpr int TextContrast = 80;        // grey-level difference between text and background
constexpr int WordGap = 6;              // wider gaps between text columns separate menu titles
constexpr int LineGap = 3;              // wider gaps between text rows separate menu items
constexpr int PopupInset = 3;           // the frame of a drop-down list

// Listening.
constexpr double OnsetDbfs = -45.0;
constexpr double QuietDbfs = -60.0;
// The sound counts as over once its last 150 ms together fall below QuietDbfs. A shorter window
// would end the listen at a brief dip inside a note.
constexpr int QuietWindowMs = 150;
constexpr int ShortestSoundMs = 60;
constexpr int ClickToSoundMs = 1500;    // a click not heard within this long made no sound
constexpr int LongestSoundMs = 6000;
constexpr int ListenWallLimitMs = 20000;
constexpr int AnalysisSkipMs = 10;      // past the attack transient
constexpr int AnalysisMs = 250;
// Fewest samples handed to the pitch finder; a shorter window goes straight to the comparison with
// the bell.
constexpr std::size_t ShortestAnalysis = 1024;
// Telling the bell by its waveform: the normalised cross-correlation of the first BellMs of
// two sounds from their onsets, at the best shift within BellShiftMs. The bell opens with a
// soft stretch of up to 20 ms, of which a stream may lose a part at its start. The bell
// itself scores about 1.00 and other sounds at most 0.03; a bell whose start a stream
// lost was seen at 0.62, hence the threshold halfway.
constexpr int BellMs = 150;
constexpr int BellShiftMs = 40;
constexpr double BellLikeness = 0.5;
constexpr int MsPerSecond = 1000;
constexpr std::size_t BytesPerSample = 2;
constexpr char AlertBellPath[] = "/usr/share/sounds/freedesktop/stereo/bell.oga";

// A program that grows past this is reading something endless: it is stopped before it
// takes the machine down with it.
constexpr long MemoryCapKb = 768L * 1024L;

// Multiplies before dividing, so that no fraction of a second is lost: at a rate of 48000, 150 ms
// gives 150 * 48000 / 1000 = 7200 samples. The argument must not be negative, as it is converted
// to an unsigned type.
std::size_t SamplesOfMs(int ms) { return static_cast<std::size_t>(ms) * SinkRecorder::SinkRate / MsPerSecond; }

// True when no pixel differs from the top left one. GrabScreenSettled uses it to tell a window or
// list that is mapped but still blank from one that has been drawn.
bool IsUniform(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// The rectangle is in the image's own coordinates, must lie inside it and must not be empty, since
// its area is the divisor. QRect's right and bottom are the last column and row inside it, hence
// the inclusive loops.
double ShareOf(const QImage& image, QRect rect, QRgb colour)
{
    int matches = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            matches += image.pixel(x, y) == colour;
    return double(matches) / (rect.width() * rect.height());
}

// Compares grey levels in both directions, so dark text on light and light text on dark both
// count. Against a background of 240, a pixel of 150 contrasts (difference 90) and one of 170 does
// not (70).
bool Contrasts(QRgb pixel, int backgroundGrey) { return std::abs(qGray(pixel) - backgroundGrey) > TextContrast; }

// The note buttons whose look is the same in two grabs of NoteButtonRowRect().
QList<NoteIndex> UnchangedNoteButtons(const QImage& before, const QImage& after)
{
    QList<NoteIndex> unchanged;
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        // The grabs begin at the row's top left corner, so the button's client rectangle is
        // shifted by that corner before it is cut out.
        const QRect button = NoteButtonRect(note).translated(-NoteButtonRowRect().topLeft());
        if (before.copy(button) == after.copy(button))
            unchanged << note;
    }
    return unchanged;
}

// Runs of true in `marks` merged across gaps of up to maxGap; [first, last] index pairs.
QList<QPair<int, int>> Clusters(const std::vector<bool>& marks, int maxGap)
{
    QList<QPair<int, int>> clusters;
    for (int i = 0; i < int(marks.size()); ++i) {
        if (!marks[i])
            continue;
        // With maxGap 3, marks at 2, 3 and 7 form one cluster [2, 7], because 7 - 3 = 4 is within
        // maxGap + 1; a next mark at 12 is 5 away and opens a new one. The gap is thus counted in
        // unmarked positions between two marks.
        if (!clusters.isEmpty() && i - clusters.last().second <= maxGap + 1)
            clusters.last().second = i;
        else
            clusters.append({i, i});
    }
    return clusters;
}

QImage GrabScreen(QRect screenRect)
{
    // Grabs from the root window, so the image holds whatever is visible at that place, other
    // windows on top included. The fixed 32-bit format lets images and colours be compared pixel
    // by pixel whatever the screen's depth.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, screenRect.x(), screenRect.y(), screenRect.width(), screenRect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A screen area once it holds still, and when it first showed what it shows.
struct Settled {
    QImage image;
    qint64 sinceMs = 0;   // from the start of the wait
};

// Grabs until the area has shown the same image, of more than one colour, for SettleMs.
std::optional<Settled> GrabScreenSettled(QRect screenRect, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    Settled shown;
    while (timer.elapsed() < timeoutMs) {
        // The time is read before the grab, so sinceMs is not later than the moment the image was
        // taken. If the image changes at 40 ms and then stays, it is returned by the first grab at
        // 140 ms or later, with sinceMs 40. Each change restarts the count, and an area of a
        // single colour runs into the timeout.
        const qint64 now = timer.elapsed();
        QImage current = GrabScreen(screenRect);
        if (current != shown.image)
            shown = {std::move(current), now};
        else if (!IsUniform(shown.image) && now - shown.sinceMs >= SettleMs)
            return shown;
        QThread::msleep(PollMs);
    }
    return std::nullopt;
}

// The window's place on the screen and its size. xwininfo, not xdotool's getwindowgeometry,
// which counts a window manager's frame offset twice.
std::optional<QRect> WindowGeometry(const QString& windowId, QString* error)
{
    const auto info = RunTool("xwininfo", {"-id", windowId}, ToolTimeoutMs, error);
    if (!info)
        return std::nullopt;
    QMap<QString, int> values;
    for (const QString& line : info->split('\n', Qt::SkipEmptyParts)) {
        const auto parts = line.split(':');
        // Lines that do not have exactly one colon are passed over, which drops the heading with
        // the window's id and title. Values that are not numbers become 0, which is harmless as
        // only four numeric entries are read.
        if (parts.size() == 2)
            values[parts[0].trimmed()] = parts[1].trimmed().toInt();
    }
    return QRect(values.value("Absolute upper-left X"), values.value("Absolute upper-left Y"), values.value("Width"),
                 values.value("Height"));
}

// Expects a status from lstat: stat would follow a link, and the link case could not occur.
QString TypeOf(const struct stat& status)
{
    if (S_ISREG(status.st_mode))
        return "file";
    if (S_ISDIR(status.st_mode))
        return "folder";
    if (S_ISLNK(status.st_mode))
        return "link";
    if (S_ISFIFO(status.st_mode))
        return "fifo";
    return "other";
}

}  // namespace

QRect NoteButtonRect(NoteIndex note)
{
    // Adds up the widths and gaps of the buttons to the left. Button 7 starts at 16 + 6 * (49 + 7)
    // = 352, and button 13 at 352 + 6 * (41 + 7) = 640.
    int left = NoteButtonRowLeft;
    for (NoteIndex k = FirstNote; k < note; ++k)
        left += (k <= LastWideNoteButton ? WideNoteButtonWidth : NarrowNoteButtonWidth) + NoteButtonGap;
    const int width = note <= LastWideNoteButton ? WideNoteButtonWidth : NarrowNoteButtonWidth;
    return QRect(left, NoteButtonRowTop, width, NoteButtonHeight);
}

QRect NoteButtonRowRect() { return NoteButtonRect(FirstNote).united(NoteButtonRect(LastNote)); }

QString NoteName(NoteIndex note)
{
    return QString::fromStdString(DecodeForDisplay(NoteCatalogue[note - FirstNote].LatinName));
}

// Goes up the scale and wraps from the last note to the first. Five steps above note 3 is 8; above
// note 10 it is (9 + 5) % 13 + 1 = 2. LastNote can serve as the number of notes only because
// numbering starts at 1. The result differs from the given note unless steps is a multiple of 13.
NoteIndex NoteAbove(NoteIndex note, NoteIndex steps) { return (note - FirstNote + steps) % LastNote + FirstNote; }

QString RecordingPath(const QString& folder, NoteIndex note)
{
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
    return {};
}

std::optional<QString> RunTool(const QString& program, const QStringList& arguments, int timeoutMs,
                               QString* error)
{
    // Blocks until the tool ends, with timeoutMs allowed for starting and again for finishing. Any
    // exit code but 0 is a failure, and the tool's stderr then goes into the message. The error
    // pointer is written without a check, so callers that don't care must still pass a string.
    QProcess process;
    process.start(program, arguments);
    const QString command = program + ' ' + arguments.join(' ');
    if (!process.waitForStarted(timeoutMs)) {
        *error = command + ": could not start: " + process.errorString();
        return std::nullopt;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        *error = command + ": still running after " + QString::number(timeoutMs) + " ms";
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = command + ": exit code " + QString::number(process.exitCode()) + ": " +
                 QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// ---- Listening.

QString Heard::Describe() const
{
    // Ends with the closing bracket that pitch and likeness open, so it has to come last in each
    // text that uses it.
    const QString at =
        QString("peak %1 dBFS, %2 ms after the listen began)").arg(peakDbfs, 0, 'f', 1).arg(onsetMs, 0, 'f', 0);
    const QString pitch = QString(" (%1 Hz, %2 cents, ").arg(hz, 0, 'f', 2).arg(cents, 0, 'f', 1);
    const QString likeness = QString(" (likeness to the bell %1, ").arg(bellLikeness, 0, 'f', 2);
    switch (kind) {
    case SoundKind::Silence: return "silence";
    case SoundKind::Note: return NoteName(note) + pitch + at;
    case SoundKind::Bell: return "the alert bell" + likeness + at;
    case SoundKind::Other: return "an unknown sound" + likeness + at;
    }
    return {};
}

bool Heard::IsNote(NoteIndex wanted) const
{
    // The nearest note alone is not enough: a sound far out of tune still has a nearest note, so
    // its distance in cents must be under the tolerance as well.
    return kind == SoundKind::Note && note == wanted && std::abs(cents) < PitchToleranceCents;
}

namespace {

// 1 for the same waveform at any loudness, near 0 for unrelated sounds.
double Likeness(std::span<const float> a, std::span<const float> b, int sampleRate)
{
    const auto length = std::min(a.size(), std::size_t(BellMs) * sampleRate / MsPerSecond);
    const long maxShift = long(BellShiftMs) * sampleRate / MsPerSecond;
    double best = 0.0;
    // Slides b against a by up to 40 ms either way, since the two onsets may not fall on the same
    // point of the waveform. A positive shift skips the start of b, which fits an a whose
    // beginning was lost. At a rate of 48000 this is 3841 shifts of up to 7200 samples, so it is
    // run once per sound and not at every poll.
    for (long shift = -maxShift; shift <= maxShift; ++shift) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            const long j = long(i) + shift;
            if (j < 0 || j >= long(b.size()))
                continue;
            ab += double(a[i]) * b[j];
            // The energies are summed over the overlapping samples of this shift only, so a shift
            // that pushes part of one sound out of range is not marked down for it. Dividing by
            // their root cancels loudness: doubling a doubles both ab and the root of aa.
            aa += double(a[i]) * a[i];
            bb += double(b[j]) * b[j];
        }
        if (aa > 0.0 && bb > 0.0)
            best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

}  // namespace

Heard Classify(std::span<const float> mono, int sampleRate, std::span<const float> bell)
{
    Heard heard;
    // Without an onset the Heard is returned as constructed, which is what RecordBell tests for as
    // silence.
    const auto onset = analysis::FindOnset(mono, OnsetDbfs);
    if (!onset)
        return heard;
    const auto msToSamples = [sampleRate](int ms) { return std::size_t(ms) * sampleRate / MsPerSecond; };
    const auto sound = mono.subspan(*onset);
    heard.onsetMs = *onset * double(MsPerSecond) / sampleRate;
    heard.peakDbfs = analysis::PeakDbfs(sound);
    // Both bounds are clamped to what was recorded, as subspan must not reach past the end. At a
    // rate of 48000 the window starts 480 samples after the onset and holds at most 12000.
    const std::size_t skip = std::min(sound.size(), msToSamples(AnalysisSkipMs));
    const auto window = sound.subspan(skip, std::min(sound.size() - skip, msToSamples(AnalysisMs)));
    if (window.size() >= ShortestAnalysis) {
        heard.hz = analysis::FindFundamental(window, sampleRate);
        heard.note = analysis::NearestNote(heard.hz);
    }
    // Pitch decides first, and the bell is considered only for a sound that has no nearest note.
    // The costly waveform comparison is thereby skipped for notes.
    if (heard.note != NoNote) {
        heard.kind = SoundKind::Note;
        heard.cents = analysis::CentsFrom(heard.hz, FrequencyOfMidiKey(MidiKey(heard.note)));
        return heard;
    }
    // Before RecordBell has run there is no reference, the likeness is 0, and a bell would be
    // reported as an unknown sound.
    heard.bellLikeness = bell.empty() ? 0.0 : Likeness(sound, bell, sampleRate);
    heard.kind = heard.bellLikeness >= BellLikeness ? SoundKind::Bell : SoundKind::Other;
    return heard;
}

// path_ is computed from dir_, so dir_ must be declared before path_ in the class: members are
// initialised in order of declaration.
SinkRecorder::SinkRecorder() : path_(dir_.filePath("sink.raw")) {}

SinkRecorder::~SinkRecorder()
{
    // Runs before the members are destroyed, so parec has stopped writing by the time its
    // temporary folder is removed. It is asked to end first and killed only if it has not done so
    // in time.
    if (parec_.state() != QProcess::NotRunning) {
        parec_.terminate();
        if (!parec_.waitForFinished(RecorderStartTimeoutMs)) {
            parec_.kill();
            parec_.waitForFinished();
        }
    }
}

bool SinkRecorder::Start()
{
    if (!dir_.isValid()) {
        error_ = "no temporary folder for the recording";
        return false;
    }
    parec_.setStandardOutputFile(path_);
    parec_.start("parec", {"-d", "test.monitor", "--rate=" + QString::number(SinkRate), "--channels=1",
                           "--format=s16le", "--latency-msec=20"});
    if (!parec_.waitForStarted(RecorderStartTimeoutMs)) {
        error_ = "parec did not start: " + parec_.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // A started process is not yet a recording one. Waiting for the first sample in the file
    // ensures that a position taken after Start refers to sound really being captured; without it
    // an early sound could be missed.
    while (Position() == 0) {
        if (parec_.waitForFinished(0) || timer.elapsed() > RecorderStartTimeoutMs) {
            error_ = "parec records nothing from test.monitor (is PULSE_SERVER set?): " +
                     QString::fromLocal8Bit(parec_.readAllStandardError());
            return false;
        }
        QThread::msleep(PollMs);
    }
    return true;
}

// The file's size serves as the clock of the recording. A new QFileInfo is made at each call
// because the object caches the size, and the division drops a sample of which only one byte has
// been written.
std::size_t SinkRecorder::Position() const { return std::size_t(QFileInfo(path_).size()) / BytesPerSample; }

std::vector<float> SinkRecorder::Samples(std::size_t from, std::size_t to) const
{
    QFile file(path_);
    // The range is half open, in samples: from 1000 to 1500 reads 1000 bytes starting at byte
    // 2000. An empty range or an unreadable file gives an empty vector, which the listening code
    // treats as nothing heard yet.
    if (to <= from || !file.open(QIODevice::ReadOnly) || !file.seek(qint64(from * BytesPerSample)))
        return {};
    const QByteArray bytes = file.read(qint64((to - from) * BytesPerSample));
    return analysis::MonoFromS16(bytes.constData(), std::size_t(bytes.size()), 1);
}

Heard SinkRecorder::ListenFrom(std::size_t from, const std::function<void()>& onPoll) const
{
    // The waits for an onset and for the end of a sound are measured in recorded samples, so a
    // recorder running late does not cut a sound short. This wall clock only ends the loop when
    // samples stop arriving.
    QElapsedTimer wall;
    wall.start();
    std::vector<float> samples;
    for (;;) {
        if (onPoll)
            onPoll();
        // Reads the whole stretch again at each poll, so the onset is found afresh in growing
        // data. For an onset at 200 ms and a sound of 900 ms, the loop ends when about 1250 ms are
        // recorded and the last 150 ms are quiet. A sound that does not fade is cut 6000 ms after
        // its onset.
        samples = Samples(from, Position());
        const auto onset = analysis::FindOnset(samples, OnsetDbfs);
        if (!onset) {
            if (samples.size() >= SamplesOfMs(ClickToSoundMs))
                break;
        } else {
            const std::size_t sounded = samples.size() - *onset;
            if (sounded >= SamplesOfMs(LongestSoundMs))
                break;
            const std::size_t quiet = SamplesOfMs(QuietWindowMs);
            // The quiet window must lie wholly after the onset; otherwise the silence before a
            // sound that has just begun would count towards its end.
            if (sounded >= SamplesOfMs(ShortestSoundMs) && sounded >= quiet &&
                analysis::RmsDbfs(std::span(samples).last(quiet)) < QuietDbfs)
                break;
        }
        if (wall.elapsed() > ListenWallLimitMs)
            break;
        QThread::msleep(PollMs);
    }
    return Classify(samples, SinkRate, bell_);
}

bool SinkRecorder::RecordBell()
{
    // Taken before paplay starts, because paplay returns only after playing; ListenFrom then finds
    // the sound already in the file. Nothing else may sound meanwhile, as whatever is heard here
    // becomes the reference for the bell.
    const std::size_t mark = Position();
    if (!RunTool("paplay", {AlertBellPath}, ToolTimeoutMs, &error_))
        return false;
    const Heard heard = ListenFrom(mark);
    if (heard.kind == SoundKind::Silence) {
        error_ = "the bell played by paplay was not heard";
        return false;
    }
    const std::vector<float> samples = Samples(mark, Position());
    // An onset exists here: ListenFrom did not report silence, so it found one in the first part
    // of these same samples. The reference is cut to begin at the onset, as Likeness lines up two
    // sounds from their onsets.
    const auto onset = analysis::FindOnset(samples, OnsetDbfs);
    bell_.assign(samples.begin() + std::ptrdiff_t(*onset), samples.end());
    return true;
}

// ---- Files.

FolderSnapshot SnapshotFolder(const QString& root)
{
    namespace fs = std::filesystem;
    FolderSnapshot snapshot;
    const auto describe = [&snapshot](const fs::path& path, const QString& name) {
        struct stat status {};
        // lstat describes a link itself and opens nothing, so a fifo cannot block the snapshot and
        // a link to a device is not read.
        if (::lstat(path.c_str(), &status) != 0) {
            snapshot[name] = "gone";
            return;
        }
        // Type, size and modification time stand for the content; access time is left out, so a
        // program may read the files without counting as having changed them. The nanoseconds are
        // padded to nine digits: 5 s and 42 ns give 5.000000042.
        QString entry = QString("%1 %2 bytes, modified %3.%4")
                            .arg(TypeOf(status))
                            .arg(qlonglong(status.st_size))
                            .arg(qlonglong(status.st_mtim.tv_sec))
                            .arg(qlonglong(status.st_mtim.tv_nsec), 9, 10, QChar('0'));
        if (S_ISLNK(status.st_mode))
            entry += " → " + QString::fromStdString(fs::read_symlink(path).string());
        snapshot[name] = entry;
    };
    const fs::path base(root.toStdString());
    // The folder itself is recorded too. Its modification time changes when an entry is created or
    // removed, so a file that was written and deleted again still shows.
    describe(base, ".");
    std::error_code error;
    for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
        describe(it->path(), QString::fromStdString(fs::relative(it->path(), base).string()));
    return snapshot;
}

QString DescribeDifference(const FolderSnapshot& before, const FolderSnapshot& after)
{
    // Removed and changed entries come first, added ones after; equal snapshots give an empty
    // text.
    QStringList lines;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines << "removed " + it.key();
        else if (after.value(it.key()) != it.value())
            lines << "changed " + it.key() + ": " + it.value() + " → " + after.value(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()))
            lines << "added " + it.key() + ": " + it.value();
    return lines.join("; ");
}

namespace {
constexpr int PulseCookieBytes = 256;
constexpr QFileDevice::Permissions OwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
}  // namespace

PrivateHome::PrivateHome()
{
    if (!dir_.isValid())
        return;
    QDir(dir_.path()).mkpath("home/.config/pulse");
    QDir(dir_.path()).mkpath("runtime");
    // The runtime folder must be private to its owner, as the XDG base directory specification
    // demands.
    QFile::setPermissions(RuntimePath(), OwnerOnly);
    // The PulseAudio client library creates this cookie in the home when it finds none. Putting
    // one there beforehand keeps that file from appearing as a change made by the program when the
    // home is compared before and after a run.
    QFile cookie(HomePath() + "/.config/pulse/cookie");
    if (cookie.open(QIODevice::WriteOnly)) {
        QByteArray bytes(PulseCookieBytes, '\0');
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                              PulseCookieBytes / sizeof(quint32));
        cookie.write(bytes);
    }
}

QString PrivateHome::HomePath() const { return dir_.filePath("home"); }
QString PrivateHome::RuntimePath() const { return dir_.filePath("runtime"); }

QProcessEnvironment PrivateHome::Environment() const
{
    // Starts from the test's own environment, so the display and the sound server's address carry
    // over. The XDG variables are removed because they would override HOME and lead the program to
    // the real user's folders.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", HomePath());
    environment.insert("XDG_RUNTIME_DIR", RuntimePath());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "xcb");   // a real X window that xdotool can click
    return environment;
}

// ---- The program.

ProgramUnderTest::ProgramUnderTest(QString workingFolder, QProcessEnvironment environment)
    : workingFolder_(std::move(workingFolder))
{
    process_.setProgram(ProgramPath());
    process_.setWorkingDirectory(workingFolder_);
    process_.setProcessEnvironment(environment);
    // Output goes to a file and not a pipe: nobody has to drain it while the program runs, and
    // Fail can read it at any moment, even after the program has ended.
    process_.setStandardOutputFile(logDir_.filePath("output.log"));
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramUnderTest::~ProgramUnderTest()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

QString ProgramUnderTest::ProgramFolder() { return QStringLiteral(BRELSAMO_PROGRAM_DIR); }
QString ProgramUnderTest::ProgramPath() { return ProgramFolder() + "/brelsamo"; }

bool ProgramUnderTest::Fail(QString message)
{
    // Returns false in all cases, so a bool method can fail in one statement; methods returning an
    // optional call it and then return nullopt. The message is taken by value, which lets callers
    // pass error_ itself.
    error_ = std::move(message);
    const QString output = Output().trimmed();
    if (!output.isEmpty())
        error_ += "\nThe program's output:\n" + output;
    return false;
}

QString ProgramUnderTest::Output()
{
    QFile log(logDir_.filePath("output.log"));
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
    if (!MovePointerAway())
        return false;
    auto drawn = GrabScreenSettled(window_, WindowTimeoutMs);
    // A window manager frames the window after it appears, and the window then shrinks by
    // the frame: its place and size are read again until they hold still over a drawing.
    for (std::optional<QRect> now; drawn && (now = WindowGeometry(windowId_, &error_)) && *now != window_;) {
        // The grabbed area has to follow the window, or later clicks and grabs would be off by the
        // size of the frame. The loop ends when a fresh reading equals the place last grabbed, or
        // when the drawing does not settle in time.
        window_ = *now;
        drawn = GrabScreenSettled(window_, WindowTimeoutMs);
    }
    if (!drawn)
        return Fail("the window was not drawn");
    startupMs_ = double(found + drawn->sinceMs);
    // With no window manager nothing gives the window the keyboard focus.
    if (!RunTool("xdotool", {"windowfocus", windowId_}, ToolTimeoutMs, &error_))
        return Fail(error_);
    // The order matters: the titles are read from a strip whose height is the menu bar's height
    // just measured.
    return LearnMenuBarHeight() && LearnMenuTitles();
}

bool ProgramUnderTest::IsHealthy()
{
    // waitForFinished(0) makes QProcess notice an exit that happened since the last call; with no
    // event loop running here, state() alone could still say Running.
    if (process_.state() == QProcess::NotRunning || process_.waitForFinished(0)) {
        return Fail(QString("the program has ended: %1, exit code %2")
                        .arg(process_.exitStatus() == QProcess::CrashExit ? "crashed" : "exited")
                        .arg(process_.exitCode()));
    }
    if (const long kb = ResidentKb(); kb > MemoryCapKb) {
        process_.kill();
        process_.waitForFinished();
        return Fail(QString("the program grew to %1 MB and was stopped").arg(kb / 1024));
    }
    return true;
}

long ProgramUnderTest::ResidentKb() const
{
    QFile status(QString("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:   12345 kB" gives 12345. When the entry cannot be opened, as after
    // the process has ended, the result is 0 and the memory check passes; the end itself is
    // detected by IsHealthy.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

bool ProgramUnderTest::FindWindow(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const QString pid = QString::number(process_.processId());
    while (timer.elapsed() < timeoutMs) {
        // Checked at every round, so a program that crashes while starting is reported at once and
        // not after the whole timeout.
        if (!IsHealthy())
            return false;
        QString ignored;
        // A failing search only means that the window is not there yet, so its message is
        // discarded and the loop tries again. The conditions must hold together, which keeps out
        // windows of other programs with a similar title.
        const auto found = RunTool("xdotool", {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Brelsamo"},
                                   ToolTimeoutMs, &ignored);
        if (found && !found->trimmed().isEmpty()) {
            windowId_ = found->split('\n', Qt::SkipEmptyParts).first().trimmed();
            const auto geometry = WindowGeometry(windowId_, &error_);
            if (!geometry)
                return Fail(error_);
            window_ = *geometry;
            return true;
        }
        QThread::msleep(PollMs);
    }
    return Fail(QString("no window titled \"Brelsamo…\" within %1 ms").arg(timeoutMs));
}

bool ProgramUnderTest::LearnMenuBarHeight()
{
    const QImage window = GrabScreen(window_);
    const QRgb background = window.pixel(window.width() - CornerInset, window.height() - CornerInset);
    int run = 0;
    for (int y = 0; y < window.height(); ++y) {
        bool empty = true;
        for (int x = EmptyStripLeft; x <= EmptyStripRight && empty; ++x)
            empty = window.pixel(x, y) == background;
        if (empty) {
            ++run;
            continue;
        }
        if (run >= BackgroundRunAboveNoteButtons) {
            // The first edge after the long run is the top of the note buttons, whose distance
            // from the top of the client area is known. Met at row 86, it gives a menu bar of 86 -
            // 64 = 22 pixels. A result outside 0 to 80 means that the edge was something else.
            menuBarHeight_ = y - NoteButtonRowTop;
            if (menuBarHeight_ < 0 || menuBarHeight_ > TallestMenuBar)
                return Fail(QString("no menu bar above the controls (measured %1 pixels)").arg(menuBarHeight_));
            return true;
        }
        run = 0;
    }
    return Fail("the note buttons were not found in the window");
}

bool ProgramUnderTest::LearnMenuTitles()
{
    const QImage bar = GrabScreen(QRect(window_.topLeft(), QSize(window_.width(), menuBarHeight_)));
    // The right end of the bar lies beyond the titles, so its colour is taken as the background.
    const int backgroundGrey = qGray(bar.pixel(bar.width() - CornerInset, bar.height() / 2));
    std::vector<bool> inked(bar.width(), false);
    for (int x = 0; x < bar.width(); ++x)
        for (int y = 0; y < bar.height() && !inked[x]; ++y)
            inked[x] = Contrasts(bar.pixel(x, y), backgroundGrey);
    menuTitleCentres_.clear();
    // Stores the middle of each title as a screen x, from left to right. ChooseMenuItem uses the
    // value of MenuTitle as an index into this list, so the enum must follow the order of the
    // titles on the bar.
    for (const auto& [first, last] : Clusters(inked, WordGap))
        menuTitleCentres_ << window_.left() + (first + last) / 2;
    if (menuTitleCentres_.size() < 2)
        return Fail(QString("the menu bar shows %1 titles, not \"Menu\" and \"Option\"").arg(menuTitleCentres_.size()));
    return true;
}

QPoint ProgramUnderTest::ScreenPoint(QPoint client) const
{
    // Client coordinates start below the menu bar. With the window at (100, 50) and a bar of 22
    // pixels, the first note button's corner (16, 64) lies at (116, 136) on the screen.
    return window_.topLeft() + QPoint(0, menuBarHeight_) + client;
}

QImage ProgramUnderTest::Grab(QRect clientRect) const
{
    return GrabScreen(QRect(ScreenPoint(clientRect.topLeft()), clientRect.size()));
}

std::optional<QImage> ProgramUnderTest::GrabSettled(QRect clientRect) const
{
    const auto settled = GrabScreenSettled(QRect(ScreenPoint(clientRect.topLeft()), clientRect.size()), SettleTimeoutMs);
    return settled ? std::optional(settled->image) : std::nullopt;
}

Verdict ProgramUnderTest::ReadVerdict() const
{
    // Both labels are read from a single grab, so they show the same instant; two grabs could
    // catch one label before a change and the other after it, and report a mixture that was not on
    // the screen.
    const QRect both = RightVerdictRect.united(WrongVerdictRect);
    const QImage image = Grab(both);
    const QPoint origin = both.topLeft();
    const bool right = ShareOf(image, RightVerdictRect.translated(-origin), RightVerdictColour) > VerdictColourShare;
    const bool wrong = ShareOf(image, WrongVerdictRect.translated(-origin), WrongVerdictColour) > VerdictColourShare;
    return right && wrong ? Verdict::Both : right ? Verdict::Right : wrong ? Verdict::Wrong : Verdict::None;
}

bool ProgramUnderTest::MoveTo(QPoint screen)
{
    if (!RunTool("xdotool", {"mousemove", "--sync", QString::number(screen.x()), QString::number(screen.y())},
                 ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

bool ProgramUnderTest::ClickAt(QPoint screen)
{
    if (!MoveTo(screen))
        return false;
    if (!RunTool("xdotool", ClickArguments, ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

bool ProgramUnderTest::Click(QRect clientRect) { return ClickAt(ScreenPoint(clientRect.center())); }

bool ProgramUnderTest::MovePointerAway() { return MoveTo(QPoint(0, 0)); }

bool ProgramUnderTest::Activate()
{
    if (!RunTool("xdotool", {"windowactivate", "--sync", windowId_}, ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

bool ProgramUnderTest::PressKey(const QString& key)
{
    if (!RunTool("xdotool", {"key", key}, ToolTimeoutMs, &error_))
        return Fail(error_);
    return true;
}

std::optional<VerdictChange> ProgramUnderTest::ClickAndAwaitVerdict(QRect clientRect, Verdict before, int boundMs)
{
    // The pointer is moved beforehand so that its travel is not counted in the measured time.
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
        // The blank state between two verdicts is passed over, so going from wrong through none to
        // right reports right. An answer giving the same verdict as before cannot be noticed and
        // ends in the timeout: callers must choose an answer that changes it.
        if (seen != before && seen != Verdict::None)
            change = VerdictChange{seen, timer.nsecsElapsed() / 1e6};
        else
            QThread::msleep(VerdictPollMs);
    }
    // The click's own result is checked even when a verdict was seen, since a change without a
    // successful click proves nothing; the verdict is then discarded.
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
    // Succeeds at once if the wanted verdict already shows, so it confirms a state and not that
    // anything changed.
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
    // The item counts from 0 over the lines of text seen in the list.
    const int titleIndex = static_cast<int>(title);
    const QPoint titlePoint(menuTitleCentres_.value(titleIndex), window_.top() + menuBarHeight_ / 2);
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
    const auto settled = GrabScreenSettled(*popup, PopupTimeoutMs);
    if (!settled)
        return Fail("the drop-down list was not drawn");
    const QImage& image = settled->image;
    const int backgroundGrey = qGray(image.pixel(image.width() - PopupInset - 1, image.height() / 2));
    std::vector<bool> inked(image.height(), false);
    for (int y = PopupInset; y < image.height() - PopupInset; ++y)
        for (int x = PopupInset; x < image.width() - PopupInset && !inked[y]; ++x)
            inked[y] = Contrasts(image.pixel(x, y), backgroundGrey);
    const auto lines = Clusters(inked, LineGap);
    if (item >= lines.size())
        return Fail(QString("the drop-down list shows %1 items, not %2").arg(lines.size()).arg(item + 1));
    // Text rows are grouped into lines and the middle of the chosen one is clicked. With lines at
    // rows 8 to 18 and 28 to 38, item 1 is clicked 33 pixels below the top of the list.
    const auto [first, last] = lines[item];
    if (!ClickAt(QPoint(popup->center().x(), popup->top() + (first + last) / 2)))
        return false;
    // Waits until the list is gone; otherwise it could still cover the window in the next grab, or
    // be taken for the list opened by the next menu click.
    timer.restart();
    while (FindPopup()) {
        if (timer.elapsed() > PopupTimeoutMs)
            return Fail("the drop-down list stayed open after its item was clicked");
        QThread::msleep(PollMs);
    }
    return true;
}

std::optional<QImage> ProgramUnderTest::ChooseNotation(int item)
{
    // The pointer is sent away so that a button under it does not show its hover look in the
    // picture to be compared.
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
    // This first picture is the reference for both checks, so the program must be showing the
    // Latin names when the method is called. Each caption has to differ after the first switch,
    // and after the second the whole row must match pixel for pixel.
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
    if (*latinAgain != *latin)
        return Fail("after \"Notation latine\" the note buttons do not look as they did at first");
    return true;
}

Heard ProgramUnderTest::Listen(const SinkRecorder& recorder, std::size_t from)
{
    // While waiting for a sound, a program that reads an endless file is stopped in time.
    return recorder.ListenFrom(from, [this] {
        // IsHealthy is called for its effect: over the cap it kills the program and notes the
        // reason. Its result is not passed on, so the caller learns of the end by calling
        // IsHealthy after listening.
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

std::optional<Answer> ProgramUnderTest::AnswerWith(NoteIndex note, Verdict before, const SinkRecorder& recorder,
                                                   int boundMs)
{
    // Taken before the click, because the sound may begin before the verdict is seen. The recorder
    // keeps writing meanwhile, so Listen can start afterwards and still find the sound from its
    // beginning.
    const std::size_t mark = recorder.Position();
    const auto change = ClickAndAwaitVerdict(NoteButtonRect(note), before, boundMs);
    if (!change) {
        error_ = QString("Button%1: %2").arg(note).arg(error_);
        return std::nullopt;
    }
    return Answer{note, *change, Listen(recorder, mark)};
}

bool ProgramUnderTest::Quit(int timeoutMs)
{
    if (!ChooseMenuItem(MenuTitle::Menu, QuitItem))
        return false;
    // The state is tested first because waitForFinished returns false for a process already known
    // to have ended, which would look like a timeout. Success means only that the program ended;
    // its exit code is left for the caller to check.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs))
        return Fail(QString("the program still runs %1 ms after \"Quitter\"").arg(timeoutMs));
    return true;
}

}  // namespace brelsamo::e2e
