#include "sound/sdl_library.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>

namespace brelsamo {

namespace {

// The soname of SDL 2, as its development package links it.
constexpr const char* SdlSoname = "libSDL2-2.0.so.0";

template <typename Function>
bool Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const SdlLibrary* Load()
{
    // SDL already in the process (linked into a test or the fuzzer) is used as it is.
    const bool linked = dlsym(RTLD_DEFAULT, "SDL_LoadWAV_RW") != nullptr;
    void* library = linked ? RTLD_DEFAULT : dlopen(SdlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!linked && library == nullptr) {
        std::fprintf(stderr, "brelsamo: cannot load SDL: %s\n", dlerror());
        return nullptr;
    }
    static SdlLibrary sdl{};
    const bool resolved = Resolve(library, "SDL_GetError", sdl.GetError)
        && Resolve(library, "SDL_SetError", sdl.SetError) && Resolve(library, "SDL_SetHint", sdl.SetHint)
        && Resolve(library, "SDL_malloc", sdl.Malloc) && Resolve(library, "SDL_free", sdl.Free)
        && Resolve(library, "SDL_RWFromConstMem", sdl.RWFromConstMem) && Resolve(library, "SDL_RWclose", sdl.RWclose)
        && Resolve(library, "SDL_LoadWAV_RW", sdl.LoadWAV_RW) && Resolve(library, "SDL_BuildAudioCVT", sdl.BuildAudioCVT)
        && Resolve(library, "SDL_ConvertAudio", sdl.ConvertAudio)
        && Resolve(library, "SDL_InitSubSystem", sdl.InitSubSystem)
        && Resolve(library, "SDL_QuitSubSystem", sdl.QuitSubSystem)
        && Resolve(library, "SDL_GetCurrentAudioDriver", sdl.GetCurrentAudioDriver)
        && Resolve(library, "SDL_OpenAudioDevice", sdl.OpenAudioDevice)
        && Resolve(library, "SDL_CloseAudioDevice", sdl.CloseAudioDevice)
        && Resolve(library, "SDL_PauseAudioDevice", sdl.PauseAudioDevice)
        && Resolve(library, "SDL_QueueAudio", sdl.QueueAudio)
        && Resolve(library, "SDL_ClearQueuedAudio", sdl.ClearQueuedAudio)
        && Resolve(library, "SDL_TLSCleanup", sdl.TLSCleanup);
    if (!resolved) {
        std::fprintf(stderr, "brelsamo: SDL lacks a function: %s\n", dlerror());
        return nullptr;
    }
    return &sdl;
}

}  // namespace

namespace {
std::atomic<const SdlLibrary*> loaded{nullptr};
}

const SdlLibrary* Sdl()
{
    static const SdlLibrary* const sdl = [] {
        const SdlLibrary* library = Load();
        loaded.store(library);
        return library;
    }();
    return sdl;
}

void ReleaseSdlThreadData()
{
    if (const SdlLibrary* sdl = loaded.load())
        sdl->TLSCleanup();
}

}  // namespace brelsamo
