// The X display's screen as pixels, for tests that see the program as a user does: grabs,
// grabs that wait for a drawing to hold still, colour shares, runs of ink in a row or
// column, and a window's place as the X server knows it.
#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace brelsamo::testing {

QImage GrabScreen(QRect screenRect);
// The size of the screen that GrabScreen reads: the X server's, or the desktop's monitor's
// where the session names a tool that reads the monitor's pixels.
QSize ScreenSize();

// A screen area once it holds still, and when it first showed what it shows.
struct Settled {
    QImage image;
    qint64 sinceMs = 0;   // from the start of the wait
};

// Grabs until the area has shown the same image, of more than one colour, for a tenth of a
// second; nullopt if it never does within timeoutMs.
std::optional<Settled> GrabScreenSettled(QRect screenRect, int timeoutMs);

// True when every pixel has the colour of the first.
bool IsUniform(const QImage& image);
// The share of the rectangle's pixels that have exactly this colour.
double ShareOf(const QImage& image, QRect rect, QRgb colour);
// True for a pixel that stands out from a background of this grey as text does.
bool Contrasts(QRgb pixel, int backgroundGrey);
// The colour most of the rectangle's pixels have: the background behind any text there.
QRgb MostCommonColour(const QImage& image, QRect rect);

// A text as painted in an area: its background, the colour most of the area's pixels have;
// its ink, the pixel that stands out from that background the most, which is the text's own
// colour where a stroke covers a whole pixel; and their contrast as WCAG measures it.
struct PaintedText {
    QRgb background = 0;
    QRgb ink = 0;
    double contrast = 1.0;
    QString Describe() const;   // "#000000 on #00ff00: 15.3 : 1"
};
// nullopt where the area holds one colour only: no text is painted there.
std::optional<PaintedText> MeasureText(const QImage& image, QRect area);

// Runs of true in `marks` merged across gaps of up to maxGap; [first, last] index pairs.
QList<QPair<int, int>> Clusters(const std::vector<bool>& marks, int maxGap);

// A window's place on the screen and its size, from xwininfo; nullopt with *error set. The
// window is looked up on the X display that `display` names (its environment: DISPLAY=…,
// XAUTHORITY=…), this process's own where it is empty.
std::optional<QRect> WindowGeometry(const QString& windowId, QString* error, const QStringList& display = {});

// A helper program of the X display that `display` names, as WindowGeometry names it.
std::optional<QString> RunXTool(const QStringList& display, const QString& program, const QStringList& arguments,
                                int timeoutMs, QString* error);

// The boxes of the areas of pixels brighter than black, each area a run of such pixels that
// touch side by side, largest area first: the windows and panels shown on a black desktop,
// whose shadows fade into it.
QList<QRect> LitBoxes(const QImage& image, QRect area);

}  // namespace brelsamo::testing
