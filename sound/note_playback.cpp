#include "sound/note_playback.h"

#include "sound/pulse_output.h"
#include "sound/recording_decoder.h"
#include "sound/recording_file.h"
#include "sound/sdl_output.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace brelsamo {

namespace {

using Clock = std::chrono::steady_clock;

// A note that had to wait for the sound server longer than this after its request is
// dropped: heard that late, it would no longer follow the click that asked for it.
constexpr auto LateStartBound = std::chrono::milliseconds(150);

}  // namespace

// Owns the audio output and the one thread that touches it. The calling thread only
// stores the latest request; everything slow (connecting, reading, decoding) happens here.
struct NotePlayback::Worker {
    explicit Worker(Options options)
        : options_(std::move(options)), connect_(options_.connectNow), thread_([this] { Run(); })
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
            requestedAt_ = Clock::now();
            latest_.store(++requested_);
        }
        wake_.notify_one();
    }

    void Connect()
    {
        {
            std::lock_guard lock(mutex_);
            connect_ = true;
        }
        wake_.notify_one();
    }

private:
    void Run()
    {
        bool quitting = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quitting_ || connect_; });
            quitting = quitting_;
        }
        if (!quitting)
            Serve();
        output_.reset();
        bell_.reset();
    }

    void Serve()
    {
        output_ = OpenOutput();
        if (quitting_)
            return;
        if (output_ != nullptr)
            bell_ = DecodeAlertSound(options_.bellPath.c_str());
        std::uint64_t served = 0;
        for (;;) {
            // Asked with mutex_ released: the output takes its own lock, under which its
            // thread may call OutputWants().
            const std::optional<Clock::time_point> reconnectAt =
                output_ != nullptr ? output_->ReconnectAt() : std::nullopt;
            std::uint64_t generation = 0;
            std::string file;
            Clock::time_point requestedAt;
            {
                std::unique_lock lock(mutex_);
                const auto woken = [&] { return quitting_ || requested_ != served || outputWants_; };
                if (reconnectAt)
                    wake_.wait_until(lock, *reconnectAt, woken);
                else
                    wake_.wait(lock, woken);
                if (quitting_)
                    return;
                outputWants_ = false;
                generation = requested_;
                file = requestedFile_;
                requestedAt = requestedAt_;
            }
            if (generation == served) {
                // No request: the output's reconnection is due, or it has just lost its device.
                if (reconnectAt && Clock::now() >= *reconnectAt)
                    output_->Reconnect();
                continue;
            }
            served = generation;
            if (output_ != nullptr)  // with no output at all, the player stays silent
                Play(generation, file, requestedAt + LateStartBound);
        }
    }

    // Called by the output on its own thread when it has lost its device: the loop above
    // asks it again when to reconnect.
    void OutputWants()
    {
        {
            std::lock_guard lock(mutex_);
            outputWants_ = true;
        }
        wake_.notify_one();
    }

    // Tries the outputs in order; says on stderr, in one line, what was tried when the
    // first choice is not had. A server that is there but does not answer is kept: SDL
    // would reach the same server and hang on it, and the server output connects again
    // once it answers.
    std::unique_ptr<AudioOutput> OpenOutput()
    {
        std::string serverError;
        std::string sdlError;
        if (options_.outputs != SoundOutputs::SdlOnly) {
            ServerState state = ServerState::Absent;
            auto output = OpenPulseOutput([this] { return quitting_.load(); }, [this] { OutputWants(); }, &state,
                                          &serverError);
            if (state == ServerState::NoAnswer && !quitting_)
                std::fprintf(stderr, "brelsamo: the sound server does not answer (%s); notes stay silent until it does\n",
                             serverError.c_str());
            if (output != nullptr || quitting_)
                return output;
        }
        if (options_.outputs != SoundOutputs::ServerOnly) {
            std::string driver;
            // SDL's start-up gets the same time as the server's connection.
            if (auto output = OpenSdlOutput([this] { return quitting_.load(); }, ServerAnswerBound, &sdlError, &driver)) {
                if (options_.outputs == SoundOutputs::ServerThenSdl)
                    std::fprintf(stderr, "brelsamo: no sound server answered (%s); playing through SDL's %s output\n",
                                 serverError.c_str(), driver.c_str());
                return output;
            }
            if (quitting_)
                return nullptr;
        }
        switch (options_.outputs) {
        case SoundOutputs::ServerThenSdl:
            std::fprintf(stderr, "brelsamo: no sound server answered (%s), and SDL has no audio output (%s): notes stay silent\n",
                         serverError.c_str(), sdlError.c_str());
            break;
        case SoundOutputs::ServerOnly:
            std::fprintf(stderr, "brelsamo: no sound server answered (%s): notes stay silent\n", serverError.c_str());
            break;
        case SoundOutputs::SdlOnly:
            std::fprintf(stderr, "brelsamo: SDL has no audio output (%s): notes stay silent\n", sdlError.c_str());
            break;
        }
        return nullptr;
    }

    // Plays the file of one request, unless a newer request or the shutdown overtakes it.
    void Play(std::uint64_t generation, const std::string& file, Clock::time_point latestStart)
    {
        const auto overtaken = [this, generation] { return quitting_.load() || latest_.load() != generation; };
        const std::optional<std::vector<unsigned char>> bytes = ReadRecordingFile(file.c_str(), overtaken);
        const std::optional<Samples> sound = bytes ? DecodeRecording(*bytes, overtaken) : std::nullopt;
        if (overtaken())
            return;
        if (sound)
            output_->Play(*sound, latestStart);
        else if (bell_)
            output_->Play(*bell_, latestStart);
        else if (options_.fallbackAlert)
            options_.fallbackAlert();
    }

    const Options options_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Written under mutex_; quitting_ and latest_ are also read without it by cancellable reads.
    bool connect_;
    bool outputWants_ = false;
    std::string requestedFile_;
    Clock::time_point requestedAt_;
    std::uint64_t requested_ = 0;
    std::atomic<bool> quitting_{false};
    std::atomic<std::uint64_t> latest_{0};

    // Used by the worker thread only.
    std::unique_ptr<AudioOutput> output_;
    std::optional<Samples> bell_;

    std::thread thread_;  // last: starts once every member above exists
};

NotePlayback::NotePlayback(Options options) : worker_(std::make_unique<Worker>(std::move(options))) {}

NotePlayback::~NotePlayback() = default;

void NotePlayback::PlayNote(NoteIndex note)
{
    if (const NoteRow* row = FindNote(note))
        worker_->Request(row->SoundFile);
}

void NotePlayback::Connect() { worker_->Connect(); }

}  // namespace brelsamo
