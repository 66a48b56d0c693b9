#include "sound/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace brelsamo {

namespace {

constexpr pa_sample_spec StreamSpec{PA_SAMPLE_S16NE, OutputRate, OutputChannels};
static_assert(sizeof(OutputSample) == 2);
constexpr const char* StreamName = "Notes";
// Notes of music: the role lets the desktop route and duck the stream as music.
constexpr const char* StreamRole = "music";
constexpr std::uint32_t ServerDefault = static_cast<std::uint32_t>(-1);
// Asking for a latency of one microsecond makes the server grant its smallest.
constexpr pa_usec_t LowestLatencyUsec = 1;
// What a sound longer than the server's buffer (4 MiB, 24 s) is fed in once that is full:
// two seconds, well within the buffer.
constexpr size_t LongSoundPieceBytes = 2 * OutputRate * OutputFrameBytes;

using Clock = std::chrono::steady_clock;

// CorkAfterSound (pulse_output.h), reckoned from the sound's last write: a sound longer than
// the server's buffer, written in pieces, is therefore corked late by up to the time between
// its first and last piece. Late costs only idle time on an uncorked stream; early would cut
// the note.
constexpr pa_usec_t CorkAfterSoundUsec = std::chrono::microseconds(CorkAfterSound).count();

class PulseOutput : public AudioOutput {
    // Where the output stands with its server, which decides what is said on stderr.
    enum class Link {
        Down,   // not connected, and nothing lost: a failure to connect is the caller's to say
        Ready,  // a context and a stream were ready: losing them is said once
        Lost,   // the server went away or did not answer, and that was said: its return is said too
    };

public:
    PulseOutput(CancelCheck cancelled, WakeCall wake) : cancelled_(std::move(cancelled)), wake_(std::move(wake)) {}

    ~PulseOutput() override
    {
        if (loop_ == nullptr)
            return;
        pa_threaded_mainloop_stop(loop_);
        // Neither call waits for the server: a hung one holds nothing up here.
        DropConnection();
        pa_threaded_mainloop_free(loop_);
    }

    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    ServerState Open(std::string* error)
    {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr)
            return Fail(error, "cannot make a main loop");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(std::exchange(loop_, nullptr));
            return Fail(error, "cannot start the main loop");
        }
        Lock lock(loop_);
        const ServerState state = Connect(error);
        if (state == ServerState::NoAnswer) {
            // Said once by the player; the line when it answers closes the story.
            link_ = Link::Lost;
            nextAttempt_ = Clock::now() + ServerRetryInterval;
        }
        return state;
    }

    void Play(const Samples& sound, Clock::time_point latestStart) override
    {
        Lock lock(loop_);
        if (!Reachable(latestStart))
            return;
        StopCorkTimer();
        pending_.assign(reinterpret_cast<const std::uint8_t*>(sound.data()),
                        reinterpret_cast<const std::uint8_t*>(sound.data() + sound.size()));
        written_ = 0;
        // Drop whatever the server still holds, hand it the new sound, and let it play:
        // the server takes the three in order, so no part of the old sound follows the flush.
        Release(pa_stream_flush(stream_, nullptr, nullptr));
        WritePending(maxLength_);
        Release(pa_stream_cork(stream_, 0, nullptr, nullptr));
    }

    std::optional<Clock::time_point> ReconnectAt() override
    {
        Lock lock(loop_);
        if (IsReady())
            return std::nullopt;
        return nextAttempt_;
    }

    void Reconnect() override
    {
        Lock lock(loop_);
        if (!IsReady())
            ConnectAgain();
    }

private:
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    static ServerState Fail(std::string* error, const char* why, ServerState state = ServerState::Absent)
    {
        if (error != nullptr)
            *error = why;
        return state;
    }

    bool IsReady() const
    {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY
            && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Whether the stream is ready for a sound, connecting again first where the server was
    // lost; false drops the sound. Called with the loop's lock held.
    bool Reachable(Clock::time_point latestStart)
    {
        if (IsReady())
            return true;
        if (!ConnectAgain())
            return false;
        return Clock::now() <= latestStart;
    }

    // Forgets a failed context or stream (its state callback has said why) and connects
    // again, unless the last attempt was within ServerRetryInterval; true once a stream is
    // ready. Called with the loop's lock held.
    bool ConnectAgain()
    {
        DropConnection();
        if (Clock::now() < nextAttempt_)
            return false;
        std::string error;
        if (Connect(&error) != ServerState::Ready) {
            nextAttempt_ = Clock::now() + ServerRetryInterval;
            return false;
        }
        return true;
    }

    // Makes a context and a corked stream, waiting at most ServerAnswerBound for both; on
    // failure nothing is kept. Says when the server answers again after a loss. Called with
    // the loop's lock held.
    ServerState Connect(std::string* error)
    {
        const ServerState state = OpenConnection(error);
        if (state == ServerState::Ready) {
            if (link_ == Link::Lost)
                std::fprintf(stderr, "brelsamo: the sound server answers again; the sound is back\n");
            link_ = Link::Ready;
        }
        return state;
    }

    ServerState OpenConnection(std::string* error)
    {
        const Clock::time_point deadline = Clock::now() + ServerAnswerBound;
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, SoundApplicationName);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, SoundApplicationIcon);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, SoundApplicationIcon);
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), SoundApplicationName, properties);
        pa_proplist_free(properties);
        if (context_ == nullptr)
            return Fail(error, "cannot make a context");
        pa_context_set_state_callback(context_, OnContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Abandon(error, pa_strerror(pa_context_errno(context_)), ServerState::Absent);
        const bool settled = WaitUntil(deadline, [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled)
            return Abandon(error, "the server did not answer in time", ServerState::NoAnswer);
        if (pa_context_get_state(context_) != PA_CONTEXT_READY)
            return Abandon(error, pa_strerror(pa_context_errno(context_)), ServerState::Absent);
        return OpenStream(deadline, error);
    }

    // Forgets a connection attempt that failed, with the reason.
    ServerState Abandon(std::string* error, const char* why, ServerState state)
    {
        Fail(error, why, state);
        DropConnection();
        return state;
    }

    // Lets go of the stream and the context without waiting for the server: a connection let
    // go of is no loss. Called with the loop's lock held, or once the loop has stopped.
    void DropConnection()
    {
        if (link_ == Link::Ready)
            link_ = Link::Down;
        StopCorkTimer();
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(std::exchange(stream_, nullptr));
        }
        if (context_ != nullptr) {
            // Detached first: a disconnect of our own is no loss to report.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(std::exchange(context_, nullptr));
        }
        pending_.clear();
        written_ = 0;
    }

    // Waits, lock held, until done() holds; false once the deadline passes or the player
    // closes first. A timer wakes the wait at every CancelCheckInterval to look. Needs a context.
    template <typename Done>
    bool WaitUntil(Clock::time_point deadline, Done done)
    {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        while (!done()) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline || cancelled_())
                return false;
            const auto wait = std::min<Clock::duration>(deadline - now, CancelCheckInterval);
            const auto waitUsec = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
            pa_time_event* tick = pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(waitUsec), OnTick, loop_);
            pa_threaded_mainloop_wait(loop_);
            api->time_free(tick);
        }
        return true;
    }

    static void OnTick(pa_mainloop_api*, pa_time_event*, const timeval*, void* loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    static void Release(pa_operation* operation)
    {
        if (operation != nullptr)
            pa_operation_unref(operation);
    }

    ServerState OpenStream(Clock::time_point deadline, std::string* error)
    {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, StreamRole);
        stream_ = pa_stream_new_with_proplist(context_, StreamName, &StreamSpec, nullptr, properties);
        pa_proplist_free(properties);
        if (stream_ == nullptr)
            return Abandon(error, pa_strerror(pa_context_errno(context_)), ServerState::Absent);
        pa_stream_set_state_callback(stream_, OnStreamState, this);
        pa_stream_set_write_callback(stream_, OnWritable, this);
        const pa_buffer_attr wanted{ServerDefault, static_cast<std::uint32_t>(pa_usec_to_bytes(LowestLatencyUsec, &StreamSpec)),
                                    ServerDefault, ServerDefault, ServerDefault};
        constexpr auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        // No device: the stream follows the server's default sink wherever it moves.
        if (pa_stream_connect_playback(stream_, nullptr, &wanted, flags, nullptr, nullptr) < 0)
            return Abandon(error, pa_strerror(pa_context_errno(context_)), ServerState::Absent);
        const bool settled = WaitUntil(deadline, [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled)
            return Abandon(error, "the server did not open the stream in time", ServerState::NoAnswer);
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return Abandon(error, pa_strerror(pa_context_errno(context_)), ServerState::Absent);
        maxLength_ = pa_stream_get_buffer_attr(stream_)->maxlength;
        return ServerState::Ready;
    }

    // Writes what is left of the sound, up to limit bytes; once all is written, sets the
    // timer that corks the stream once it has played out. Called with the loop's lock held.
    void WritePending(size_t limit)
    {
        const size_t count = std::min(pending_.size() - written_, limit);
        if (count > 0) {
            // The server copies the bytes; a large write is split into blocks by libpulse.
            if (pa_stream_write(stream_, pending_.data() + written_, count, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                written_ = pending_.size();
            else
                written_ += count;
        }
        if (written_ == pending_.size() && !pending_.empty()) {
            const pa_usec_t playing = pa_bytes_to_usec(pending_.size(), &StreamSpec);
            pending_.clear();
            written_ = 0;
            StopCorkTimer();
            corkTimer_ = pa_context_rttime_new(context_, pa_rtclock_now() + playing + CorkAfterSoundUsec, OnPlayedOut, this);
        }
    }

    // The server wants more: only a sound longer than the server's buffer gets here. It
    // asks only once its buffer is nearly empty, so it is given a long piece at once.
    static void OnWritable(pa_stream*, size_t bytes, void* self)
    {
        auto* output = static_cast<PulseOutput*>(self);
        if (!output->pending_.empty())
            output->WritePending(std::max(bytes, LongSoundPieceBytes));
    }

    // The last sound has played out: the stream is corked, so that the server stops asking
    // for data and raises its period again. A newer sound stops the timer before it writes,
    // so the cork can never silence it; the decision is taken here, under the loop's lock,
    // and not on a drain answer, which PipeWire and PulseAudio time differently.
    static void OnPlayedOut(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
    {
        auto* output = static_cast<PulseOutput*>(self);
        output->StopCorkTimer();
        if (output->stream_ != nullptr && output->pending_.empty())
            Release(pa_stream_cork(output->stream_, 1, nullptr, nullptr));
    }

    void StopCorkTimer()
    {
        if (corkTimer_ != nullptr) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->time_free(std::exchange(corkTimer_, nullptr));
        }
    }

    // A connection that was ready and whose context fails or ends has lost its server: said
    // once, here, and the worker is woken to connect again (Reconnect).
    static void OnContextState(pa_context* context, void* self)
    {
        auto* output = static_cast<PulseOutput*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && output->link_ == Link::Ready) {
            output->link_ = Link::Lost;
            std::fprintf(stderr, "brelsamo: the sound server went away (%s); notes stay silent until it is back\n",
                         pa_strerror(pa_context_errno(context)));
            output->wake_();
        }
        pa_threaded_mainloop_signal(output->loop_, 0);
    }

    // A ready stream that fails while its connection lives (the server killed it, or its
    // sink went with nowhere to move it to) is said once, here, and the worker is woken to
    // connect again. A stream that fails with its context is the context's to say.
    static void OnStreamState(pa_stream* stream, void* self)
    {
        auto* output = static_cast<PulseOutput*>(self);
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED && output->link_ == Link::Ready
            && PA_CONTEXT_IS_GOOD(pa_context_get_state(output->context_))) {
            output->link_ = Link::Lost;
            std::fprintf(stderr, "brelsamo: the sound server ended the stream of notes (%s); asking for a new one\n",
                         pa_strerror(pa_context_errno(output->context_)));
            output->wake_();
        }
        pa_threaded_mainloop_signal(output->loop_, 0);
    }

    const CancelCheck cancelled_;
    const WakeCall wake_;   // called on the loop's thread, with its lock held
    pa_threaded_mainloop* loop_ = nullptr;
    // Guarded by the loop's lock.
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::uint32_t maxLength_ = 0;
    Link link_ = Link::Down;
    Clock::time_point nextAttempt_{};  // while not Ready: no connection attempt before this
    std::vector<std::uint8_t> pending_;
    size_t written_ = 0;
    pa_time_event* corkTimer_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenPulseOutput(const CancelCheck& cancelled, WakeCall wake, ServerState* state,
                                             std::string* error)
{
    auto output = std::make_unique<PulseOutput>(cancelled, std::move(wake));
    *state = output->Open(error);
    if (*state == ServerState::Absent)
        return nullptr;
    return output;
}

}  // namespace brelsamo
