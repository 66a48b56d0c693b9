// The answer keys as a user is told them, by the letter a QWERTY layout types at each, and
// the places of a PC keyboard's letter keys as XKB keycodes (the Linux input code plus 8,
// what X11 and Wayland both report): what the tests press, worked out apart from the
// program's own table.
#pragma once

#include "exercise/note_catalogue.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brelsamo::testing {

// The keycode of the letter key that QWERTY labels `letter` (a capital); 0 for none.
constexpr std::uint32_t KeycodeOfQwertyLetter(char letter)
{
    // The three letter rows, top to bottom, and the keycode of each row's first key.
    constexpr std::string_view rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    constexpr std::uint32_t firstKeycodes[] = {24, 38, 52};
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        if (const std::size_t at = rows[row].find(letter); at != std::string_view::npos)
            return firstKeycodes[row] + static_cast<std::uint32_t>(at);
    }
    return 0;
}

// Each note's key, note 1 (mi3) first: the white keys A to K on the home row, the black keys
// E R T and U I on the row above.
inline constexpr std::string_view NoteQwertyLetters = "ASEDRFTGHUJIK";
static_assert(NoteQwertyLetters.size() == NoteCatalogue.size(), "a key for every note");
inline constexpr char ListenQwertyLetter = 'V';     // "Ecouter"
inline constexpr char NewNoteQwertyLetter = 'N';    // "Nouvelle note"

constexpr char QwertyLetterOfNote(NoteIndex note) { return NoteQwertyLetters[static_cast<std::size_t>(note - FirstNote)]; }

}  // namespace brelsamo::testing
