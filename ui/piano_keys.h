// The computer keyboard as a piano octave: each note button, "Ecouter" and "Nouvelle note"
// answer one key, chosen by its place on the keyboard, not by the character it types, so
// that the same fingers give the same notes on QWERTY, AZERTY and QWERTZ alike.
//
// The places are XKB keycodes, which Qt hands over as a key event's native scan code on
// X11 and on Wayland alike (the Linux input code plus 8). Seen on a QWERTY keyboard:
//
//             E   R   T       U   I        fa#3 sol#3 la#3, do#4 ré#4
//       A   S   D   F   G   H   J   K      mi3 fa3 sol3 la3 si3 do4 ré4 mi4
//                     V       N            "Ecouter", "Nouvelle note"
//
// Over the two places where a piano has no black key (between mi3 and fa3, and between si3
// and do4) the keys W and Y do nothing.
#pragma once

#include "exercise/note_catalogue.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace brelsamo {

using Keycode = std::uint32_t;

// One key: its place, and the letter a QWERTY layout types there (said when the layout in
// use cannot be read).
struct PianoKey {
    Keycode keycode;
    char qwertyLetter;
};

// The key of each note, note 1 (mi3) first.
inline constexpr std::array NoteKeys{
    PianoKey{38, 'A'},   // mi3    home row, 1st key
    PianoKey{39, 'S'},   // fa3
    PianoKey{26, 'E'},   // fa#3   row above, between fa3 and sol3
    PianoKey{40, 'D'},   // sol3
    PianoKey{27, 'R'},   // sol#3
    PianoKey{41, 'F'},   // la3
    PianoKey{28, 'T'},   // la#3
    PianoKey{42, 'G'},   // si3
    PianoKey{43, 'H'},   // do4
    PianoKey{30, 'U'},   // do#4
    PianoKey{44, 'J'},   // ré4
    PianoKey{31, 'I'},   // ré#4
    PianoKey{45, 'K'},   // mi4    home row, 8th key
};
static_assert(NoteKeys.size() == NoteCatalogue.size(), "a key for every note of the catalogue");
// "Ecouter": the row below, under the left hand's index finger (the letter V on QWERTY,
// AZERTY and QWERTZ alike).
inline constexpr PianoKey ListenKey{55, 'V'};
// "Nouvelle note": the same row, under the right hand's index finger, one key away from
// "Ecouter" so that a slip does not throw the question away (N on all three layouts).
inline constexpr PianoKey NewNoteKey{57, 'N'};

// The note whose key sits at this place, if any.
std::optional<NoteIndex> NoteAtKey(Keycode keycode);

// Any of the fifteen keys above at this place; nullptr where there is none.
const PianoKey* KeyAt(Keycode keycode);

// The key of a note FirstNote..LastNote.
const PianoKey& KeyOfNote(NoteIndex note);

// The letter, in capitals, that the keyboard layout in use types at the key's place: read
// from the X server's current layout and group, so that it follows a layout switch. Where
// no X server is at hand (Wayland, the offscreen platform), the QWERTY letter.
QString LetterOfKey(const PianoKey& key);

}  // namespace brelsamo
