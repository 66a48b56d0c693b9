#include "ui/window_colours.h"

#include <algorithm>
#include <cmath>

namespace brelsamo {

namespace {

// Window text against window at or above this is a high-contrast theme's: pure black on pure
// white gives 21, GTK's HighContrast theme as Qt 6.8 reads it (black on #fefefd) 20.8. Ordinary
// light themes stay below: GTK's Adwaita as Qt 6.8 reads it (black on #faf9f8) gives 20.0,
// Qt's own light palette (black on #efefef) 18.3. A dark high-contrast theme below it is
// taken as dark, which gives its own window colour where that is black.
constexpr double HighContrastRatio = 20.5;

// WCAG 2's linearisation of an sRGB channel: its threshold, slope, offset and exponent.
constexpr double LinearThreshold = 0.04045;
constexpr double LinearSlope = 12.92;
constexpr double GammaOffset = 0.055;
constexpr double GammaExponent = 2.4;
// WCAG 2's weights of the linear red, green and blue in the luminance.
constexpr double RedWeight = 0.2126;
constexpr double GreenWeight = 0.7152;
constexpr double BlueWeight = 0.0722;
// WCAG 2's flare term, added to both luminances in a contrast ratio.
constexpr double Flare = 0.05;

double Linear(double channel)
{
    return channel <= LinearThreshold ? channel / LinearSlope
                                      : std::pow((channel + GammaOffset) / (1 + GammaOffset), GammaExponent);
}

}  // namespace

double RelativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return RedWeight * Linear(rgb.redF()) + GreenWeight * Linear(rgb.greenF()) + BlueWeight * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& one, const QColor& other)
{
    const double a = RelativeLuminance(one);
    const double b = RelativeLuminance(other);
    return (std::max(a, b) + Flare) / (std::min(a, b) + Flare);
}

QColor ReadableTextOn(const QColor& background)
{
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

PaletteKind KindOf(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    if (ContrastRatio(window, text) >= HighContrastRatio)
        return PaletteKind::HighContrast;
    return RelativeLuminance(text) > RelativeLuminance(window) ? PaletteKind::Dark : PaletteKind::Light;
}

WindowColours ColoursFor(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor tint(LightClientColour);

    WindowColours colours;
    switch (KindOf(palette)) {
    case PaletteKind::Light: colours.client = tint; break;
    // The tint's hue and saturation at the lightness of the theme's own window, so that the
    // client area sits with the dark menu bar and buttons around it.
    case PaletteKind::Dark: colours.client = QColor::fromHsl(tint.hslHue(), tint.hslSaturation(), window.lightness()); break;
    case PaletteKind::HighContrast: colours.client = window; break;
    }
    colours.clientText = text;
    // A theme whose text does not read on the tint keeps its own window behind it; one whose
    // text does not read even there gets black or white text.
    if (ContrastRatio(colours.client, text) < MinimumTextContrast)
        colours.client = window;
    if (ContrastRatio(colours.client, text) < MinimumTextContrast)
        colours.clientText = ReadableTextOn(colours.client);
    colours.rightVerdictText = ReadableTextOn(QColor(RightVerdictColour));
    colours.wrongVerdictText = ReadableTextOn(QColor(WrongVerdictColour));
    return colours;
}

QString ColourStyleSheet(const WindowColours& colours)
{
    return QStringLiteral("QWidget#ClientContents { background-color: %1; }\n"
                          "QLabel#Label2 { color: %2; }\n"
                          "QLabel#Label4 { background-color: %3; color: %4; }\n"
                          "QLabel#Label5 { background-color: %5; color: %6; }\n")
        .arg(colours.client.name(), colours.clientText.name(), QColor(RightVerdictColour).name(),
             colours.rightVerdictText.name(), QColor(WrongVerdictColour).name(), colours.wrongVerdictText.name());
}

}  // namespace brelsamo
