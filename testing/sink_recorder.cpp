#include "testing/sink_recorder.h"

#include "testing/processes.h"
#include "analysis/audio_analysis.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <ctime>

namespace brelsamo::testing {

namespace {

constexpr double MicrosecondsPerSecond = 1e6;
constexpr pa_usec_t TimingPeriodUsec = 10000;
constexpr pa_usec_t TimedLatencyUsec = 5000;
constexpr pa_usec_t UntimedLatencyUsec = 20000;
constexpr double FitBeforeSeconds = 0.5;
constexpr double FitAfterSeconds = 1.0;
constexpr int MinimumTimingsInFit = 10;
constexpr double OutlierSeconds = 0.002;
// A stretch of the file counts as silent when no sample exceeds two steps of 16 bits
// (-84 dBFS): a contender that scales or converts the samples may turn the file's
// faintest samples into zeros.
constexpr float FileQuietAmplitude = 2.0f / 32768.0f;
// A contender that converts the samples may shift the onset found by a frame or so; the
// file's stretch compared with a silent one is narrowed by this much at each end.
constexpr size_t AlignmentSlackFrames = 2;

void SignalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

}  // namespace

PulseConnection::PulseConnection(const char* clientName)
{
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        throw std::runtime_error("pa_threaded_mainloop_new failed");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
    if (!context_) {
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("pa_context_new failed");
    }
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { SignalLoop(static_cast<pa_threaded_mainloop*>(loop)); },
        loop_);
    pa_threaded_mainloop_lock(loop_);
    bool ready = false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0 &&
        pa_threaded_mainloop_start(loop_) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            pa_threaded_mainloop_wait(loop_);
        }
    }
    const std::string error = ready ? "" : LastError();
    pa_threaded_mainloop_unlock(loop_);
    if (!ready) {
        Close();
        throw std::runtime_error("cannot connect to the PulseAudio server: " + error);
    }
}

PulseConnection::~PulseConnection() { Close(); }

void PulseConnection::Close()
{
    if (!loop_)
        return;
    pa_threaded_mainloop_lock(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseConnection::WaitUntilReady(pa_stream* stream) const
{
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return;
        if (!PA_STREAM_IS_GOOD(state))
            throw std::runtime_error("stream failed: " + LastError());
        pa_threaded_mainloop_wait(loop_);
    }
}

std::string PulseConnection::LastError() const
{
    return pa_strerror(pa_context_errno(context_));
}

SinkRecorder::SinkRecorder(const char* source, Mode mode) : connection_("brelsamo sink recorder")
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, Rate, Channels};
    PulseConnection::Lock lock(connection_);
    stream_ = pa_stream_new(connection_.Context(), "sink monitor", &spec, nullptr);
    if (!stream_)
        throw std::runtime_error("pa_stream_new failed: " + connection_.LastError());
    pa_stream_set_state_callback(stream_, &SinkRecorder::OnState, this);
    pa_stream_set_read_callback(stream_, &SinkRecorder::OnRead, this);
    const uint32_t fragment = static_cast<uint32_t>(pa_usec_to_bytes(mode == Mode::Timed ? TimedLatencyUsec : UntimedLatencyUsec, &spec));
    constexpr uint32_t ServerDefault = static_cast<uint32_t>(-1);
    const pa_buffer_attr attr{ServerDefault, ServerDefault, ServerDefault, ServerDefault, fragment};
    // Kept on its source: the server would otherwise move it along when the default sink changes.
    constexpr auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    try {
        if (pa_stream_connect_record(stream_, source, &attr, flags) < 0)
            throw std::runtime_error("pa_stream_connect_record failed: " + connection_.LastError());
        connection_.WaitUntilReady(stream_);
    } catch (...) {
        // No destructor runs: the stream's callbacks must not reach this recorder's members
        // while the connection, the last member to go, closes.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
        throw;
    }
    if (mode == Mode::Timed)
        timer_ = pa_context_rttime_new(connection_.Context(), pa_rtclock_now() + TimingPeriodUsec,
                                       &SinkRecorder::OnTimer, this);
}

SinkRecorder::~SinkRecorder()
{
    // The main loop runs until the connection closes, after the members below are gone:
    // no callback may reach this recorder from here on. A record stream still delivers
    // what the server sent until the server confirms its end, so its callbacks go first.
    PulseConnection::Lock lock(connection_);
    if (timer_) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.Loop());
        api->time_free(timer_);
    }
    if (timingRequest_) {
        pa_operation_cancel(timingRequest_);
        pa_operation_unref(timingRequest_);
    }
    if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
}

void SinkRecorder::OnState(pa_stream* stream, void* self)
{
    auto* recorder = static_cast<SinkRecorder*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // The destructor clears this callback before it disconnects: an end seen here is the server's.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && recorder->lost_.empty())
        recorder->lost_ = "the server ended the recording of the sink: " + recorder->connection_.LastError();
    SignalLoop(recorder->connection_.Loop());
}

void SinkRecorder::OnRead(pa_stream* stream, size_t, void* self)
{
    auto* recorder = static_cast<SinkRecorder*>(self);
    recorder->thread_ = pthread_self();
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        const size_t count = bytes / sizeof(std::int16_t);
        const size_t at = recorder->samples_.size();
        if (data) {
            recorder->samples_.resize(at + count);
            std::memcpy(recorder->samples_.data() + at, data, count * sizeof(std::int16_t));
        } else {
            recorder->samples_.resize(at + count, 0);   // a hole: kept as silence so indices still count time
        }
        pa_stream_drop(stream);
    }
}

void SinkRecorder::OnTimer(pa_mainloop_api*, pa_time_event* event, const timeval*, void* self)
{
    auto* recorder = static_cast<SinkRecorder*>(self);
    if (!recorder->timingRequest_) {
        recorder->timingAsked_ = NowSeconds();
        recorder->timingRequest_ = pa_stream_update_timing_info(recorder->stream_, &SinkRecorder::OnTiming, recorder);
    }
    pa_context_rttime_restart(recorder->connection_.Context(), event, pa_rtclock_now() + TimingPeriodUsec);
}

void SinkRecorder::OnTiming(pa_stream* stream, int success, void* self)
{
    auto* recorder = static_cast<SinkRecorder*>(self);
    if (recorder->timingRequest_) {
        pa_operation_unref(recorder->timingRequest_);
        recorder->timingRequest_ = nullptr;
    }
    const double answered = NowSeconds();
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!success || !timing || timing->write_index_corrupt)
        return;
    // What the server wrote into the stream, plus what its source still holds, less
    // what the sink has mixed but not yet played: the stream position playing now.
    const double written = static_cast<double>(timing->write_index) / (Rate * Channels * sizeof(std::int16_t));
    const double playing = written + static_cast<double>(timing->source_usec) / MicrosecondsPerSecond -
                           static_cast<double>(timing->sink_usec) / MicrosecondsPerSecond;
    // The server took its figures between the question and the answer.
    recorder->timings_.push_back({(recorder->timingAsked_ + answered) / 2, playing});
}

std::optional<SinkRecorder::TimeMap> SinkRecorder::FitTimeMap(double from, double to) const
{
    // Least squares over the answers taken in [from, to]: playing = offset + rate * (taken - from).
    // A second pass leaves out the answers far off the first line (e.g. one taken while
    // a stream was being connected).
    std::optional<TimeMap> map;
    for (int pass = 0; pass < 2; ++pass) {
        double n = 0, sumT = 0, sumP = 0, sumTT = 0, sumTP = 0;
        for (const Timing& timing : timings_) {
            if (timing.taken < from || timing.taken > to ||
                (map && std::abs(map->StreamSecondsAt(timing.taken) - timing.playing) > OutlierSeconds))
                continue;
            const double t = timing.taken - from;
            n += 1, sumT += t, sumP += timing.playing, sumTT += t * t, sumTP += t * timing.playing;
        }
        const double denominator = n * sumTT - sumT * sumT;
        // A server whose period is longer than OutlierSeconds answers in steps of a period,
        // all of them off any line by more than that: the first, coarser line is then the
        // best there is.
        if (n < MinimumTimingsInFit || denominator <= 0)
            return map;
        TimeMap next;
        next.origin = from;
        next.rate = (n * sumTP - sumT * sumP) / denominator;
        next.offset = (sumP - next.rate * sumT) / n;
        double squares = 0;
        for (const Timing& timing : timings_) {
            if (timing.taken < from || timing.taken > to)
                continue;
            const double residual = std::abs(next.StreamSecondsAt(timing.taken) - timing.playing);
            if (pass == 0 || residual <= OutlierSeconds)
                squares += residual * residual;
        }
        next.rmsResidual = std::sqrt(squares / n);
        map = next;
    }
    return map;
}

double SinkRecorder::WorstRmsResidual() const { return worstRmsResidual_; }

std::optional<SinkRecorder::Onset> SinkRecorder::FindOnset(double from, double thresholdDbfs)
{
    PulseConnection::Lock lock(connection_);
    if (timings_.empty() || timings_.back().taken < from + FitAfterSeconds)
        return std::nullopt;
    const auto map = FitTimeMap(from - FitBeforeSeconds, from + FitAfterSeconds);
    if (!map)
        return std::nullopt;
    const size_t frames = samples_.size() / Channels;
    const size_t start = static_cast<size_t>(std::max(0.0, map->StreamSecondsAt(from) * Rate));
    if (start >= frames)
        return std::nullopt;
    const std::vector<float> mono = analysis::MonoFromS16(
        samples_.data() + start * Channels, (frames - start) * Channels * sizeof(std::int16_t), Channels);
    const auto onset = analysis::FindOnset(mono, thresholdDbfs);
    if (!onset)
        return std::nullopt;
    worstRmsResidual_ = std::max(worstRmsResidual_, map->rmsResidual);
    return Onset{map->TimeAt(static_cast<double>(start + *onset) / Rate), start + *onset};
}

std::vector<SinkRecorder::Dropout> SinkRecorder::Dropouts(const Onset& onset, std::span<const float> file, size_t fileOnset)
{
    PulseConnection::Lock lock(connection_);
    const size_t recorded = samples_.size() / Channels;
    const size_t noteFrames = file.size() > fileOnset ? file.size() - fileOnset : 0;
    const size_t end = std::min(recorded, onset.frame + noteFrames);
    // Whether the file holds sound over the recording's frames [from, to).
    auto fileSounds = [&](size_t from, size_t to) {
        const size_t first = fileOnset + (from - onset.frame) + AlignmentSlackFrames;
        const size_t last = fileOnset + (to - onset.frame) - AlignmentSlackFrames;
        return std::any_of(file.begin() + static_cast<std::ptrdiff_t>(first),
                           file.begin() + static_cast<std::ptrdiff_t>(last),
                           [](float sample) { return std::abs(sample) > FileQuietAmplitude; });
    };
    std::vector<Dropout> dropouts;
    size_t runStart = onset.frame;
    for (size_t frame = onset.frame; frame <= end; ++frame) {
        const bool silent = frame < end && std::all_of(&samples_[frame * Channels], &samples_[frame * Channels] + Channels,
                                                       [](std::int16_t s) { return s == 0; });
        if (silent)
            continue;
        if (frame - runStart >= GapFrames && fileSounds(runStart, frame))
            dropouts.push_back({runStart - onset.frame, frame - runStart, frame == end});
        runStart = frame + 1;
    }
    return dropouts;
}

size_t SinkRecorder::RecordedFrames()
{
    PulseConnection::Lock lock(connection_);
    return samples_.size() / Channels;
}

std::string SinkRecorder::Lost()
{
    PulseConnection::Lock lock(connection_);
    return lost_;
}

double SinkRecorder::ThreadCpuSeconds()
{
    PulseConnection::Lock lock(connection_);
    clockid_t clock;
    timespec used{};
    if (!thread_ || pthread_getcpuclockid(*thread_, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

std::vector<float> SinkRecorder::Mono(size_t from, size_t to)
{
    PulseConnection::Lock lock(connection_);
    to = std::min(to, samples_.size() / Channels);
    if (from >= to)
        return {};
    return analysis::MonoFromS16(samples_.data() + from * Channels, (to - from) * Channels * sizeof(std::int16_t),
                                 Channels);
}

}  // namespace brelsamo::testing
