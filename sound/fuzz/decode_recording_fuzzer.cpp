// Fuzz target: the bytes found at a recording's name, turned into a sound in the output
// format or refused. Built with libFuzzer by run_fuzzer.sh, and with a replay main into the
// corpus_replay_tests of the ordinary build.
#include "sound/recording_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

// Where the decoded samples are summed, so that reading them is not optimised away.
volatile unsigned SampleSum = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<brelsamo::Samples> sound = brelsamo::DecodeRecording(std::span(data, size));
    if (!sound)
        return 0;
    // A decoded sound is whole frames of the output format, at least one, and no more
    // than the bound on a decoded sound.
    if (sound->empty() || sound->size() % brelsamo::OutputChannels != 0
        || sound->size() * sizeof(brelsamo::OutputSample) > brelsamo::MaxRecordingBytes) {
        std::fprintf(stderr, "Decoded %zu samples, not whole output frames within the bound\n", sound->size());
        std::abort();
    }
    unsigned sum = 0;
    for (const brelsamo::OutputSample sample : *sound)
        sum += static_cast<unsigned>(sample);
    SampleSum = sum;
    return 0;
}
