/*
 * Records a sink's monitor and turns the stretch after a frame mark into one verdict about what
 * sounded. ListenFrom polls the growing recording until it can tell that a sound has ended or that
 * none came, then hands the samples to Classify, which tries pitch first and the bell's waveform
 * second. Start has to succeed before a listen; without it ListenFrom reports NotRecorded.
 * RecordBell stores the reference for later listens, and while that is empty a sound without a
 * note comes out as Other.
 */
#include "testing/sink_listener.h"

#include "sound/alert_sound.h"
#include "testing/processes.h"
#include "testing/sink_recorder.h"
#include "analysis/audio_analysis.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <exception>

namespace brelsamo::testing {

namespace {

constexpr int ToolTimeoutMs = 10000;
constexpr int PollMs = 20;
constexpr double OnsetDbfs = -45.0;
constexpr double QuietDbfs = -60.0;
constexpr int QuietWindowMs = 150;
constexpr int ShortestSoundMs = 60;
constexpr int ClickToSoundMs = 1500;    // a click not heard within this long made no sound
constexpr int LongestSoundMs = 6000;
constexpr int ListenWallLimitMs = 20000;
constexpr int AnalysisSkipMs = 10;      // past the attack transient
constexpr int AnalysisMs = 250;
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

// Positions and lengths here are recorder frames counted at SinkRate, so the two rates must be
// equal.
static_assert(SinkListener::SinkRate == SinkRecorder::Rate);

// Widened before multiplying; the division rounds down. 150 ms gives 150 * 44100 / 1000 = 6615
// samples.
std::size_t SamplesOfMs(int ms) { return static_cast<std::size_t>(ms) * SinkListener::SinkRate / MsPerSecond; }


// 1 for the same waveform at any loudness, near 0 for unrelated sounds.
double Likeness(std::span<const float> a, std::span<const float> b, int sampleRate)
{
    const auto length = std::min(a.size(), std::size_t(BellMs) * sampleRate / MsPerSecond);
    const long maxShift = long(BellShiftMs) * sampleRate / MsPerSecond;
    double best = 0.0;
    // A positive shift pairs a's start with a later point of b. If a lost its first 10 ms at 44100
    // Hz, a[0] matches b[441], found at shift 441.
    for (long shift = -maxShift; shift <= maxShift; ++shift) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            const long j = long(i) + shift;
            if (j < 0 || j >= long(b.size()))
                continue;
            // All three sums cover only the overlapping samples, so a shift that runs off either
            // end of b is not marked down for the missing part.
            ab += double(a[i]) * b[j];
            aa += double(a[i]) * a[i];
            bb += double(b[j]) * b[j];
        }
        // An overlap of pure zeros has no energy and would divide by zero.
        if (aa > 0.0 && bb > 0.0)
            best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

}  // namespace

QString NoteName(NoteIndex note)
{
    // The catalogue is indexed from FirstNote, so the note must be one it holds; Describe calls
    // this only for SoundKind::Note.
    return QString::fromStdString(DecodeForDisplay(NoteCatalogue[note - FirstNote].LatinName));
}

QString Heard::Describe() const
{
    // Closes the parenthesis that pitch or likeness opens, as in "an unknown sound (likeness to
    // the bell 0.02, peak -20.0 dBFS, 35 ms after the listen began)".
    const QString at =
        QString("peak %1 dBFS, %2 ms after the listen began)").arg(peakDbfs, 0, 'f', 1).arg(onsetMs, 0, 'f', 0);
    const QString pitch = QString(" (%1 Hz, %2 cents, ").arg(hz, 0, 'f', 2).arg(cents, 0, 'f', 1);
    const QString likeness = QString(" (likeness to the bell %1, ").arg(bellLikeness, 0, 'f', 2);
    switch (kind) {
    case SoundKind::Silence: return "silence";
    case SoundKind::Note: return NoteName(note) + pitch + at;
    case SoundKind::Bell: return "the alert bell" + likeness + at;
    case SoundKind::Other: return "an unknown sound" + likeness + at;
    case SoundKind::NotRecorded: return "nothing: " + lost;
    }
    return {};
}

bool Heard::IsNote(NoteIndex wanted) const
{
    // The bound is exclusive on both sides: 44.9 cents sharp or flat passes, 45.0 does not.
    return kind == SoundKind::Note && note == wanted && std::abs(cents) < PitchToleranceCents;
}

Heard Classify(std::span<const float> mono, int sampleRate, std::span<const float> bell)
{
    Heard heard;
    const auto onset = analysis::FindOnset(mono, OnsetDbfs);
    if (!onset)
        return heard;
    const auto msToSamples = [sampleRate](int ms) { return std::size_t(ms) * sampleRate / MsPerSecond; };
    const auto sound = mono.subspan(*onset);
    heard.onsetMs = *onset * double(MsPerSecond) / sampleRate;
    heard.peakDbfs = analysis::PeakDbfs(sound);
    // Capped at the sound's length, so a sound shorter than the skip gives an empty window and the
    // subtraction below cannot wrap.
    const std::size_t skip = std::min(sound.size(), msToSamples(AnalysisSkipMs));
    const auto window = sound.subspan(skip, std::min(sound.size() - skip, msToSamples(AnalysisMs)));
    // At 44100 Hz this takes 441 skipped samples plus 1024, about 33 ms of sound. Anything shorter
    // keeps NoNote and is judged by waveform alone.
    if (window.size() >= ShortestAnalysis) {
        heard.hz = analysis::FindFundamental(window, sampleRate);
        heard.note = analysis::NearestNote(heard.hz);
    }
    if (heard.note != NoNote) {
        heard.kind = SoundKind::Note;
        heard.cents = analysis::CentsFrom(heard.hz, FrequencyOfMidiKey(MidiKey(heard.note)));
        return heard;
    }
    heard.bellLikeness = bell.empty() ? 0.0 : Likeness(sound, bell, sampleRate);
    heard.kind = heard.bellLikeness >= BellLikeness ? SoundKind::Bell : SoundKind::Other;
    return heard;
}

// A null sink's monitor records every sample the sink plays.
SinkListener::SinkListener(QString sink) : monitor_(sink + ".monitor") {}
// Defined here because the header only declares SinkRecorder, and unique_ptr needs the complete
// type to delete it.
SinkListener::~SinkListener() = default;

bool SinkListener::Start()
{
    try {
        recorder_ = std::make_unique<SinkRecorder>(monitor_.toUtf8().constData(), SinkRecorder::Mode::Untimed);
    } catch (const std::exception& error) {
        error_ = QString("cannot record %1 (is PULSE_SERVER set?): %2").arg(monitor_, error.what());
        return false;
    }
    return true;
}

std::size_t SinkListener::Position() const { return recorder_ ? recorder_->RecordedFrames() : 0; }

std::vector<float> SinkListener::Samples(std::size_t from, std::size_t to) const
{
    return recorder_ ? recorder_->Mono(from, to) : std::vector<float>{};
}

Heard SinkListener::ListenFrom(std::size_t from, const std::function<void()>& onPoll) const
{
    QElapsedTimer wall;
    wall.start();
    std::vector<float> samples;
    for (;;) {
        if (onPoll)
            onPoll();
        // Checked before the samples at each poll: a lost recording gains no more frames, and what
        // it holds could pass for silence or a finished sound.
        if (const std::string lost = recorder_ ? recorder_->Lost() : "no recording was started"; !lost.empty()) {
            Heard heard;
            heard.kind = SoundKind::NotRecorded;
            heard.lost = QString::fromStdString(lost);
            return heard;
        }
        samples = Samples(from, Position());
        const auto onset = analysis::FindOnset(samples, OnsetDbfs);
        if (!onset) {
            // Measured in recorded samples (66150 for 1500 ms), not wall time, so a recording that
            // arrives late does not cut the wait short.
            if (samples.size() >= SamplesOfMs(ClickToSoundMs))
                break;
        } else {
            const std::size_t sounded = samples.size() - *onset;
            if (sounded >= SamplesOfMs(LongestSoundMs))
                break;
            const std::size_t quiet = SamplesOfMs(QuietWindowMs);
            // Requiring a full quiet window after the onset keeps the silence before the sound out
            // of the RMS. The end level lies 15 dB below the onset level, so a fading sound is
            // followed well past the point where it could start a listen.
            if (sounded >= SamplesOfMs(ShortestSoundMs) && sounded >= quiet &&
                analysis::RmsDbfs(std::span(samples).last(quiet)) < QuietDbfs)
                break;
        }
        // Ends the wait when frames stop arriving though the stream is not reported lost; whatever
        // was recorded is still classified.
        if (wall.elapsed() > ListenWallLimitMs)
            break;
        QThread::msleep(PollMs);
    }
    return Classify(samples, SinkRate, bell_);
}

bool SinkListener::RecordBell()
{
    // Taken before paplay starts, so the bell's onset lies after the mark.
    const std::size_t mark = Position();
    if (!RunTool("paplay", {DesktopBellPath}, ToolTimeoutMs, &error_))
        return false;
    const Heard heard = ListenFrom(mark);
    if (heard.kind == SoundKind::Silence) {
        error_ = "the bell played by paplay was not heard";
        return false;
    }
    const std::vector<float> samples = Samples(mark, Position());
    const auto onset = analysis::FindOnset(samples, OnsetDbfs);
    // Cut at the onset because Likeness shifts by at most 40 ms; a longer lead-in would put the
    // match out of its reach.
    bell_.assign(samples.begin() + std::ptrdiff_t(*onset), samples.end());
    return true;
}

}  // namespace brelsamo::testing
