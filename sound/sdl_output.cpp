#include "sound/sdl_output.h"

#include "sound/sdl_library.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace brelsamo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NoChanges = 0;
constexpr int Unpause = 0;

// How long closing the output waits for its thread to close the device: SDL's close joins
// its audio thread, which ends within two periods. A close that takes longer hangs, and is
// left to finish on its own well within the second the program may take to exit.
constexpr auto CloseWaitBound = std::chrono::milliseconds(250);

// SDL's audio start, stop, open and close are not thread-safe: every output's thread makes
// them under this lock. A thread left behind in a call that hangs holds it, and a later
// output's start-up then times out as well. Never destroyed: such a thread may still take
// it while the process exits.
std::mutex& SdlAudioLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// SDL takes a queued sound's length as a 32-bit count of bytes.
static_assert(MaxRecordingBytes <= std::numeric_limits<Uint32>::max());

// How long samples in the output format play.
std::chrono::milliseconds LengthOf(std::size_t samples)
{
    const auto frames = static_cast<std::chrono::milliseconds::rep>(samples / OutputChannels);
    return std::chrono::milliseconds(std::chrono::seconds(frames)) / OutputRate;
}

// What an output and its thread share. The thread holds it too, so that it outlives an
// output that stopped waiting for it.
struct Shared {
    enum class Start { Pending, Open, Failed };

    std::mutex mutex;
    std::condition_variable changed;
    // Written by the output: the thread closes everything and ends once closing is set.
    bool closing = false;
    std::optional<Samples> sound;  // the latest sound not yet handed to SDL
    Clock::time_point latestStart;
    // Written by the thread.
    Start start = Start::Pending;
    std::string error;
    std::string driver;
    bool inCall = false;  // inside an SDL call that may block
    bool ended = false;

    // Tells the thread to close everything and end; waits up to wait for that, unless the
    // thread is inside a call that may hang.
    void Leave(Clock::duration wait)
    {
        std::unique_lock lock(mutex);
        closing = true;
        changed.notify_all();
        if (!inCall)
            changed.wait_for(lock, wait, [this] { return ended; });
    }
};

// The output's thread: makes every SDL call on the device, and closes it once idle.
class DeviceThread {
public:
    DeviceThread(std::shared_ptr<Shared> shared, const SdlLibrary& sdl) : shared_(std::move(shared)), sdl_(sdl) {}

    void Run()
    {
        std::unique_lock lock(shared_->mutex);
        std::string error;
        std::string driver;
        const bool started = Blocking(lock, [&] { return Start(&error, &driver); });
        shared_->start = started ? Shared::Start::Open : Shared::Start::Failed;
        shared_->error = std::move(error);
        shared_->driver = std::move(driver);
        shared_->changed.notify_all();
        if (started) {
            Serve(lock);
            Blocking(lock, [this] {
                Close();
                const std::lock_guard sdlLock(SdlAudioLock());
                sdl_.QuitSubSystem(SDL_INIT_AUDIO);
                return true;
            });
        }
        // SDL keeps per-thread data (its error text) for threads it did not start.
        sdl_.TLSCleanup();
        shared_->ended = true;
        shared_->changed.notify_all();
    }

private:
    // Runs call, which may block, with the shared lock released and inCall set.
    template <typename Call>
    bool Blocking(std::unique_lock<std::mutex>& lock, Call call)
    {
        shared_->inCall = true;
        lock.unlock();
        const bool done = call();
        lock.lock();
        shared_->inCall = false;
        return done;
    }

    // Starts SDL's audio (kept for the output's life) and opens the device.
    bool Start(std::string* error, std::string* driver)
    {
        const std::lock_guard sdlLock(SdlAudioLock());
        sdl_.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        sdl_.SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, SoundApplicationName);
        // Audio only, counted by SDL, so that another user of SDL in the process is unaffected.
        if (sdl_.InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *error = sdl_.GetError();
            return false;
        }
        if (!OpenLocked(error)) {
            sdl_.QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        if (const char* name = sdl_.GetCurrentAudioDriver())
            *driver = name;
        return true;
    }

    bool Open(std::string* error)
    {
        const std::lock_guard sdlLock(SdlAudioLock());
        return OpenLocked(error);
    }

    bool OpenLocked(std::string* error)
    {
        SDL_AudioSpec wanted{};
        wanted.freq = OutputRate;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = OutputChannels;
        wanted.samples = SdlBufferFrames;
        device_ = sdl_.OpenAudioDevice(nullptr, 0, &wanted, nullptr, NoChanges);
        if (device_ == 0) {
            *error = sdl_.GetError();
            return false;
        }
        sdl_.PauseAudioDevice(device_, Unpause);
        return true;
    }

    void Close()
    {
        if (device_ == 0)
            return;
        const std::lock_guard sdlLock(SdlAudioLock());
        sdl_.CloseAudioDevice(std::exchange(device_, 0));
    }

    // Hands each new sound to SDL, and closes the device once it has been idle for
    // SdlIdleClose; returns once the output closes. Called with the shared lock held.
    void Serve(std::unique_lock<std::mutex>& lock)
    {
        // When the open device closes, unless a sound comes first.
        Clock::time_point closeAt = Clock::now() + SdlIdleClose;
        const auto work = [this] { return shared_->closing || shared_->sound.has_value(); };
        for (;;) {
            if (device_ != 0)
                shared_->changed.wait_until(lock, closeAt, work);
            else
                shared_->changed.wait(lock, work);
            if (shared_->closing)
                return;
            if (shared_->sound) {
                const Samples sound = std::move(*std::exchange(shared_->sound, std::nullopt));
                const Clock::time_point latestStart = shared_->latestStart;
                if (device_ == 0) {
                    const Reopened reopened = Reopen(lock, latestStart);
                    if (reopened != Reopened::Failed)
                        closeAt = Clock::now() + SdlIdleClose;
                    if (reopened != Reopened::InTime)
                        continue;
                }
                // The queue is cleared and refilled: the new sound starts at the next period.
                sdl_.ClearQueuedAudio(device_);
                sdl_.QueueAudio(device_, sound.data(), static_cast<Uint32>(sound.size() * sizeof(OutputSample)));
                closeAt = Clock::now() + LengthOf(sound.size()) + SdlIdleClose;
            } else if (device_ != 0 && Clock::now() >= closeAt) {
                Blocking(lock, [this] {
                    Close();
                    return true;
                });
            }
        }
    }

    enum class Reopened {
        Failed,  // the device stays closed; the sound is dropped
        Late,    // the device is open, but too late for the sound, or a newer sound or the
                 // close came meanwhile: the sound is dropped
        InTime,  // the device is open: play the sound
    };

    // Opens the closed device for a sound. Says on stderr when the device cannot be opened,
    // once until it opens again.
    Reopened Reopen(std::unique_lock<std::mutex>& lock, Clock::time_point latestStart)
    {
        std::string error;
        if (!Blocking(lock, [&] { return Open(&error); })) {
            if (!lost_)
                std::fprintf(stderr, "brelsamo: SDL's audio output did not open again (%s); notes stay silent until it does\n",
                             error.c_str());
            lost_ = true;
            return Reopened::Failed;
        }
        if (std::exchange(lost_, false))
            std::fprintf(stderr, "brelsamo: SDL's audio output opened again; the sound is back\n");
        const bool inTime = Clock::now() <= latestStart && !shared_->closing && !shared_->sound;
        return inTime ? Reopened::InTime : Reopened::Late;
    }

    const std::shared_ptr<Shared> shared_;
    const SdlLibrary& sdl_;
    SDL_AudioDeviceID device_ = 0;  // 0 while closed
    bool lost_ = false;              // the device failed to open again, and that was said
};

class SdlOutput : public AudioOutput {
public:
    explicit SdlOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    ~SdlOutput() override { shared_->Leave(CloseWaitBound); }

    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    // Hands the sound to the output's thread, replacing one it has not taken yet; the thread
    // drops it if it must open the device first and cannot by latestStart.
    void Play(const Samples& sound, Clock::time_point latestStart) override
    {
        Samples copy = sound;
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->sound = std::move(copy);
            shared_->latestStart = latestStart;
        }
        shared_->changed.notify_all();
    }

private:
    const std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenSdlOutput(const CancelCheck& cancelled, std::chrono::milliseconds bound,
                                           std::string* error, std::string* driver)
{
    const Clock::time_point deadline = Clock::now() + bound;
    const SdlLibrary* sdl = Sdl();
    if (sdl == nullptr) {
        *error = "SDL cannot be loaded";
        return nullptr;
    }
    if (cancelled())
        return nullptr;
    auto shared = std::make_shared<Shared>();
    try {
        std::thread thread([shared, sdl] { DeviceThread(shared, *sdl).Run(); });
        // Named here rather than by the thread, so that it shows from the start.
        pthread_setname_np(thread.native_handle(), SdlThreadName);
        thread.detach();
    } catch (const std::system_error&) {
        *error = "no thread for SDL's audio output";
        return nullptr;
    }
    {
        std::unique_lock lock(shared->mutex);
        while (shared->start == Shared::Start::Pending && !cancelled() && Clock::now() < deadline)
            shared->changed.wait_until(lock, std::min(deadline, Clock::now() + CancelCheckInterval));
        if (shared->start == Shared::Start::Open) {
            *driver = shared->driver;
            lock.unlock();
            return std::make_unique<SdlOutput>(std::move(shared));
        }
        *error = shared->start == Shared::Start::Failed ? shared->error : "SDL's audio output did not open in time";
    }
    // A start-up that failed has already let go of SDL; one still under way does once its
    // call returns, with no one waiting for it.
    shared->Leave(Clock::duration::zero());
    return nullptr;
}

}  // namespace brelsamo
