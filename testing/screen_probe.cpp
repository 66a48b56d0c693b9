#include "testing/screen_probe.h"

#include "testing/processes.h"
#include "ui/window_colours.h"

#include <QElapsedTimer>
#include <QColor>
#include <QGuiApplication>
#include <QMap>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brelsamo::testing {

namespace {

constexpr int ToolTimeoutMs = 10000;
constexpr int PollMs = 20;
constexpr int SettleMs = 100;          // a drawn window or menu must hold still this long
constexpr int TextContrast = 80;        // grey-level difference between text and background
constexpr QRgb OpaqueAlpha = 0xff000000u;  // colours are compared without their alpha
// A compositor's shadow on a black desktop stays darker than this in every channel; a
// window's own pixels, its darkest border included, are brighter.
constexpr int ShadowOnBlack = 8;

}  // namespace

bool IsUniform(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

double ShareOf(const QImage& image, QRect rect, QRgb colour)
{
    int matches = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            matches += image.pixel(x, y) == colour;
    return double(matches) / (rect.width() * rect.height());
}

bool Contrasts(QRgb pixel, int backgroundGrey) { return std::abs(qGray(pixel) - backgroundGrey) > TextContrast; }

QString PaintedText::Describe() const
{
    return QStringLiteral("%1 on %2: %3 : 1")
        .arg(QColor(ink).name(), QColor(background).name())
        .arg(contrast, 0, 'f', 2);
}

namespace {

// How many of the rectangle's pixels have each colour, opaque.
QMap<QRgb, int> ColourCounts(const QImage& image, QRect rect)
{
    rect &= image.rect();
    QMap<QRgb, int> count;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++count[image.pixel(x, y) | OpaqueAlpha];
    return count;
}

QRgb MostCommonIn(const QMap<QRgb, int>& count)
{
    QRgb most = 0;
    int times = 0;
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        if (it.value() > times) {
            times = it.value();
            most = it.key();
        }
    }
    return most;
}

}  // namespace

QRgb MostCommonColour(const QImage& image, QRect rect) { return MostCommonIn(ColourCounts(image, rect)); }

std::optional<PaintedText> MeasureText(const QImage& image, QRect area)
{
    const QMap<QRgb, int> count = ColourCounts(image, area);
    if (count.size() < 2)
        return std::nullopt;
    PaintedText text;
    text.background = MostCommonIn(count);
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        const double contrast = ContrastRatio(QColor(it.key()), QColor(text.background));
        if (contrast > text.contrast) {
            text.contrast = contrast;
            text.ink = it.key();
        }
    }
    return text;
}

// Runs of true in `marks` merged across gaps of up to maxGap; [first, last] index pairs.
QList<QPair<int, int>> Clusters(const std::vector<bool>& marks, int maxGap)
{
    QList<QPair<int, int>> clusters;
    for (int i = 0; i < int(marks.size()); ++i) {
        if (!marks[i])
            continue;
        if (!clusters.isEmpty() && i - clusters.last().second <= maxGap + 1)
            clusters.last().second = i;
        else
            clusters.append({i, i});
    }
    return clusters;
}

namespace {

// A desktop whose window on the X server shows it at another size or place than the
// monitor's names a tool that reads the monitor's pixels: the whole monitor, or nullopt
// where there is no such tool.
std::optional<QImage> MonitorScreenshot()
{
    const QString tool = qEnvironmentVariable("BRELSAMO_DESKTOP_SCREENSHOT");
    if (tool.isEmpty())
        return std::nullopt;
    QTemporaryDir folder;
    const QString file = folder.filePath("screen.png");
    QString error;
    QImage screen;
    if (!RunTool(tool, {file}, ToolTimeoutMs, &error) || !screen.load(file))
        qWarning("cannot read the screen with %s: %s", qPrintable(tool), qPrintable(error));
    return screen;
}

}  // namespace

QImage GrabScreen(QRect screenRect)
{
    if (const auto monitor = MonitorScreenshot())
        return monitor->copy(screenRect).convertToFormat(QImage::Format_RGB32);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, screenRect.x(), screenRect.y(), screenRect.width(), screenRect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QSize ScreenSize()
{
    if (const auto monitor = MonitorScreenshot())
        return monitor->size();
    return QGuiApplication::primaryScreen()->size();
}

// Grabs until the area has shown the same image, of more than one colour, for SettleMs.
std::optional<Settled> GrabScreenSettled(QRect screenRect, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    Settled shown;
    while (timer.elapsed() < timeoutMs) {
        const qint64 now = timer.elapsed();
        QImage current = GrabScreen(screenRect);
        if (current != shown.image)
            shown = {std::move(current), now};
        else if (!IsUniform(shown.image) && now - shown.sinceMs >= SettleMs)
            return shown;
        QThread::msleep(PollMs);
    }
    return std::nullopt;
}

// The window's place on the screen and its size. xwininfo, not xdotool's getwindowgeometry,
// which counts a window manager's frame offset twice.
std::optional<QString> RunXTool(const QStringList& display, const QString& program, const QStringList& arguments,
                                int timeoutMs, QString* error)
{
    if (display.isEmpty())
        return RunTool(program, arguments, timeoutMs, error);
    return RunTool("env", display + QStringList{program} + arguments, timeoutMs, error);
}

std::optional<QRect> WindowGeometry(const QString& windowId, QString* error, const QStringList& display)
{
    const auto info = RunXTool(display, "xwininfo", {"-id", windowId}, ToolTimeoutMs, error);
    if (!info)
        return std::nullopt;
    QMap<QString, int> values;
    for (const QString& line : info->split('\n', Qt::SkipEmptyParts)) {
        const auto parts = line.split(':');
        if (parts.size() == 2)
            values[parts[0].trimmed()] = parts[1].trimmed().toInt();
    }
    return QRect(values.value("Absolute upper-left X"), values.value("Absolute upper-left Y"), values.value("Width"),
                 values.value("Height"));
}

QList<QRect> LitBoxes(const QImage& image, QRect area)
{
    const auto lit = [&image](QPoint p) {
        const QRgb pixel = image.pixel(p);
        return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > ShadowOnBlack;
    };
    const auto index = [&area](QPoint p) {
        return std::size_t(p.y() - area.top()) * std::size_t(area.width()) + std::size_t(p.x() - area.left());
    };
    std::vector<bool> seen(std::size_t(area.width()) * std::size_t(area.height()), false);
    QList<QPair<qsizetype, QRect>> found;
    std::vector<QPoint> pending;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (seen[index({x, y})] || !lit({x, y}))
                continue;
            // Flood the area from here.
            QRect box(x, y, 1, 1);
            qsizetype pixels = 0;
            pending.assign(1, QPoint(x, y));
            seen[index({x, y})] = true;
            while (!pending.empty()) {
                const QPoint p = pending.back();
                pending.pop_back();
                ++pixels;
                box = box.united(QRect(p, QSize(1, 1)));
                for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint next = p + step;
                    if (area.contains(next) && !seen[index(next)] && lit(next)) {
                        seen[index(next)] = true;
                        pending.push_back(next);
                    }
                }
            }
            found.append({pixels, box});
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<QRect> boxes;
    for (const auto& [pixels, box] : found)
        boxes << box;
    return boxes;
}

}  // namespace brelsamo::testing
