#include "ui/window_colours.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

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
// The high-contrast palettes: black on white, or white on black, with a selection and links
// whose text reads at HighContrastTextContrast, and greyed text that still shows; the
// buttons' edges are drawn by ContrastStyle.
constexpr QRgb HighContrastLightSelection = qRgb(0x0b, 0x3d, 0x91);
constexpr QRgb HighContrastLightGreyed = qRgb(0x59, 0x59, 0x59);
constexpr QRgb HighContrastLightLink = qRgb(0x00, 0x00, 0xcc);
constexpr QRgb HighContrastLightVisitedLink = qRgb(0x55, 0x1a, 0x8b);
constexpr QRgb HighContrastDarkSelection = qRgb(0x9d, 0xc8, 0xff);
constexpr QRgb HighContrastDarkGreyed = qRgb(0xa6, 0xa6, 0xa6);
constexpr QRgb HighContrastDarkLink = qRgb(0x9d, 0xc8, 0xff);
constexpr QRgb HighContrastDarkVisitedLink = qRgb(0xe0, 0xb0, 0xff);
// Lightness steps, out of QColor's 0..1, by which a colour is shaded to read.
constexpr int ShadeSteps = 1000;
// Bevels and frames are shaded from the button colour as Qt's styles shade them.
constexpr int BevelPercent = 150;
constexpr int MidPercent = 130;
constexpr int ShadowPercent = 300;

struct PaletteColours {
    QRgb window, text, greyedText, button, base, highlight, link, visitedLink, toolTip;
    QRgb highlightedText = qRgb(0xff, 0xff, 0xff);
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
    palette.setColor(QPalette::HighlightedText, QColor(c.highlightedText));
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

// The shade of `background`, lightness moved towards `towardsLight` or away, nearest to it
// that reads at `minimum` with `text`; the last one tried where none does.
QColor ShadeTowards(const QColor& background, const QColor& text, double minimum, bool towardsLight)
{
    const QColor hsl = background.toHsl();
    const int start = qRound(hsl.lightnessF() * ShadeSteps);
    QColor shade = background;
    for (int step = start; step >= 0 && step <= ShadeSteps; step += towardsLight ? 1 : -1) {
        // Measured as it will be painted, in whole 8-bit channels.
        shade = QColor(QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(step) / ShadeSteps).rgb());
        if (ContrastRatio(shade, text) >= minimum)
            break;
    }
    return shade;
}

// The verdict's field and text: the colour itself with black or white where one reads at
// `minimum`, otherwise its nearest shade on which one of them does.
std::pair<QColor, QColor> VerdictShade(QRgb colour, double minimum)
{
    const QColor field(colour);
    const QColor text = ReadableTextOn(field);
    if (ContrastRatio(field, text) >= minimum)
        return {field, text};
    const QColor onBlack = ShadeTowards(field, Qt::black, minimum, true);
    const QColor onWhite = ShadeTowards(field, Qt::white, minimum, false);
    const auto distance = [&field](const QColor& shade) { return qAbs(shade.lightnessF() - field.lightnessF()); };
    if (ContrastRatio(onBlack, Qt::black) >= minimum && distance(onBlack) <= distance(onWhite))
        return {onBlack, Qt::black};
    return {onWhite, Qt::white};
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

double TextContrastFor(const QPalette& palette)
{
    return KindOf(palette) == PaletteKind::HighContrast ? HighContrastTextContrast : MinimumTextContrast;
}

double EdgeContrastFor(const QPalette& palette)
{
    return KindOf(palette) == PaletteKind::HighContrast ? HighContrastEdgeContrast : MinimumEdgeContrast;
}

QColor ShadedToRead(const QColor& background, const QColor& text, double minimum)
{
    if (ContrastRatio(background, text) >= minimum)
        return background;
    return ShadeTowards(background, text, minimum, RelativeLuminance(text) < RelativeLuminance(background));
}

QColor StandingOut(const QColor& preferred, const QColor& one, const QColor& other, double minimum)
{
    const auto least = [&one, &other](const QColor& colour) {
        return std::min(ContrastRatio(colour, one), ContrastRatio(colour, other));
    };
    if (least(preferred) >= minimum)
        return preferred;
    // Both neighbours lie on one side of the shade sought: beyond the darker one, or the lighter.
    const QColor lighter = RelativeLuminance(one) >= RelativeLuminance(other) ? one : other;
    const QColor darker = RelativeLuminance(one) >= RelativeLuminance(other) ? other : one;
    const QColor paler = ShadeTowards(preferred, lighter, minimum, true);
    const QColor deeper = ShadeTowards(preferred, darker, minimum, false);
    const auto distance = [&preferred](const QColor& shade) { return qAbs(shade.lightnessF() - preferred.lightnessF()); };
    const bool paleReads = least(paler) >= minimum;
    const bool deepReads = least(deeper) >= minimum;
    if (paleReads && (!deepReads || distance(paler) <= distance(deeper)))
        return paler;
    if (deepReads)
        return deeper;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return least(black) >= least(white) ? black : white;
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
    const double minimum = TextContrastFor(palette);
    if (ContrastRatio(colours.client, text) < minimum)
        colours.client = window;
    if (ContrastRatio(colours.client, text) < minimum)
        colours.clientText = ReadableTextOn(colours.client);
    std::tie(colours.rightVerdict, colours.rightVerdictText) = VerdictShade(RightVerdictColour, minimum);
    std::tie(colours.wrongVerdict, colours.wrongVerdictText) = VerdictShade(WrongVerdictColour, minimum);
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

QPalette HighContrastDesktopPalette(bool dark)
{
    constexpr QRgb White = qRgb(0xff, 0xff, 0xff);
    constexpr QRgb Black = qRgb(0x00, 0x00, 0x00);
    if (dark)
        return MakeDesktopPalette({Black, White, HighContrastDarkGreyed, Black, Black, HighContrastDarkSelection,
                                   HighContrastDarkLink, HighContrastDarkVisitedLink, Black, Black});
    return MakeDesktopPalette({White, Black, HighContrastLightGreyed, White, White, HighContrastLightSelection,
                               HighContrastLightLink, HighContrastLightVisitedLink, White, White});
}

QPalette WithReadableSelection(QPalette palette)
{
    const double minimum = TextContrastFor(palette);
    // Set even where they read already: a role the palette leaves unset would be filled in
    // from the style's own palette when the application takes it.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = palette.color(group, QPalette::HighlightedText);
        palette.setColor(group, QPalette::Highlight, ShadedToRead(palette.color(group, QPalette::Highlight), text, minimum));
        palette.setColor(group, QPalette::HighlightedText, text);
    }
    return palette;
}

QPalette PaletteFor(const QPalette& handed, ColourPreference preference, bool highContrast)
{
    const PaletteKind kind = KindOf(handed);
    if (highContrast)
        return HighContrastDesktopPalette(preference == ColourPreference::Dark ||
                                          (preference == ColourPreference::None && kind == PaletteKind::Dark));
    if (preference == ColourPreference::Dark && kind == PaletteKind::Light)
        return DarkDesktopPalette();
    if (preference == ColourPreference::Light && kind == PaletteKind::Dark)
        return LightDesktopPalette();
    return WithReadableSelection(handed);
}

QString ColourStyleSheet(const WindowColours& colours)
{
    return QStringLiteral("QWidget#ClientContents { background-color: %1; }\n"
                          "QLabel#Label2 { color: %2; }\n"
                          "QLabel#Label4 { background-color: %3; color: %4; }\n"
                          "QLabel#Label5 { background-color: %5; color: %6; }\n")
        .arg(colours.client.name(), colours.clientText.name(), colours.rightVerdict.name(),
             colours.rightVerdictText.name(), colours.wrongVerdict.name(), colours.wrongVerdictText.name());
}

}  // namespace brelsamo
