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

// The dark palette: GTK's Adwaita-dark window, its text and greyed text, buttons a shade
// lighter, fields a shade darker, and its selection blue; links lightened to read on the
// fields. Breeze Dark's windows (#202326 with #fcfcfc text) sit close to these.
constexpr QRgb DarkWindow = qRgb(0x35, 0x35, 0x35);
constexpr QRgb DarkText = qRgb(0xee, 0xee, 0xec);
constexpr QRgb DarkGreyedText = qRgb(0x91, 0x91, 0x90);
constexpr QRgb DarkButton = qRgb(0x3d, 0x3d, 0x3d);
constexpr QRgb DarkBase = qRgb(0x2d, 0x2d, 0x2d);
constexpr QRgb DarkHighlight = qRgb(0x15, 0x53, 0x9e);
constexpr QRgb DarkLink = qRgb(0x78, 0xae, 0xed);
constexpr QRgb DarkVisitedLink = qRgb(0xc0, 0x9a, 0xe0);
constexpr QRgb DarkToolTip = qRgb(0x24, 0x24, 0x24);
// The light palette: Qt's own (Fusion's) colours, with a selection blue dark enough for
// white text to read on it (Fusion's #308cc6 gives 3.6 : 1).
constexpr QRgb LightWindow = qRgb(0xef, 0xef, 0xef);
constexpr QRgb LightText = qRgb(0x00, 0x00, 0x00);
constexpr QRgb LightGreyedText = qRgb(0x78, 0x78, 0x78);
constexpr QRgb LightBase = qRgb(0xff, 0xff, 0xff);
constexpr QRgb LightHighlight = qRgb(0x1f, 0x6a, 0xa5);
constexpr QRgb LightLink = qRgb(0x00, 0x00, 0xff);
constexpr QRgb LightVisitedLink = qRgb(0x80, 0x00, 0x80);
constexpr QRgb LightToolTip = qRgb(0xff, 0xff, 0xdc);
// Bevels and frames are shaded from the button colour as Qt's styles shade them.
constexpr int BevelPercent = 150;
constexpr int MidPercent = 130;
constexpr int ShadowPercent = 300;

struct PaletteColours {
    QRgb window, text, greyedText, button, base, highlight, link, visitedLink, toolTip;
};

QPalette MakeDesktopPalette(const PaletteColours& c)
{
    const QColor button(c.button);
    QPalette palette(QColor(c.text), button, button.lighter(BevelPercent), button.darker(BevelPercent),
                     button.darker(MidPercent), QColor(c.text), QColor(Qt::white), QColor(c.base), QColor(c.window));
    palette.setColor(QPalette::ButtonText, QColor(c.text));
    palette.setColor(QPalette::Midlight, button.lighter(MidPercent));
    palette.setColor(QPalette::Shadow, button.darker(ShadowPercent));
    palette.setColor(QPalette::AlternateBase, QColor(c.window));
    palette.setColor(QPalette::Highlight, QColor(c.highlight));
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(QPalette::Link, QColor(c.link));
    palette.setColor(QPalette::LinkVisited, QColor(c.visitedLink));
    palette.setColor(QPalette::ToolTipBase, QColor(c.toolTip));
    palette.setColor(QPalette::ToolTipText, QColor(c.text));
    palette.setColor(QPalette::PlaceholderText, QColor(c.greyedText));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text,
                                           QPalette::HighlightedText, QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, QColor(c.greyedText));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, button.darker(MidPercent));
    return palette;
}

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

QPalette DarkDesktopPalette()
{
    return MakeDesktopPalette({DarkWindow, DarkText, DarkGreyedText, DarkButton, DarkBase, DarkHighlight, DarkLink,
                               DarkVisitedLink, DarkToolTip});
}

QPalette LightDesktopPalette()
{
    return MakeDesktopPalette({LightWindow, LightText, LightGreyedText, LightWindow, LightBase, LightHighlight,
                               LightLink, LightVisitedLink, LightToolTip});
}

QPalette PaletteFor(const QPalette& handed, ColourPreference preference)
{
    const PaletteKind kind = KindOf(handed);
    if (preference == ColourPreference::Dark && kind == PaletteKind::Light)
        return DarkDesktopPalette();
    if (preference == ColourPreference::Light && kind == PaletteKind::Dark)
        return LightDesktopPalette();
    return handed;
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
