// The fixed table of the thirteen notes, E3 to E4 chromatic, with their captions
// (Windows-1252 text) and the bare names of their recordings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brelsamo {

// Names one note: 1 to 13 in ascending pitch; 0 while no note has been drawn.
using NoteIndex = std::int32_t;

constexpr NoteIndex NoNote = 0;
constexpr NoteIndex FirstNote = 1;
constexpr NoteIndex LastNote = 13;

// The draw's modulus: one a note.
constexpr std::int32_t NoteCount = LastNote - FirstNote + 1;

struct NoteRow {
    std::string_view LatinName;       // Windows-1252: the "é" of "ré" is the byte 0xE9
    std::string_view AngloSaxonName;
    std::string_view SoundFile;       // bare file name, no directory part
};

// Which caption column of a row to show.
enum class Notation { Latin, AngloSaxon };

// Rows in NoteIndex order: NoteCatalogue[0] is note 1.
extern const std::array<NoteRow, LastNote> NoteCatalogue;
static_assert(std::tuple_size_v<decltype(NoteCatalogue)> == NoteCount, "one catalogue row a note");

// The row of a note, or nullptr when the index names no row (0, negative, above 13).
const NoteRow* FindNote(NoteIndex note);

std::string_view Caption(const NoteRow& row, Notation notation);

// Decodes Windows-1252 text (as the catalogue holds it) into UTF-8 for display.
std::string DecodeForDisplay(std::string_view windows1252);

// MIDI key of each note: E3 = 52 up to E4 = 64, one semitone a note.
constexpr int MidiKeyOfFirstNote = 52;
constexpr int MidiKeyA4 = 69;
constexpr double FrequencyA4 = 440.0;

constexpr int MidiKey(NoteIndex note) { return MidiKeyOfFirstNote + (note - FirstNote); }

// Equal-tempered frequency of a MIDI key, A4 = 440 Hz.
double FrequencyOfMidiKey(int midiKey);

}  // namespace brelsamo
