// The style Qt picked for the desktop (Fusion, Breeze...), with a keyboard focus that shows
// and, under a high-contrast palette, button edges that show. The focused push button gets
// a ring over its edge in a colour that stands out against both its face and what lies
// around it (EdgeContrastFor: 3 : 1, 4.5 : 1 under high contrast), the palette's highlight
// or its nearest shade that does; under a high-contrast palette every push button gets an
// edge in its text colour, or the nearest colour that stands out as much. The palette Qt
// hands gets a readable selection. Everything else is the picked style's own.
#pragma once

#include <QColor>
#include <QProxyStyle>

class QPalette;
class QWidget;

namespace brelsamo {

class ContrastStyle : public QProxyStyle {
    Q_OBJECT

public:
    // The ring's and the edge's widths, in pixels from the button's outer edge inwards.
    // Each is drawn a hair above its bound, for the faces that styles shade as gradients.
    static constexpr int RingWidth = 2;
    static constexpr int EdgeWidth = 1;

    // Wraps a new instance of the style named (QStyle::name()).
    explicit ContrastStyle(const QString& baseStyleName);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    // The palette Qt hands (the platform theme's, or the style's own), with its selection
    // readable (WithReadableSelection); those the program sets have theirs from PaletteFor.
    void polish(QPalette& palette) override;
    using QProxyStyle::polish;

private:
    // The button's face as the wrapped style paints it (its commonest colour, caption left
    // out), on what lies around it.
    QColor PaintedFace(const QStyleOption* option, const QWidget* widget, const QColor& surround) const;
};

// Makes the application's style a ContrastStyle around the style Qt picked, once; before the
// first window is made, so that the application's palette is not yet the program's own.
void InstallContrastStyle();

}  // namespace brelsamo
