/*
 * Finds a note's row, picks its caption, converts caption bytes for display and computes pitches.
 * Caption hands back the row's raw Windows-1252 view, so its result has to go through
 * DecodeForDisplay before it is shown as UTF-8.
 */
#include "exercise/note_catalogue.h"

#include <cmath>

namespace brelsamo {

const NoteRow* FindNote(NoteIndex note)
{
    // Checked before the subtraction below, since note 0 would turn into a huge unsigned index.
    if (note < FirstNote || note > LastNote)
        return nullptr;
    return &NoteCatalogue[static_cast<std::size_t>(note - FirstNote)];
}

std::string_view Caption(const NoteRow& row, Notation notation)
{
    return notation == Notation::Latin ? row.LatinName : row.AngloSaxonName;
}

namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the byte is unassigned.
constexpr char32_t HighControls[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

constexpr char32_t ReplacementCharacter = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Three bytes are enough, as the highest code point passed in is 0xFFFD. 0x20AC becomes E2
        // 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string DecodeForDisplay(std::string_view windows1252)
{
    std::string out;
    out.reserve(windows1252.size() + 4);
    for (char c : windows1252) {
        const auto byte = static_cast<unsigned char>(c);
        // Outside 0x80 to 0x9F the byte is its own code point: 0xE9 becomes C3 A9.
        char32_t cp = byte;
        if (byte >= 0x80 && byte <= 0x9F) {
            cp = HighControls[byte - 0x80];
            if (cp == 0)
                cp = ReplacementCharacter;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

double FrequencyOfMidiKey(int midiKey)
{
    // Dividing by 12.0 keeps the fraction: key 52 is 17 semitones below A4, about 164.8 Hz.
    return FrequencyA4 * std::pow(2.0, (midiKey - MidiKeyA4) / 12.0);
}

}  // namespace brelsamo
