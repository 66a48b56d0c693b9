// Fuzz target: the bytes found at a recording's name, turned into audio the mixer can play
// or refused. Built with libFuzzer by run_fuzzer.sh, and with a replay main into the
// corpus_replay_tests of the ordinary build.
#include "sound/recording_decoder.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// SDL's silent driver: the mixer is opened in the player's own output format, so every
// conversion the player would need is made, and nothing is heard or written.
constexpr const char* SilentAudioDriver = "dummy";

// Where the bytes of a decoded chunk are summed, so that reading them is not optimised away.
volatile unsigned ChunkByteSum = 0;

void CloseMixer()
{
    Mix_CloseAudio();
    SDL_Quit();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_getenv("SDL_AUDIODRIVER") == nullptr)
        SDL_setenv("SDL_AUDIODRIVER", SilentAudioDriver, 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0
        || Mix_OpenAudioDevice(brelsamo::OutputRate, brelsamo::OutputFormat, brelsamo::OutputChannels,
                               brelsamo::OutputBufferFrames, nullptr, 0) != 0) {
        std::fprintf(stderr, "Cannot open the mixer: %s\n", SDL_GetError());
        std::abort();
    }
    std::atexit(CloseMixer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > INT_MAX)
        return 0;
    brelsamo::RWopsPtr source(SDL_RWFromConstMem(data, static_cast<int>(size)));
    if (source == nullptr)
        return 0;
    const brelsamo::ChunkPtr chunk = brelsamo::DecodeRecording(source.get());
    if (chunk == nullptr)
        return 0;
    // A decoded chunk is whole frames of the output format, at least one.
    if (chunk->alen == 0 || chunk->alen % brelsamo::OutputFrameBytes != 0) {
        std::fprintf(stderr, "Decoded %u bytes, not whole output frames\n", static_cast<unsigned>(chunk->alen));
        std::abort();
    }
    // The mixer reads every byte of a chunk it plays: each must lie inside the buffer.
    unsigned sum = 0;
    for (Uint32 i = 0; i < chunk->alen; ++i)
        sum += chunk->abuf[i];
    ChunkByteSum = sum;
    return 0;
}
