// SDL, loaded when first needed rather than when the program starts: its WAV reader and
// format converter decode every recording, and its audio output is the fallback where no
// sound server answers. Loading it on the playback thread keeps its libraries out of the
// window's start-up.
#pragma once

#include <SDL.h>

namespace brelsamo {

// The SDL functions the playback uses, resolved from the shared library.
struct SdlLibrary {
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_SetError) SetError;
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_malloc) Malloc;
    decltype(&SDL_free) Free;
    decltype(&SDL_RWFromConstMem) RWFromConstMem;
    decltype(&SDL_RWclose) RWclose;
    decltype(&SDL_LoadWAV_RW) LoadWAV_RW;
    decltype(&SDL_BuildAudioCVT) BuildAudioCVT;
    decltype(&SDL_ConvertAudio) ConvertAudio;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_QueueAudio) QueueAudio;
    decltype(&SDL_ClearQueuedAudio) ClearQueuedAudio;
    decltype(&SDL_TLSCleanup) TLSCleanup;
};

// SDL's functions, loading the library on the first call; nullptr (with a line on stderr)
// where it cannot be loaded. Thread-safe; the library stays loaded for the process's life.
const SdlLibrary* Sdl();

// Frees what SDL keeps for the calling thread (its error text), if SDL was ever loaded; for
// threads that SDL did not start, before they end.
void ReleaseSdlThreadData();

}  // namespace brelsamo
