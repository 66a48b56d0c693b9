#include "ui/piano_keys.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>

namespace brelsamo {

namespace {

// The keysym at the key's place in the layout in use: its current group, first level
// (no Shift). The keyboard description is read anew, as Xlib's own copy is not kept up to
// date while Qt reads the events through XCB; NoSymbol where nothing can be read.
KeySym CurrentKeysym(Keycode keycode)
{
    const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr)
        return NoSymbol;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return NoSymbol;
    XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (keyboard == nullptr)
        return NoSymbol;
    KeySym keysym = NoSymbol;
    if (keycode >= keyboard->min_key_code && keycode <= keyboard->max_key_code) {
        const int groups = XkbKeyNumGroups(keyboard, keycode);
        // A key with fewer groups than the layout falls back to its first, as XKB does by default.
        if (groups > 0)
            keysym = XkbKeySymEntry(keyboard, keycode, 0, state.group < groups ? state.group : 0);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return keysym;
}

}  // namespace

std::optional<NoteIndex> NoteAtKey(Keycode keycode)
{
    const auto found = std::find_if(NoteKeys.begin(), NoteKeys.end(),
                                    [keycode](const PianoKey& key) { return key.keycode == keycode; });
    if (found == NoteKeys.end())
        return std::nullopt;
    return static_cast<NoteIndex>(found - NoteKeys.begin()) + FirstNote;
}

const PianoKey* KeyAt(Keycode keycode)
{
    if (const auto note = NoteAtKey(keycode))
        return &KeyOfNote(*note);
    for (const PianoKey* command : {&ListenKey, &NewNoteKey})
        if (command->keycode == keycode)
            return command;
    return nullptr;
}

const PianoKey& KeyOfNote(NoteIndex note) { return NoteKeys.at(static_cast<std::size_t>(note - FirstNote)); }

QString LetterOfKey(const PianoKey& key)
{
    const KeySym keysym = CurrentKeysym(key.keycode);
    const char32_t typed = keysym == NoSymbol ? 0 : xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
    // A key that types nothing printable (a dead key, a function) is named by its QWERTY letter.
    if (typed <= U' ')
        return QString(QChar::fromLatin1(key.qwertyLetter));
    return QString::fromUcs4(&typed, 1).toUpper();
}

}  // namespace brelsamo
