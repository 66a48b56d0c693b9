// A connection to the PulseAudio server on its own thread, and a recorder of what the
// null sink plays that tells on the monotonic clock when a sound first reached the sink.
#pragma once

#include <pulse/pulseaudio.h>
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brelsamo::testing {

// A threaded main loop and a context connected to the default server (PULSE_SERVER).
// Throws std::runtime_error when the server cannot be reached.
class PulseConnection {
public:
    explicit PulseConnection(const char* clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }

    // Holds the main loop's lock for a scope.
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    private:
        pa_threaded_mainloop* loop_;
    };

    // Waits, lock held, until the stream is ready; throws if it fails.
    void WaitUntilReady(pa_stream* stream) const;
    // The server's last error as text.
    std::string LastError() const;

private:
    void Close();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// How the recording is timed. The null sink plays in real time, and its monitor hands
// every sample it plays, silence included, to the recording stream, so a sample's index
// in the recording counts time on the sink's clock. Every 10 ms the recorder asks the
// server for the stream's timing and reads the monotonic clock when it asks and when the
// answer comes: the bytes the server has written into the stream, plus the latency of
// the source, less the latency the sink reports (what it has mixed but not yet played),
// give the stream position playing at that moment, taken as the middle of question and
// answer. A straight line fitted through these pairs around a request maps stream
// positions to monotonic time; it is a line, not a constant offset, because the sink's
// clock may run slightly off the system's (the null sink gains about 0.2 % when it mixes
// in blocks of half a millisecond). A sound's first audible sample is found by its index
// in the recording and converted to monotonic time with that line.
//
// The recorder asks the server for 5 ms of latency, which keeps the null sink mixing at
// most 5 ms ahead, as a desktop sink that rewinds to start a new stream at once. Left to
// itself, the null sink mixes up to 2 s ahead and starts a stream that appears meanwhile
// only once that block has played; and while it does, the server's figures no longer
// place the monitor's samples. A player's own buffering still counts in full.
class SinkRecorder {
public:
    static constexpr int Rate = 44100;
    static constexpr int Channels = 2;

    // Timed: 5 ms of latency and the timing asked for every 10 ms, for FindOnset and
    // Dropouts (benchmarks). Untimed: 20 ms of latency and no timing, for tests that only
    // read the samples: the null sink still mixes at most 20 ms ahead, and the server and
    // the test's own process do far less work.
    enum class Mode { Timed, Untimed };

    // Starts recording the source (e.g. "test.monitor"). Throws std::runtime_error.
    explicit SinkRecorder(const char* source, Mode mode = Mode::Timed);
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    struct Onset {
        double time;    // monotonic seconds
        size_t frame;   // index in the recording
    };
    // The first sample at or above thresholdDbfs, at or after the time `from`, and the
    // monotonic time at which it reached the sink; nullopt when none has been recorded
    // yet. Needs the stream's timing for a second after `from`, to map it.
    std::optional<Onset> FindOnset(double from, double thresholdDbfs);

    // Dropouts: stretches of GapFrames or more frames of digital silence in the recording
    // where the played file, aligned on the onset, holds sound: moments when the player's
    // stream ran dry, or, when the silence lasts to the note's end, a note cut short.
    // The file's own silences (a recording may fade into runs of exact zeros at its end)
    // do not count. `file` is the played file, mono, and `fileOnset` the index of its
    // first sample at the threshold the onset was found with; the recording is checked
    // over the whole of the file from there, or as far as it goes.
    static constexpr int GapFrames = 16;
    struct Dropout {
        size_t start;    // frames from the onset
        size_t frames;   // length of the silence
        bool toTheEnd;   // the note was cut short there
    };
    std::vector<Dropout> Dropouts(const Onset& onset, std::span<const float> file, size_t fileOnset);

    // Frames recorded so far.
    size_t RecordedFrames();
    // Empty while the recording runs; once the server ended the stream or went away, why:
    // from then on no frame comes, which is no silence of the sink.
    std::string Lost();
    // The recorded frames [from, to), as far as recorded, mixed down to mono.
    std::vector<float> Mono(size_t from, size_t to);

    // Processor time the recorder's own thread has taken, in seconds: a test that measures
    // its process's time leaves this out.
    double ThreadCpuSeconds();

    // The largest root-mean-square distance, in seconds, between the timing answers and
    // the line fitted through them, over the onsets found so far: the scatter of single
    // answers, which the line, fitted through about 150 of them, averages out.
    double WorstRmsResidual() const;

private:
    static void OnState(pa_stream* stream, void* self);
    static void OnRead(pa_stream* stream, size_t bytes, void* self);
    static void OnTimer(pa_mainloop_api* api, pa_time_event* event, const timeval* when, void* self);
    static void OnTiming(pa_stream* stream, int success, void* self);

    struct Timing {
        double taken;     // monotonic seconds
        double playing;   // stream position playing then, in seconds of the stream
    };
    struct TimeMap {
        double origin = 0, offset = 0, rate = 1, rmsResidual = 0;
        double StreamSecondsAt(double time) const { return offset + rate * (time - origin); }
        double TimeAt(double streamSeconds) const { return origin + (streamSeconds - offset) / rate; }
    };
    std::optional<TimeMap> FitTimeMap(double from, double to) const;   // lock held

    PulseConnection connection_;
    pa_stream* stream_ = nullptr;
    std::vector<std::int16_t> samples_;              // interleaved, as recorded
    std::string lost_;                               // why the stream ended, once it has
    pa_time_event* timer_ = nullptr;
    pa_operation* timingRequest_ = nullptr;          // the timing question awaiting its answer
    double timingAsked_ = 0;
    std::vector<Timing> timings_;
    double worstRmsResidual_ = 0;
    std::optional<pthread_t> thread_;                // the main loop's, once a callback has run
};

}  // namespace brelsamo::testing
