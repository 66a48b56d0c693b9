// Start-up: the time from starting a program until its window is mapped and painted on
// the X server, and the program's peak resident size once it has settled:
//   brelsamo_bench_startup --label NAME [--runs N] -- COMMAND [ARGS...]
// Prints "startup.NAME <milliseconds>", "startmem.NAME <MiB>" and "startcpu.NAME
// <milliseconds>" (processor time of all the program's threads until it was painted; it
// varies less than the elapsed time on a busy machine) a run.
//
// How it is timed: before the program is started, the watcher asks the X server (DAMAGE
// extension) to report every rectangle drawn anywhere on the screen, and to tell it of
// every window mapped on the root. The clock starts right before posix_spawn. The first
// top-level window to be mapped (menus and tooltips, which bypass the window manager, do
// not count) is the program's window, whatever its size; it is "painted" once the
// rectangles drawn into it since it was mapped cover every one of its pixels (Qt windows have no background the server would fill, so only the program's own
// drawing counts). The clock stops when the event completing the cover arrives.
// As a check, the window's picture at that moment is compared with its picture once the
// program has settled; a difference is reported on stderr.
#include "bench/bench_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace brelsamo::bench;

constexpr double MillisecondsPerSecond = 1000.0;
constexpr double NanosecondsPerMillisecond = 1e6;
constexpr int DefaultRuns = 10;
constexpr double PaintTimeoutSeconds = 30.0;
constexpr auto SettleTime = std::chrono::milliseconds(1000);     // audio opened, fonts loaded
constexpr auto PauseBetweenRuns = std::chrono::milliseconds(300);
constexpr int PollSliceMs = 50;

struct Options {
    std::string label;
    int runs = DefaultRuns;
    std::vector<char*> command;   // null-terminated
};

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string option = argv[i];
        const char* value = argv[++i];
        if (option == "--label")
            options.label = value;
        else if (option == "--runs")
            options.runs = std::atoi(value);
        else
            return std::nullopt;
    }
    for (++i; i < argc; ++i)
        options.command.push_back(argv[i]);
    if (options.label.empty() || options.runs < 1 || options.command.empty())
        return std::nullopt;
    options.command.push_back(nullptr);
    return options;
}

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }   // a macro in Xutil.h
};
// Processor time, in ms, that all threads of a process have used so far.
double ProcessorMs(pid_t pid)
{
    double nanoseconds = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0;
        if (schedstat >> onCpu)
            nanoseconds += onCpu;
    }
    return nanoseconds / NanosecondsPerMillisecond;
}

using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

ImagePtr Grab(Display* display, Window window, int width, int height)
{
    return ImagePtr(XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap));
}

int DifferentPixels(XImage* a, XImage* b, int width, int height)
{
    if (!a || !b)
        return width * height;
    int differ = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            differ += XGetPixel(a, x, y) != XGetPixel(b, x, y);
    return differ;
}

// Pixels of the watched window drawn so far.
class Cover {
public:
    void Reset(int x, int y, int width, int height)
    {
        x_ = x, y_ = y, width_ = width, height_ = height;
        drawn_.assign(static_cast<size_t>(width) * height, false);
        remaining_ = static_cast<long>(width) * height;
    }
    // Marks a rectangle in root coordinates; true once every pixel is drawn.
    bool Add(int x, int y, int width, int height)
    {
        const int left = std::max(x, x_) - x_, right = std::min(x + width, x_ + width_) - x_;
        const int top = std::max(y, y_) - y_, bottom = std::min(y + height, y_ + height_) - y_;
        for (int row = top; row < bottom; ++row)
            for (int column = left; column < right; ++column) {
                auto pixel = drawn_.begin() + static_cast<long>(row) * width_ + column;
                if (!*pixel) {
                    *pixel = true;
                    --remaining_;
                }
            }
        return remaining_ == 0;
    }

private:
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    std::vector<bool> drawn_;
    long remaining_ = 0;
};

struct Painted {
    double seconds = 0;   // from the start of the program
    double processorMs = 0;
    Window window = 0;
    int width = 0, height = 0;
    ImagePtr picture;
};

std::optional<Painted> WatchUntilPainted(Display* display, int damageEvent, double start, pid_t pid)
{
    const int fd = ConnectionNumber(display);
    Window target = 0;
    int width = 0, height = 0;
    Cover cover;
    while (NowSeconds() - start < PaintTimeoutSeconds) {
        if (!XPending(display)) {
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, PollSliceMs);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !target && !event.xmap.override_redirect) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, event.xmap.window, &attributes)) {
                target = event.xmap.window;
                width = attributes.width, height = attributes.height;
                cover.Reset(attributes.x, attributes.y, width, height);
            }
        } else if (event.type == damageEvent + XDamageNotify && target) {
            const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (cover.Add(damage.area.x, damage.area.y, damage.area.width, damage.area.height)) {
                Painted painted;
                painted.seconds = NowSeconds() - start;
                painted.processorMs = ProcessorMs(pid);
                painted.window = target;
                painted.width = width, painted.height = height;
                painted.picture = Grab(display, target, width, height);
                return painted;
            }
        }
    }
    return std::nullopt;
}

bool RunOnce(Display* display, int damageEvent, const Options& options)
{
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    const Damage damage = XDamageCreate(display, root, XDamageReportRawRectangles);
    XSync(display, False);

    const double start = NowSeconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, options.command[0], nullptr, nullptr, options.command.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", options.command[0]);
        return false;
    }
    const std::optional<Painted> painted = WatchUntilPainted(display, damageEvent, start, pid);
    XDamageDestroy(display, damage);
    XSelectInput(display, root, NoEventMask);
    XSync(display, False);

    bool ok = false;
    if (painted) {
        std::this_thread::sleep_for(SettleTime);
        const ImagePtr settled = Grab(display, painted->window, painted->width, painted->height);
        if (const int differ = DifferentPixels(painted->picture.get(), settled.get(), painted->width, painted->height))
            std::fprintf(stderr, "%s: %d pixels changed after the first full paint\n", options.label.c_str(), differ);
        std::fprintf(stderr, "%s: window of %dx%d painted\n", options.label.c_str(), painted->width, painted->height);
        EmitResult("startup." + options.label, painted->seconds * MillisecondsPerSecond);
        EmitResult("startmem." + options.label, PeakResidentMib(pid));
        EmitResult("startcpu." + options.label, painted->processorMs);
        ok = true;
    } else {
        std::fprintf(stderr, "%s: no window was painted\n", options.label.c_str());
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Drop what the server reported while the program closed.
    XSync(display, True);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: brelsamo_bench_startup --label NAME [--runs N] -- COMMAND [ARGS...]\n");
        return EXIT_FAILURE;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the X display\n");
        return EXIT_FAILURE;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        return EXIT_FAILURE;
    }
    int major = 0, minor = 0;
    XDamageQueryVersion(display, &major, &minor);
    for (int run = 0; run < options->runs; ++run) {
        if (!RunOnce(display, damageEvent, *options))
            return EXIT_FAILURE;
        std::this_thread::sleep_for(PauseBetweenRuns);
    }
    XCloseDisplay(display);
    return EXIT_SUCCESS;
}
