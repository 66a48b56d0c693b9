// The fixed table of the notes, E3 to E4 chromatic, with their captions (Windows-1252 text)
// and the bare names of their recordings. The table is the one place that says how many
// notes there are: every other per-note table is sized by it or checked against it when it
// compiles, and the build lists the recordings from it (RecordingNames.cmake).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brelsamo {

// Names one note: 1 up to LastNote in ascending pitch; 0 while no note has been drawn.
using NoteIndex = std::int32_t;

constexpr NoteIndex NoNote = 0;
constexpr NoteIndex FirstNote = 1;

struct NoteRow {
    std::string_view LatinName;       // Windows-1252: the "é" of "ré" is the byte 0xE9
    std::string_view AngloSaxonName;
    std::string_view SoundFile;       // bare file name, no directory part
};

// Which caption column of a row to show.
enum class Notation { Latin, AngloSaxon };

// Rows in NoteIndex order, one a semitone: NoteCatalogue[0] is note 1.
inline constexpr std::array NoteCatalogue{
    NoteRow{"mi3", "E3", "1_MI3.wav"},
    NoteRow{"fa3", "F3", "2_FA3.wav"},
    NoteRow{"fa#3", "F#3", "3_FA#3.wav"},
    NoteRow{"sol3", "G3", "4_SOL3.wav"},
    NoteRow{"sol#3", "G#3", "5_SOL#3.wav"},
    NoteRow{"la3", "A3", "6_LA3.wav"},
    NoteRow{"la#3", "A#3", "7_LA#3.wav"},
    NoteRow{"si3", "B3", "8_SI3.wav"},
    NoteRow{"do4", "C4", "9_DO4.wav"},
    NoteRow{"do#4", "C#4", "10_DO#4.wav"},
    NoteRow{"r\xE9" "4", "D4", "11_RE4.wav"},
    NoteRow{"r\xE9" "#4", "D#4", "12_RE#4.wav"},
    NoteRow{"mi4", "E4", "13_MI4.wav"},
};

// The draw's modulus: one a note.
constexpr std::int32_t NoteCount = static_cast<std::int32_t>(NoteCatalogue.size());
constexpr NoteIndex LastNote = FirstNote + NoteCount - 1;

// Each recording is a WAV file of its own, opened from the program's folder and installed
// beside the others: a bare ".wav" name that no other row shares.
consteval bool EveryRecordingIsABareWavFileOfItsOwn()
{
    constexpr std::string_view Extension = ".wav";
    for (std::size_t i = 0; i < NoteCatalogue.size(); ++i) {
        const std::string_view file = NoteCatalogue[i].SoundFile;
        if (file.size() <= Extension.size() || !file.ends_with(Extension) || file.find('/') != std::string_view::npos)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (NoteCatalogue[j].SoundFile == file)
                return false;
    }
    return true;
}
static_assert(EveryRecordingIsABareWavFileOfItsOwn(), "each row names a recording of its own: a bare .wav file name");

// The row of a note, or nullptr when the index names no row (0, negative, above LastNote).
const NoteRow* FindNote(NoteIndex note);

std::string_view Caption(const NoteRow& row, Notation notation);

// Decodes Windows-1252 text (as the catalogue holds it) into UTF-8 for display.
std::string DecodeForDisplay(std::string_view windows1252);

// MIDI key of each note: E3 = 52 and up, one semitone a note.
constexpr int MidiKeyOfFirstNote = 52;
constexpr int MidiKeyA4 = 69;
constexpr double FrequencyA4 = 440.0;

constexpr int MidiKey(NoteIndex note) { return MidiKeyOfFirstNote + (note - FirstNote); }

// Equal-tempered frequency of a MIDI key, A4 = 440 Hz.
double FrequencyOfMidiKey(int midiKey);

}  // namespace brelsamo
