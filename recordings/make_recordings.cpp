// Renders the catalogue's notes with FluidSynth (Acoustic Grand Piano from a General MIDI
// SoundFont) and writes them as 16-bit PCM WAV files into a folder:
//   make_recordings [--soundfont FILE] OUTPUT_FOLDER
// Each file starts at the note's onset, holds the note, lets it ring out and fades to silence;
// all files share one loudness, with headroom below full scale. The files are mono: the piano is
// sampled as a stereo pair whose two channels are partly in opposite phase (how much depends on
// the key), so a downmix would thin some notes out, and the stereo files' loudness would depend on
// how they are heard. One channel, one microphone, has neither problem. The SoundFont's samples are
// not all tuned alike (mi3 to fa#3 share one that sits 2.5 cents flat), so each key is rendered,
// its held pitch measured as the tests measure it, and its MIDI key tuning corrected until the
// note is in equal temperament (A4 = 440 Hz). The SoundFont plays each few keys from one sample,
// transposed, and its piano's sound jumps where one sample hands over to the next (in this octave
// at fa#3 | sol3, la#3 | si3 and ré4 | ré#4): the partials' levels and decays, the brightness, the
// strike. So every note is played from one key, SourceKey, bent to the note's pitch with the pitch
// wheel: one sample, one zone's settings, for the whole octave. Its sound then changes from note to
// note only as a transposed sample does, gradually, and the two-stage decay of that sample stays as
// it was recorded. Bent down, the sample plays slower and its strike's noise lasts longer into the
// sustain, so past the strike the gaps between the partials are lowered a little (the same for
// every note; the strike, the partials and their phases untouched: analysis/partial_gaps.h).
// All are brought to one loudness (ITU-R BS.1770, libebur128).
// The set is written under temporary names first and renamed only once every file is complete.
#include "analysis/audio_analysis.h"
#include "analysis/note_measures.h"
#include "analysis/partial_gaps.h"
#include "analysis/wav_writer.h"
#include "exercise/note_catalogue.h"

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
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace brelsamo;

namespace {

constexpr const char* ProgramName = "make_recordings";
constexpr const char* DefaultSoundFont = BRELSAMO_SOUNDFONT;   // the one the build renders from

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
constexpr int RenderBlockFrames = 4096;

constexpr double PreferredLufs = -20.0;          // BS.1770 over the note, as the tests measure it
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

// The noise between the partials. The strike's broadband knock in do4's sample (150 Hz to 3 kHz,
// no steady hiss) dies away faster than its partials; bent down, the sample plays slower, so the
// knock lasts longer into the sustain and lies denser in frequency: up to 9 dB more between the
// partials than the earlier recordings, each note from its own key, had. Past the strike the gaps
// are lowered by one fixed gain for every note, so that the noise keeps its even course from note
// to note: the smallest that leaves each note at least 1.5 dB under the recordings' tests' bound.
constexpr double GapGainDb = -8.0;

constexpr const char* TemporarySuffix = ".part";   // a file is written under its name plus this

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// The key every note is played from: do4, in the zone of Fluid R3's piano that covers si3 to ré4,
// near the octave's middle, whose sample keeps the prompt sound's faster decay (the early decay
// over the late about 1.35, as a piano's). The octave lies from 8 semitones below to 4 above it.
constexpr int SourceKey = 60;
constexpr int PitchWheelCentre = 8192;           // MIDI pitch wheel at rest; 14 bits
constexpr int BendRangeSemitones = 12;           // the wheel's reach either way (its sensitivity)
static_assert(BendRangeSemitones >= SourceKey - MidiKey(FirstNote) && BendRangeSemitones >= MidiKey(LastNote) - SourceKey,
              "the wheel reaches every note of the catalogue");

constexpr std::size_t Frames(double seconds) { return static_cast<std::size_t>(seconds * SampleRate + 0.5); }

struct Recording {
    std::string fileName;
    int key = 0;
    std::vector<float> samples;   // from just before the onset; cut to the file's length at the end
};

static_assert(analysis::LateDecayToSeconds < HoldSeconds, "the late decay is measured while the key is held");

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

// Makes SourceKey sound as `key` moved by correctionCents: the pitch wheel bends it by whole
// semitones (to within a fraction of a cent: the wheel has 683 steps a semitone), and its key
// tuning takes the correction. Every other key stays in equal temperament, so that no earlier
// correction reaches this render (a SoundFont's scale tuning makes a voice's pitch depend on its
// root key's tuning too).
bool TuneKey(fluid_synth_t* synth, int key, double correctionCents, std::string& error)
{
    std::array<double, MidiKeyCount> pitches{};
    for (int k = 0; k < MidiKeyCount; ++k)
        pitches[static_cast<std::size_t>(k)] = k * CentsPerKey;
    pitches[static_cast<std::size_t>(SourceKey)] += correctionCents;
    const int bend = PitchWheelCentre + static_cast<int>(std::lround((key - SourceKey) * PitchWheelCentre / static_cast<double>(BendRangeSemitones)));
    if (fluid_synth_pitch_wheel_sens(synth, MidiChannel, BendRangeSemitones) == FLUID_FAILED ||
        fluid_synth_pitch_bend(synth, MidiChannel, std::clamp(bend, 0, 2 * PitchWheelCentre - 1)) == FLUID_FAILED) {
        error = "cannot bend MIDI key " + std::to_string(SourceKey) + " to " + std::to_string(key);
        return false;
    }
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

// Plays one key and keeps the render from just before the onset, at least FileSeconds long.
bool RenderNote(fluid_synth_t* synth, int key, Recording& recording, std::string& error)
{
    std::vector<float> raw;
    fluid_synth_noteon(synth, MidiChannel, SourceKey, Velocity);
    Render(synth, Frames(HoldSeconds), raw);
    fluid_synth_noteoff(synth, MidiChannel, SourceKey);
    Render(synth, Frames(ReleaseRenderSeconds), raw);
    fluid_synth_all_sounds_off(synth, MidiChannel);

    const auto onset = analysis::NoteOnset(raw);
    if (!onset) {
        error = "the SoundFont played nothing for MIDI key " + std::to_string(key);
        return false;
    }
    const std::size_t start = *onset - std::min(*onset, Frames(PreRollSeconds));
    if (start + Frames(FileSeconds) > raw.size()) {
        error = "the onset of MIDI key " + std::to_string(key) + " comes too late in the render";
        return false;
    }
    recording.samples.assign(raw.begin() + static_cast<std::ptrdiff_t>(start), raw.end());
    return true;
}

// Cuts the note to the file's length with a raised-cosine fade that reaches exactly 0 on the last sample.
void CutAndFade(Recording& recording)
{
    const std::size_t frames = Frames(FileSeconds);
    recording.samples.resize(frames);
    const std::size_t fade = Frames(FadeSeconds);
    for (std::size_t j = 0; j < fade; ++j) {
        const double gain = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(j + 1) / static_cast<double>(fade)));
        recording.samples[frames - fade + j] *= static_cast<float>(gain);
    }
    recording.samples.back() = 0.0f;
}

// Lowers the noise between the note's partials past its strike, partials found in its sustain.
void LowerNoiseBetweenPartials(Recording& recording)
{
    const std::size_t onset = analysis::NoteOnset(recording.samples).value_or(0);
    const auto sustain = std::span<const float>(recording.samples)
                             .subspan(onset + Frames(analysis::PartialsFromSeconds),
                                      Frames(analysis::PartialsToSeconds - analysis::PartialsFromSeconds));
    const std::vector<double> partials = analysis::PartialFrequencies(analysis::WindowedSpectrum(sustain, SampleRate),
                                                                      FrequencyOfMidiKey(recording.key), analysis::GapsTaperToHz);
    analysis::LowerBetweenPartials(recording.samples, SampleRate, partials, GapGainDb, onset);
}

// Renders the key, retuning it until its held pitch is within TuneToleranceCents of equal temperament.
// Fails when the key sounds as another note, or when no correction brings it in tune.
bool RenderNoteInTune(fluid_synth_t* synth, NoteIndex note, Recording& recording, std::string& error)
{
    const int key = recording.key = MidiKey(note);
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

double LoudnessLufs(const Recording& recording) { return analysis::NoteLoudnessLufs(recording.samples, SampleRate); }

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
              << "Renders a recording of every note in the catalogue (default SoundFont " << DefaultSoundFont << ").\n";
    return ExitUsage;
}

struct Arguments {
    std::string soundFont = DefaultSoundFont;
    fs::path output;
};

// The command line; nullopt where it is not a valid one.
std::optional<Arguments> ParseArguments(int argc, char** argv)
{
    Arguments arguments;
    std::string outputArg;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--soundfont" && i + 1 < argc)
            arguments.soundFont = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && outputArg.empty())
            outputArg = arg;
        else
            return std::nullopt;
    }
    if (outputArg.empty())
        return std::nullopt;
    arguments.output = outputArg;
    return arguments;
}

// Checks the SoundFont and the folder before the long render, so that nothing is written when
// the folder cannot take the set.
bool CheckInputAndOutput(const Arguments& arguments, std::string& error)
{
    std::error_code ec;
    if (!fs::is_regular_file(arguments.soundFont, ec)) {
        error = "SoundFont not found: " + arguments.soundFont;
        return false;
    }
    const fs::path& output = arguments.output;
    fs::create_directories(output, ec);
    if (ec || !fs::is_directory(output)) {
        error = "cannot use output folder " + output.string() + ": " + (ec ? ec.message() : std::string("not a folder"));
        return false;
    }
    for (const NoteRow& row : NoteCatalogue) {
        const fs::path target = output / std::string(row.SoundFile);
        if (fs::exists(fs::symlink_status(target)) && !fs::is_regular_file(fs::symlink_status(target))) {
            error = "cannot replace " + target.string() + ": not a regular file";
            return false;
        }
    }
    if (access(output.c_str(), W_OK | X_OK) != 0) {
        error = "cannot write into output folder " + output.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

struct Synth {
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings;
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth;
};

// A dry synthesizer at the files' rate, playing the SoundFont's Acoustic Grand Piano.
bool OpenSynth(const std::string& soundFont, Synth& out, std::string& error)
{
    out.settings.reset(new_fluid_settings());
    if (!out.settings) {
        error = "cannot create FluidSynth settings";
        return false;
    }
    fluid_settings_setnum(out.settings.get(), "synth.sample-rate", SampleRate);
    fluid_settings_setint(out.settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(out.settings.get(), "synth.chorus.active", 0);
    out.synth.reset(new_fluid_synth(out.settings.get()));
    if (!out.synth) {
        error = "cannot create the FluidSynth synthesizer";
        return false;
    }
    if (fluid_synth_sfload(out.synth.get(), soundFont.c_str(), 1) == FLUID_FAILED) {
        error = "cannot load SoundFont " + soundFont;
        return false;
    }
    if (fluid_synth_program_change(out.synth.get(), MidiChannel, AcousticGrandPiano) == FLUID_FAILED) {
        error = "SoundFont " + soundFont + " has no Acoustic Grand Piano (program 0)";
        return false;
    }
    return true;
}

// Renders every note in tune and cuts it to the file's length.
bool RenderEvenNotes(fluid_synth_t* synth, std::vector<Recording>& recordings, std::string& error)
{
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        Recording recording{std::string(FindNote(note)->SoundFile), 0, {}};
        if (!RenderNoteInTune(synth, note, recording, error))
            return false;
        LowerNoiseBetweenPartials(recording);
        CutAndFade(recording);
        recordings.push_back(std::move(recording));
    }
    return true;
}

// One loudness for all: as loud as preferred, unless some note's peak would then pass the limit.
double CommonLoudnessLufs(const std::vector<Recording>& recordings)
{
    double targetLufs = PreferredLufs;
    for (const Recording& r : recordings) {
        const double headroom = (PeakLimitDbfs - PeakMarginDb) - analysis::PeakDbfs(r.samples);
        targetLufs = std::min(targetLufs, LoudnessLufs(r) + headroom);
    }
    return targetLufs;
}

// Writes every file at the common loudness under its temporary name, then renames them all;
// on failure, removes the temporary files.
bool WriteSet(const fs::path& output, const std::vector<Recording>& recordings, double targetLufs, std::string& error)
{
    std::vector<fs::path> temporaries;
    const auto removeTemporaries = [&temporaries] {
        std::error_code ignored;
        for (const fs::path& t : temporaries)
            fs::remove(t, ignored);
    };
    for (const Recording& r : recordings) {
        const fs::path temporary = output / (r.fileName + TemporarySuffix);
        temporaries.push_back(temporary);
        const double gain = analysis::AmplitudeOfDbfs(targetLufs - LoudnessLufs(r));
        if (!WriteFile(temporary, analysis::EncodeWav(r.samples, {analysis::SampleEncoding::Signed16, SampleRate, Channels}, gain), error)) {
            removeTemporaries();
            return false;
        }
    }
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const fs::path target = output / recordings[i].fileName;
        std::error_code ec;
        fs::rename(temporaries[i], target, ec);
        if (ec) {
            removeTemporaries();
            error = "cannot rename " + temporaries[i].string() + " to " + target.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Arguments> arguments = ParseArguments(argc, argv);
    if (!arguments)
        return Usage();
    std::string error;
    if (!CheckInputAndOutput(*arguments, error))
        return Fail(error);
    Synth synth;
    if (!OpenSynth(arguments->soundFont, synth, error))
        return Fail(error);
    std::vector<Recording> recordings;
    if (!RenderEvenNotes(synth.synth.get(), recordings, error))
        return Fail(error);
    const double targetLufs = CommonLoudnessLufs(recordings);
    if (!WriteSet(arguments->output, recordings, targetLufs, error))
        return Fail(error);
    std::cout << ProgramName << ": wrote " << recordings.size() << " recordings to " << arguments->output.string()
              << " at " << targetLufs << " LUFS\n";
    return 0;
}
