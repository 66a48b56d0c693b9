// SDL, loaded when first needed rather than when the program starts: its audio output is
// the fallback where no sound server answers. Loading it on the playback thread, and only
// when that fallback is tried, keeps its libraries out of the window's start-up.
#pragma once

#include <SDL.h>

namespace brelsamo {

// The SDL functions the playback uses, each named once: the member SdlLibrary::Name holds
// SDL_Name, resolved from the shared library. Each is one more way for loading to fail, so
// the list holds only what is called.
#define BRELSAMO_SDL_FUNCTIONS(X)                                                              \
    X(GetError)                                                                                \
    X(SetHint)                                                                                 \
    X(InitSubSystem)                                                                           \
    X(QuitSubSystem)                                                                           \
    X(GetCurrentAudioDriver)                                                                   \
    X(OpenAudioDevice)                                                                         \
    X(CloseAudioDevice)                                                                        \
    X(PauseAudioDevice)                                                                        \
    X(QueueAudio)                                                                              \
    X(ClearQueuedAudio)                                                                        \
    X(TLSCleanup)

struct SdlLibrary {
#define BRELSAMO_SDL_MEMBER(name) decltype(&SDL_##name) name;
    BRELSAMO_SDL_FUNCTIONS(BRELSAMO_SDL_MEMBER)
#undef BRELSAMO_SDL_MEMBER
};

// SDL's functions, loading the library on the first call; nullptr (with a line on stderr)
// where it cannot be loaded. Thread-safe; the library stays loaded for the process's life.
const SdlLibrary* Sdl();

}  // namespace brelsamo
