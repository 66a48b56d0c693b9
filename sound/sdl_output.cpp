#include "sound/sdl_output.h"

#include "sound/sdl_library.h"

namespace brelsamo {

namespace {

constexpr int NoChanges = 0;
constexpr int Unpause = 0;

class SdlOutput : public AudioOutput {
public:
    SdlOutput(const SdlLibrary& sdl, SDL_AudioDeviceID device) : sdl_(sdl), device_(device)
    {
        sdl_.PauseAudioDevice(device_, Unpause);
    }

    ~SdlOutput() override
    {
        sdl_.CloseAudioDevice(device_);
        sdl_.QuitSubSystem(SDL_INIT_AUDIO);
    }

    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    // The queue is cleared and refilled: the new sound starts at the next period. The
    // device stays open, so every sound starts in time.
    void Play(const Samples& sound, std::chrono::steady_clock::time_point) override
    {
        sdl_.ClearQueuedAudio(device_);
        sdl_.QueueAudio(device_, sound.data(), static_cast<Uint32>(sound.size() * sizeof(OutputSample)));
    }

private:
    const SdlLibrary& sdl_;
    const SDL_AudioDeviceID device_;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenSdlOutput(std::string* error, std::string* driver)
{
    const SdlLibrary* sdl = Sdl();
    if (sdl == nullptr) {
        *error = "SDL cannot be loaded";
        return nullptr;
    }
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, SoundApplicationName);
    // Audio only, counted by SDL, so that another user of SDL in the process is unaffected.
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
        *error = sdl->GetError();
        return nullptr;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = OutputRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = OutputChannels;
    wanted.samples = SdlBufferFrames;
    const SDL_AudioDeviceID device = sdl->OpenAudioDevice(nullptr, 0, &wanted, nullptr, NoChanges);
    if (device == 0) {
        *error = sdl->GetError();
        sdl->QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    if (const char* name = sdl->GetCurrentAudioDriver())
        *driver = name;
    return std::make_unique<SdlOutput>(*sdl, device);
}

}  // namespace brelsamo
