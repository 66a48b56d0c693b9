// Renders the thirteen note recordings with FluidSynth (Acoustic Grand Piano from a General MIDI
// SoundFont) and writes them as 16-bit PCM WAV files into a folder:
//   make_recordings [--soundfont FILE] OUTPUT_FOLDER
// Each file starts at the note's onset, holds the note, lets it ring out and fades to silence;
// all files share one loudness, with headroom below full scale. The files are mono: the piano is
// sampled as a stereo pair whose two channels are partly in opposite phase (how much depends on
// the key), so a downmix would thin some notes out, and the stereo files' loudness would depend on
// how they are heard. One channel, one microphone, has neither problem. The SoundFont's samples are
// not all tuned alike (mi3 to fa#3 share one that sits 2.5 cents flat), so each key is rendered,
// its held pitch measured as the tests measure it, and its MIDI key tuning corrected until the
// note is in equal temperament (A4 = 440 Hz). The set is written under temporary names first and
// renamed only once every file is complete.
#include "exercise/note_catalogue.h"
#include "tools/audio_analysis.h"
#include "tools/wav_writer.h"

#include <fluidsynth.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <numbers>
#include <sstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace brelsamo;

namespace {

constexpr const char* ProgramName = "make_recordings";
constexpr const char* DefaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

constexpr int SampleRate = 44100;
constexpr int Channels = 1;
constexpr int MidiChannel = 0;
constexpr int AcousticGrandPiano = 0;            // General MIDI program 1
constexpr int Velocity = 100;

constexpr double HoldSeconds = 1.5;              // key down, from the note-on
constexpr double ReleaseRenderSeconds = 0.6;     // rendered after the note-off: more than the file keeps
constexpr double FileSeconds = 2.0;
constexpr double FadeSeconds = 0.05;             // raised-cosine fade down to exact zero at the end
constexpr double PreRollSeconds = 0.001;         // near-silence kept before the onset
constexpr double OnsetBelowPeakDb = 40.0;        // the onset is where the note first reaches peak - 40 dB
constexpr int RenderBlockFrames = 4096;

constexpr double LoudnessWindowSeconds = 0.5;    // loudness is the RMS of the first 500 ms
constexpr double PreferredRmsDbfs = -16.0;
constexpr double PeakLimitDbfs = -1.0;
constexpr double PeakMarginDb = 0.1;             // room for rounding to 16 bits

// Tuning. FluidSynth turns a voice's pitch into a playback rate from whole cents (the fraction is
// dropped), so a key can be moved only in steps of one cent and lands within half a step of where
// it should be. The correction is therefore the measured error rounded to whole cents; a key whose
// pitch follows its tuning cent for cent (scale tuning 100, as a piano's) needs one corrected render.
constexpr int TuningBank = 0;                    // a slot in FluidSynth's tuning table, not a MIDI bank
constexpr int TuningProgram = 0;
constexpr const char* TuningName = "equal temperament, corrected key";
constexpr int MidiKeyCount = 128;
constexpr double CentsPerKey = 100.0;
constexpr double FluidPitchStepCents = 1.0;
constexpr double MeasureSlackCents = 0.05;       // the pitch finder's spread on one render
constexpr double TuneToleranceCents = FluidPitchStepCents / 2.0 + MeasureSlackCents;
constexpr int MaxTuningPasses = 4;               // renders of one key before giving up


constexpr const char* TemporarySuffix = ".part";   // a file is written under its name plus this

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

constexpr std::size_t Frames(double seconds) { return static_cast<std::size_t>(seconds * SampleRate + 0.5); }

struct Recording {
    std::string fileName;
    std::vector<float> samples;
};

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};

std::string Cents(double cents)
{
    std::ostringstream text;
    text << std::showpos << std::fixed << std::setprecision(2) << cents << " cents";
    return text.str();
}

// Tunes every key to equal temperament except `key`, which is moved by correctionCents. The other
// keys stay exact, so that no earlier key's correction reaches this key's render (a SoundFont's
// scale tuning makes a voice's pitch depend on key 60's tuning too).
bool TuneKey(fluid_synth_t* synth, int key, double correctionCents, std::string& error)
{
    std::array<double, MidiKeyCount> pitches{};
    for (int k = 0; k < MidiKeyCount; ++k)
        pitches[static_cast<std::size_t>(k)] = k * CentsPerKey;
    pitches[static_cast<std::size_t>(key)] += correctionCents;
    if (fluid_synth_activate_key_tuning(synth, TuningBank, TuningProgram, TuningName, pitches.data(), 0) == FLUID_FAILED ||
        fluid_synth_activate_tuning(synth, MidiChannel, TuningBank, TuningProgram, 0) == FLUID_FAILED) {
        error = "cannot set the key tuning of MIDI key " + std::to_string(key);
        return false;
    }
    return true;
}

// Renders `frames` frames of whatever the synth plays and keeps the left channel.
void Render(fluid_synth_t* synth, std::size_t frames, std::vector<float>& samples)
{
    std::vector<float> left(RenderBlockFrames), right(RenderBlockFrames);
    while (frames > 0) {
        const int block = static_cast<int>(std::min<std::size_t>(frames, RenderBlockFrames));
        fluid_synth_write_float(synth, block, left.data(), 0, 1, right.data(), 0, 1);
        samples.insert(samples.end(), left.begin(), left.begin() + block);
        frames -= static_cast<std::size_t>(block);
    }
}

// Plays one key and cuts the render down to the file: from just before the onset, FileSeconds
// long, faded to zero at the end.
bool RenderNote(fluid_synth_t* synth, int key, Recording& recording, std::string& error)
{
    std::vector<float> raw;
    fluid_synth_noteon(synth, MidiChannel, key, Velocity);
    Render(synth, Frames(HoldSeconds), raw);
    fluid_synth_noteoff(synth, MidiChannel, key);
    Render(synth, Frames(ReleaseRenderSeconds), raw);
    fluid_synth_all_sounds_off(synth, MidiChannel);

    const auto onset = analysis::FindOnset(raw, analysis::PeakDbfs(raw) - OnsetBelowPeakDb);
    if (!onset) {
        error = "the SoundFont played nothing for MIDI key " + std::to_string(key);
        return false;
    }
    const std::size_t start = *onset - std::min(*onset, Frames(PreRollSeconds));
    const std::size_t frames = Frames(FileSeconds);
    if (start + frames > raw.size()) {
        error = "the onset of MIDI key " + std::to_string(key) + " comes too late in the render";
        return false;
    }
    recording.samples.assign(raw.begin() + static_cast<std::ptrdiff_t>(start),
                             raw.begin() + static_cast<std::ptrdiff_t>(start + frames));

    // Raised-cosine fade that reaches exactly 0 on the last sample.
    const std::size_t fade = Frames(FadeSeconds);
    for (std::size_t j = 0; j < fade; ++j) {
        const double gain = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(j + 1) / static_cast<double>(fade)));
        recording.samples[frames - fade + j] *= static_cast<float>(gain);
    }
    recording.samples.back() = 0.0f;
    return true;
}

// Renders the key, retuning it until its held pitch is within TuneToleranceCents of equal temperament.
// Fails when the key sounds as another note, or when no correction brings it in tune.
bool RenderNoteInTune(fluid_synth_t* synth, NoteIndex note, Recording& recording, std::string& error)
{
    const int key = MidiKey(note);
    const double expectedHz = FrequencyOfMidiKey(key);
    double correction = 0.0;
    double off = 0.0;
    for (int pass = 0; pass < MaxTuningPasses; ++pass) {
        if (!TuneKey(synth, key, correction, error) || !RenderNote(synth, key, recording, error))
            return false;
        const double hz = analysis::HeldPitch(recording.samples, SampleRate);
        if (analysis::NearestNote(hz) != note) {
            error = "MIDI key " + std::to_string(key) + " does not sound as its note (held pitch " +
                    std::to_string(hz) + " Hz, expected " + std::to_string(expectedHz) + " Hz)";
            return false;
        }
        off = analysis::CentsFrom(hz, expectedHz);
        if (std::abs(off) <= TuneToleranceCents)
            return true;
        if (pass + 1 < MaxTuningPasses)
            correction = std::round((correction - off) / FluidPitchStepCents) * FluidPitchStepCents;
    }
    error = "cannot tune MIDI key " + std::to_string(key) + ": still " + Cents(off) + " off after " +
            std::to_string(MaxTuningPasses) + " renders (last correction " + Cents(correction) + ")";
    return false;
}

double LoudnessDbfs(const Recording& recording)
{
    const std::span<const float> samples(recording.samples);
    return analysis::RmsDbfs(samples.first(std::min(samples.size(), Frames(LoudnessWindowSeconds))));
}

bool WriteFile(const fs::path& path, const std::string& bytes, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path.string() + ": " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

int Fail(const std::string& message)
{
    std::cerr << ProgramName << ": " << message << '\n';
    return ExitFailure;
}

int Usage()
{
    std::cerr << "usage: " << ProgramName << " [--soundfont FILE] OUTPUT_FOLDER\n"
              << "Renders the thirteen note recordings (default SoundFont " << DefaultSoundFont << ").\n";
    return ExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string soundFont = DefaultSoundFont;
    std::string outputArg;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--soundfont" && i + 1 < argc)
            soundFont = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && outputArg.empty())
            outputArg = arg;
        else
            return Usage();
    }
    if (outputArg.empty())
        return Usage();
    const fs::path output(outputArg);

    std::error_code ec;
    if (!fs::is_regular_file(soundFont, ec))
        return Fail("SoundFont not found: " + soundFont);

    // Check the folder before the long render, so that nothing is written when it cannot take the set.
    fs::create_directories(output, ec);
    if (ec || !fs::is_directory(output))
        return Fail("cannot use output folder " + output.string() + ": " +
                    (ec ? ec.message() : std::string("not a folder")));
    for (const NoteRow& row : NoteCatalogue) {
        const fs::path target = output / std::string(row.SoundFile);
        if (fs::exists(fs::symlink_status(target)) && !fs::is_regular_file(fs::symlink_status(target)))
            return Fail("cannot replace " + target.string() + ": not a regular file");
    }
    if (access(output.c_str(), W_OK | X_OK) != 0)
        return Fail("cannot write into output folder " + output.string() + ": " + std::strerror(errno));

    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings(new_fluid_settings());
    if (!settings)
        return Fail("cannot create FluidSynth settings");
    fluid_settings_setnum(settings.get(), "synth.sample-rate", SampleRate);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth(new_fluid_synth(settings.get()));
    if (!synth)
        return Fail("cannot create the FluidSynth synthesizer");
    if (fluid_synth_sfload(synth.get(), soundFont.c_str(), 1) == FLUID_FAILED)
        return Fail("cannot load SoundFont " + soundFont);
    if (fluid_synth_program_change(synth.get(), MidiChannel, AcousticGrandPiano) == FLUID_FAILED)
        return Fail("SoundFont " + soundFont + " has no Acoustic Grand Piano (program 0)");

    std::vector<Recording> recordings;
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        Recording recording{std::string(FindNote(note)->SoundFile), {}};
        std::string error;
        if (!RenderNoteInTune(synth.get(), note, recording, error))
            return Fail(error);
        recordings.push_back(std::move(recording));
    }

    // One loudness for all: as loud as preferred, unless some note's peak would then pass the limit.
    double targetRmsDbfs = PreferredRmsDbfs;
    for (const Recording& r : recordings) {
        const double headroom = (PeakLimitDbfs - PeakMarginDb) - analysis::PeakDbfs(r.samples);
        targetRmsDbfs = std::min(targetRmsDbfs, LoudnessDbfs(r) + headroom);
    }

    std::vector<fs::path> temporaries;
    const auto removeTemporaries = [&temporaries] {
        std::error_code ignored;
        for (const fs::path& t : temporaries)
            fs::remove(t, ignored);
    };
    for (const Recording& r : recordings) {
        const fs::path temporary = output / (r.fileName + TemporarySuffix);
        temporaries.push_back(temporary);
        const double gain = analysis::AmplitudeOfDbfs(targetRmsDbfs - LoudnessDbfs(r));
        std::string error;
        if (!WriteFile(temporary, analysis::EncodeWav(r.samples, {analysis::SampleEncoding::Signed16, SampleRate, Channels}, gain), error)) {
            removeTemporaries();
            return Fail(error);
        }
    }
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const fs::path target = output / recordings[i].fileName;
        fs::rename(temporaries[i], target, ec);
        if (ec) {
            removeTemporaries();
            return Fail("cannot rename " + temporaries[i].string() + " to " + target.string() + ": " + ec.message());
        }
    }
    std::cout << ProgramName << ": wrote " << recordings.size() << " recordings to " << output.string()
              << " at " << targetRmsDbfs << " dBFS RMS\n";
    return 0;
}
