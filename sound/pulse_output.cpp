#include "sound/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <list>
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

class PulseOutput : public AudioOutput {
public:
    ~PulseOutput() override
    {
        if (loop_ == nullptr)
            return;
        pa_threaded_mainloop_stop(loop_);
        if (stream_ != nullptr) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_free(loop_);
    }

    bool Open(std::string* error)
    {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr)
            return Fail(error, "cannot make a main loop");
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, SoundApplicationName);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, SoundApplicationIcon);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, SoundApplicationIcon);
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), SoundApplicationName, properties);
        pa_proplist_free(properties);
        if (context_ == nullptr)
            return Fail(error, "cannot make a context");
        pa_context_set_state_callback(context_, OnContextState, this);
        if (pa_threaded_mainloop_start(loop_) < 0)
            return Fail(error, "cannot start the main loop");

        Lock lock(loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Fail(error, pa_strerror(pa_context_errno(context_)));
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
                return Fail(error, pa_strerror(pa_context_errno(context_)));
            pa_threaded_mainloop_wait(loop_);
        }
        return OpenStream(error);
    }

    void Play(const Samples& sound) override
    {
        Lock lock(loop_);
        if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return;
        ++generation_;
        pending_.assign(reinterpret_cast<const std::uint8_t*>(sound.data()),
                        reinterpret_cast<const std::uint8_t*>(sound.data() + sound.size()));
        written_ = 0;
        // Drop whatever the server still holds, hand it the new sound, and let it play:
        // the server takes the three in order, so no part of the old sound follows the flush.
        Release(pa_stream_flush(stream_, nullptr, nullptr));
        WritePending(maxLength_);
        Release(pa_stream_cork(stream_, 0, nullptr, nullptr));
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

    static bool Fail(std::string* error, const char* why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    }

    static void Release(pa_operation* operation)
    {
        if (operation != nullptr)
            pa_operation_unref(operation);
    }

    bool OpenStream(std::string* error)
    {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, StreamRole);
        stream_ = pa_stream_new_with_proplist(context_, StreamName, &StreamSpec, nullptr, properties);
        pa_proplist_free(properties);
        if (stream_ == nullptr)
            return Fail(error, pa_strerror(pa_context_errno(context_)));
        pa_stream_set_state_callback(stream_, OnStreamState, this);
        pa_stream_set_write_callback(stream_, OnWritable, this);
        const pa_buffer_attr wanted{ServerDefault, static_cast<std::uint32_t>(pa_usec_to_bytes(LowestLatencyUsec, &StreamSpec)),
                                    ServerDefault, ServerDefault, ServerDefault};
        constexpr auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_playback(stream_, nullptr, &wanted, flags, nullptr, nullptr) < 0)
            return Fail(error, pa_strerror(pa_context_errno(context_)));
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state))
                return Fail(error, pa_strerror(pa_context_errno(context_)));
            pa_threaded_mainloop_wait(loop_);
        }
        maxLength_ = pa_stream_get_buffer_attr(stream_)->maxlength;
        return true;
    }

    // Writes what is left of the sound, up to limit bytes; once all is written, asks the
    // server to tell when it has played out. Called with the loop's lock held.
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
            pending_.clear();
            written_ = 0;
            drains_.push_back(DrainTag{this, generation_});
            Release(pa_stream_drain(stream_, OnDrained, &drains_.back()));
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

    // A sound has played out: unless a newer one was handed over since, the stream is
    // corked, so that the server stops asking for data and raises its period again. The
    // server keeps one drain request a stream, the latest, so older ones may never answer.
    static void OnDrained(pa_stream* stream, int success, void* data)
    {
        const auto* tag = static_cast<const DrainTag*>(data);
        PulseOutput* output = tag->output;
        const bool current = tag->generation == output->generation_;
        output->drains_.remove_if([tag](const DrainTag& t) { return &t == tag; });
        if (success != 0 && current && output->pending_.empty())
            Release(pa_stream_cork(stream, 1, nullptr, nullptr));
    }

    static void OnContextState(pa_context*, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }

    static void OnStreamState(pa_stream*, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }

    // Which sound a drain request was made for.
    struct DrainTag {
        PulseOutput* output;
        std::uint64_t generation;
    };

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::uint32_t maxLength_ = 0;
    // Guarded by the loop's lock.
    std::uint64_t generation_ = 0;
    std::vector<std::uint8_t> pending_;
    size_t written_ = 0;
    std::list<DrainTag> drains_;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenPulseOutput(std::string* error)
{
    auto output = std::make_unique<PulseOutput>();
    if (!output->Open(error))
        return nullptr;
    return output;
}

}  // namespace brelsamo
