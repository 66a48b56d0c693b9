#include "sound/sdl_note_player.h"

#include "sound/recording_decoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace brelsamo {

namespace {

// Shown by the desktop's volume mixer.
constexpr const char* ApplicationName = "Brelsamo";

// One mixer channel: at most one sound at a time.
constexpr int ChannelCount = 1;
constexpr int SoundChannel = 0;
constexpr int AllChannels = -1;
constexpr int NoLoop = 0;

}  // namespace

// Owns the audio output and the one thread that touches it. The calling thread only
// stores the latest request; everything slow (opening, reading, decoding) happens here.
struct SdlNotePlayer::Worker {
    Worker(std::function<void()> fallbackAlert, std::string bellPath)
        : fallbackAlert_(std::move(fallbackAlert)), bellPath_(std::move(bellPath)), thread_([this] { Run(); })
    {
    }

    ~Worker()
    {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void Request(std::string_view file)
    {
        {
            std::lock_guard lock(mutex_);
            requestedFile_.assign(file);
            latest_.store(++requested_);
        }
        wake_.notify_one();
    }

private:
    void Run()
    {
        const bool outputOpen = OpenOutput();
        std::uint64_t served = 0;
        for (;;) {
            std::uint64_t generation = 0;
            std::string file;
            bool channelStopped = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return quitting_ || channelStopped_ || requested_ != served; });
                if (quitting_)
                    break;
                channelStopped = std::exchange(channelStopped_, false);
                generation = requested_;
                file = requestedFile_;
            }
            const bool newRequest = generation != served;
            served = generation;
            if (!outputOpen)
                continue;  // no device: stay silent
            // A note that has finished no longer needs its samples.
            if (channelStopped && Mix_Playing(SoundChannel) == 0)
                note_.reset();
            if (newRequest)
                Serve(generation, file);
        }
        if (outputOpen)
            CloseOutput();
        // SDL keeps per-thread data (its error text) for threads it did not start.
        SDL_TLSCleanup();
    }

    bool OpenOutput()
    {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, ApplicationName);
        // Audio only, counted by SDL, so that another user of SDL in the process is unaffected.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        if (Mix_OpenAudioDevice(OutputRate, OutputFormat, OutputChannels, OutputBufferFrames, nullptr, 0) != 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        Mix_AllocateChannels(ChannelCount);
        finishedListener.store(this);
        Mix_ChannelFinished(OnChannelFinished);
        if (RWopsPtr source = OpenRegularFile(bellPath_.c_str(), [this] { return quitting_.load(); }))
            bell_.reset(Mix_LoadWAV_RW(source.get(), 0));
        return true;
    }

    void CloseOutput()
    {
        Mix_HaltChannel(AllChannels);
        Mix_ChannelFinished(nullptr);
        finishedListener.store(nullptr);
        note_.reset();
        bell_.reset();
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Plays the file of one request, unless a newer request or the shutdown overtakes it.
    void Serve(std::uint64_t generation, const std::string& file)
    {
        Mix_HaltChannel(AllChannels);
        note_.reset();
        auto overtaken = [this, generation] { return quitting_.load() || latest_.load() != generation; };
        ChunkPtr chunk;
        if (RWopsPtr source = OpenRegularFile(file.c_str(), overtaken))
            chunk = DecodeRecording(source.get());
        if (overtaken())
            return;
        if (chunk == nullptr || Mix_PlayChannel(SoundChannel, chunk.get(), NoLoop) < 0) {
            Alert();
            return;
        }
        note_ = std::move(chunk);
    }

    void Alert()
    {
        if (bell_ != nullptr)
            Mix_PlayChannel(SoundChannel, bell_.get(), NoLoop);
        else if (fallbackAlert_)
            fallbackAlert_();
    }

    // Called by the mixer, on the audio thread or inside Mix_HaltChannel, when a sound stops.
    static void SDLCALL OnChannelFinished(int)
    {
        Worker* worker = finishedListener.load();
        if (worker == nullptr)
            return;
        {
            std::lock_guard lock(worker->mutex_);
            worker->channelStopped_ = true;
        }
        worker->wake_.notify_one();
    }

    static inline std::atomic<Worker*> finishedListener{nullptr};

    const std::function<void()> fallbackAlert_;
    const std::string bellPath_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Written under mutex_; quitting_ and latest_ are also read without it by cancellable reads.
    std::string requestedFile_;
    std::uint64_t requested_ = 0;
    bool channelStopped_ = false;
    std::atomic<bool> quitting_{false};
    std::atomic<std::uint64_t> latest_{0};

    // Used by the worker thread only.
    ChunkPtr bell_;
    ChunkPtr note_;

    std::thread thread_;  // last: starts once every member above exists
};

SdlNotePlayer::SdlNotePlayer(std::function<void()> fallbackAlert, std::string bellPath)
    : worker_(std::make_unique<Worker>(std::move(fallbackAlert), std::move(bellPath)))
{
}

SdlNotePlayer::~SdlNotePlayer() = default;

void SdlNotePlayer::PlayNote(NoteIndex note)
{
    if (const NoteRow* row = FindNote(note))
        worker_->Request(row->SoundFile);
}

}  // namespace brelsamo
