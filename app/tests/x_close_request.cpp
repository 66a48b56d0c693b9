// Asks an X window to close the way a window manager does when its close box is clicked:
// a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. Fails if the window does not
// take part in that protocol (it would then have to be destroyed instead).
// Usage: x_close_request <window id>
#include <X11/Xlib.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: x_close_request <window id>\n");
        return 2;
    }
    Window window = 0;
    try {
        window = std::stoul(argv[1], nullptr, 0);
    } catch (const std::exception&) {
        std::fprintf(stderr, "x_close_request: '%s' is no window id\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x_close_request: cannot open the display\n");
        return 1;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    Atom* taken = nullptr;
    int count = 0;
    bool takesDelete = false;
    if (XGetWMProtocols(display, window, &taken, &count) != 0) {
        for (int i = 0; i < count; ++i)
            takesDelete = takesDelete || taken[i] == deleteWindow;
        XFree(taken);
    }
    if (!takesDelete) {
        std::fprintf(stderr, "x_close_request: the window does not take WM_DELETE_WINDOW\n");
        XCloseDisplay(display);
        return 1;
    }

    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = protocols;
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(deleteWindow);
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
