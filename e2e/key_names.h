// Keys pressed on the test session's X display as a user presses them. xdotool presses a key
// name on whichever key and level of the keymap it finds it at, with the modifiers that level
// needs: under Debian testing's X server it sends F10 as Alt+F10, which the program rightly
// takes for another key. So each named key is pressed by the keycode of the key that types it.
#pragma once

#include <QString>

#include <optional>

namespace brelsamo::e2e {

// A key or chord in xdotool's names ("F10", "Insert+KP_Begin") as xdotool keycodes
// ("76", "118+84"); keycodes pass as they are. nullopt with *error set where no key types a name.
std::optional<QString> KeycodesOf(const QString& key, QString* error);

// Turns the X server's autorepeat on or off for each key of a chord of keycodes ("118+84").
bool SetKeyRepeat(const QString& keycodes, bool repeat, QString* error);

}  // namespace brelsamo::e2e
