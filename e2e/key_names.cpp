#include "e2e/key_names.h"

#include <QStringList>

#include <X11/Xlib.h>

#include <memory>

namespace brelsamo::e2e {

std::optional<QString> KeycodesOf(const QString& key, QString* error)
{
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        *error = "cannot open the X display";
        return std::nullopt;
    }
    QStringList keycodes;
    for (const QString& name : key.split(u'+')) {
        bool isKeycode = false;
        name.toInt(&isKeycode);
        if (isKeycode) {
            keycodes << name;
            continue;
        }
        // The first keycode whose keys type the name; a key's first level comes before the
        // levels that need modifiers.
        const KeySym symbol = XStringToKeysym(qPrintable(name));
        const KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(display.get(), symbol);
        if (keycode == 0) {
            *error = "no key types " + name;
            return std::nullopt;
        }
        keycodes << QString::number(keycode);
    }
    return keycodes.join(u'+');
}

bool SetKeyRepeat(const QString& keycodes, bool repeat, QString* error)
{
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        *error = "cannot open the X display";
        return false;
    }
    for (const QString& keycode : keycodes.split(u'+')) {
        XKeyboardControl control{};
        control.key = keycode.toInt();
        control.auto_repeat_mode = repeat ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(display.get(), KBKey | KBAutoRepeatMode, &control);
    }
    // The server has taken the change once a round trip has come back.
    XSync(display.get(), False);
    return true;
}

}  // namespace brelsamo::e2e
