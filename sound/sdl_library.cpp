#include "sound/sdl_library.h"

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
    // SDL already in the process (linked into a benchmark) is used as it is.
    const bool linked = dlsym(RTLD_DEFAULT, "SDL_InitSubSystem") != nullptr;
    void* library = linked ? RTLD_DEFAULT : dlopen(SdlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!linked && library == nullptr) {
        std::fprintf(stderr, "brelsamo: cannot load SDL: %s\n", dlerror());
        return nullptr;
    }
    static SdlLibrary sdl{};
    bool resolved = true;
#define BRELSAMO_SDL_RESOLVE(name) resolved = resolved && Resolve(library, "SDL_" #name, sdl.name);
    BRELSAMO_SDL_FUNCTIONS(BRELSAMO_SDL_RESOLVE)
#undef BRELSAMO_SDL_RESOLVE
    if (!resolved) {
        std::fprintf(stderr, "brelsamo: SDL lacks a function: %s\n", dlerror());
        return nullptr;
    }
    return &sdl;
}

}  // namespace

const SdlLibrary* Sdl()
{
    static const SdlLibrary* const sdl = Load();
    return sdl;
}

}  // namespace brelsamo
