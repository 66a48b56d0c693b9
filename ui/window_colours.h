// The window's colours, worked out in this one place from the desktop's palette; the form
// holds the layout and the fonts, and no colour. The client area stands for the desktop
// colour of an inactive window's caption bar: the blue-grey below on a light desktop, a dark
// counterpart of the same tint on a dark one, and the theme's own window colour on a high-
// contrast one. The verdict fields keep pure green and pure red in every theme, as they are
// the signal, with whichever of black and white reads better on them. Every text here reads
// at MinimumTextContrast or more against what lies behind it.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace brelsamo {

// The verdict fields: "Bonne réponse " on pure green, "Mauvaise réponse" on pure red.
inline constexpr QRgb RightVerdictColour = qRgb(0, 255, 0);
inline constexpr QRgb WrongVerdictColour = qRgb(255, 0, 0);
// The client area under a light palette: the blue-grey of an inactive caption bar.
inline constexpr QRgb LightClientColour = qRgb(191, 205, 219);

// WCAG 2's level AA for body text: the least contrast a text may have against its background.
inline constexpr double MinimumTextContrast = 4.5;
// WCAG 2's level AAA for body text, which every text reaches under a high-contrast palette.
inline constexpr double HighContrastTextContrast = 7.0;
// WCAG 2's least contrast for a control's edge and its focus indicator against what lies
// beside them, and the one they reach under a high-contrast palette.
inline constexpr double MinimumEdgeContrast = 3.0;
inline constexpr double HighContrastEdgeContrast = 4.5;

// WCAG 2: the relative luminance of a colour (its sRGB channels made linear), from 0 for
// black to 1 for white, and the contrast ratio of two colours, from 1 to 21.
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& one, const QColor& other);

// Black or white, whichever has the more contrast on this background.
QColor ReadableTextOn(const QColor& background);

enum class PaletteKind { Light, Dark, HighContrast };
// Light or dark by whether the window text is darker or lighter than the window; high
// contrast where the two are at the greatest contrast there is, black and white, as themes
// made for low vision set them.
PaletteKind KindOf(const QPalette& palette);

// The least contrast of every enabled text, and of the buttons' edges and the focus ring,
// under this palette: higher under a high-contrast one.
double TextContrastFor(const QPalette& palette);
double EdgeContrastFor(const QPalette& palette);

// The background with its hue and saturation kept, made lighter or darker by as little as
// needed for `text` to read on it at `minimum`, or as far as it goes.
QColor ShadedToRead(const QColor& background, const QColor& text, double minimum);

// A colour that stands out at `minimum` or more against both `one` and `other`: `preferred`
// itself where it does, otherwise its nearest shade that does, otherwise whichever of
// black and white stands out more.
QColor StandingOut(const QColor& preferred, const QColor& one, const QColor& other, double minimum);

struct WindowColours {
    QColor client;       // the client area, behind the address
    QColor clientText;   // the address
    QColor rightVerdict;   // pure green, and under high contrast the shade its text needs
    QColor wrongVerdict;   // pure red, likewise
    QColor rightVerdictText;
    QColor wrongVerdictText;
};

WindowColours ColoursFor(const QPalette& palette);

// The desktop's light or dark preference, as the settings portal's
// org.freedesktop.appearance color-scheme gives it: 0, 1 and 2 are these three.
enum class ColourPreference { None = 0, Dark = 1, Light = 2 };

// A dark palette whose window and text colours sit with GNOME's and KDE's dark windows, and
// Qt's own light one: every enabled text in each reads at MinimumTextContrast or more.
QPalette DarkDesktopPalette();
QPalette LightDesktopPalette();
// Black on white, or white on black, with selections and links that read at
// HighContrastTextContrast: for a desktop that asks for high contrast.
QPalette HighContrastDesktopPalette(bool dark);

// The palette with its selection made readable: in the active and inactive groups, where
// the highlighted text does not read on the highlight at TextContrastFor(palette), the
// highlight is shaded (ShadedToRead) until it does.
QPalette WithReadableSelection(QPalette palette);

// The palette the window takes for the palette Qt handed and the desktop's preference: a
// dark one where the desktop prefers dark and Qt handed a light palette (Qt 6.8's GTK theme
// hands Adwaita's light colours under GNOME's dark style), a light one where it prefers
// light and Qt handed a dark one, and otherwise the handed palette itself, high-contrast
// ones included. Where the desktop asks for high contrast, a high-contrast palette, dark
// where the desktop prefers dark or the handed palette is dark. The selection of whichever
// is taken reads (WithReadableSelection).
QPalette PaletteFor(const QPalette& handed, ColourPreference preference, bool highContrast = false);

// The style sheet rules that give the window's controls these colours, by their names in
// the form.
QString ColourStyleSheet(const WindowColours& colours);

}  // namespace brelsamo
