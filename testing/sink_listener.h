// How the tests hear a note. The session's null sink ("test", testing/desktop_session.sh
// --pulse) is recorded from its monitor by a SinkRecorder; a SinkListener waits on that
// recording for the first sound after a mark and names it: a catalogue note by its pitch,
// the desktop's alert bell by its waveform, something else, or silence.
#pragma once

#include "exercise/note_catalogue.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace brelsamo::testing {

class SinkRecorder;

// NotRecorded: the recording itself ended (the server went away or dropped its stream), so
// nothing can be said of what played; never taken for silence.
enum class SoundKind { Silence, Note, Bell, Other, NotRecorded };

// Which note was heard through a live server. The recordings' tuning is checked to the cent
// on the files themselves, and the playback's pitch by the playback tests; here a note only
// has to be told from its neighbours, 100 cents away, so the bound stays below the half-way
// 50. A graph cycle that a server misses leaves a gap in what is recorded, and a gap inside
// the analysed stretch moves the pitch found: 32 cents was seen on PipeWire 1.4.
constexpr double PitchToleranceCents = 45.0;

// The Latin name of a note ("la3"), for messages.
QString NoteName(NoteIndex note);

// What one listen heard: the sound that started first after the listen began.
struct Heard {
    SoundKind kind = SoundKind::Silence;
    double hz = 0.0;           // fundamental of its first quarter second; 0 for silence
    NoteIndex note = NoNote;   // for a note
    double cents = 0.0;        // from the note's equal-tempered pitch
    double bellLikeness = 0.0; // for a sound that is no note: its waveform's likeness to the bell, 0 to 1
    double peakDbfs = 0.0;
    double onsetMs = 0.0;      // from the start of the listen
    QString lost;              // for NotRecorded: why the recording ended
    QString Describe() const;
    // True for that note, played in tune (within PitchToleranceCents).
    bool IsNote(NoteIndex wanted) const;
};

// Names what a recording holds: a catalogue note (by its pitch), the bell (by its likeness to
// the bell's recording, taken from its onset), something else, or silence.
Heard Classify(std::span<const float> mono, int sampleRate, std::span<const float> bell);

// The null sink every session makes.
inline constexpr const char* SessionSink = "test";

// Listens to a null sink, the session's unless told, for as long as it lives, in mono at SinkRate.
class SinkListener {
public:
    static constexpr int SinkRate = 44100;

    explicit SinkListener(QString sink = SessionSink);
    ~SinkListener();
    SinkListener(const SinkListener&) = delete;
    SinkListener& operator=(const SinkListener&) = delete;

    bool Start();
    const QString& Error() const { return error_; }

    // Frames recorded so far: a mark to listen from.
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
    QString monitor_;
    std::unique_ptr<SinkRecorder> recorder_;
    QString error_;
    std::vector<float> bell_;   // from its onset
};

}  // namespace brelsamo::testing
