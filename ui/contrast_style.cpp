#include "ui/contrast_style.h"

#include "ui/window_colours.h"

#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace brelsamo {

namespace {

// The ring follows the rounded corners most styles give buttons.
constexpr qreal CornerRadius = 3.0;
// The face is read this far inside the button, clear of every style's frame and bevel.
constexpr int FaceInset = 5;
// Ring and edge stand out this much above their bounds, for faces shaded as gradients.
constexpr double ContrastMargin = 0.1;

// A frame of the given width along the inside of `rect`, in one colour.
void DrawFrame(QPainter* painter, const QRect& rect, int width, const QColor& colour)
{
    painter->save();
    // Antialiased for the corners; the straight runs lie on whole pixels and stay solid.
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // A pen of width w is centred on the path: the path runs w / 2 inside the edge.
    const qreal inset = width / 2.0;
    const QRectF path = QRectF(rect).adjusted(inset, inset, -inset, -inset);
    painter->drawRoundedRect(path, CornerRadius, CornerRadius);
    painter->restore();
}

}  // namespace

ContrastStyle::ContrastStyle(const QString& baseStyleName) : QProxyStyle(QStyleFactory::create(baseStyleName)) {}

QColor ContrastStyle::PaintedFace(const QStyleOption* option, const QWidget* widget, const QColor& surround) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (button == nullptr)
        return option->palette.color(QPalette::Button);
    QStyleOptionButton bare = *button;
    bare.rect.moveTo(0, 0);
    bare.text.clear();
    bare.icon = QIcon();
    QImage image(bare.rect.size(), QImage::Format_RGB32);
    image.fill(surround);
    {
        QPainter painter(&image);
        QProxyStyle::drawControl(CE_PushButton, &bare, &painter, widget);
    }
    // The commonest colour within the face, clear of the style's frame.
    QHash<QRgb, int> counts;
    const QRect face = image.rect().adjusted(FaceInset, FaceInset, -FaceInset, -FaceInset);
    QRgb commonest = surround.rgb();
    int most = 0;
    for (int y = face.top(); y <= face.bottom(); ++y)
        for (int x = face.left(); x <= face.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int count = ++counts[pixel];
            if (count > most) {
                most = count;
                commonest = pixel;
            }
        }
    return QColor(commonest);
}

void ContrastStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton)
        return;
    // Shown as the styles show their own focus frame: once the keyboard has moved the focus.
    const bool focused = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    const bool highContrast = KindOf(option->palette) == PaletteKind::HighContrast;
    if (!focused && !highContrast)
        return;
    // A style sheet's background is the parent's window colour in its palette.
    const QWidget* parent = widget != nullptr ? widget->parentWidget() : nullptr;
    const QColor surround = (parent != nullptr ? parent->palette() : option->palette).color(QPalette::Window);
    const QColor face = PaintedFace(option, widget, surround);
    if (focused)
        DrawFrame(painter, option->rect, RingWidth,
                  StandingOut(option->palette.color(QPalette::Highlight), face, surround,
                              EdgeContrastFor(option->palette) + ContrastMargin));
    else
        DrawFrame(painter, option->rect, EdgeWidth,
                  StandingOut(option->palette.color(QPalette::ButtonText), face, surround,
                              HighContrastEdgeContrast + ContrastMargin));
}

void ContrastStyle::polish(QPalette& palette)
{
    QProxyStyle::polish(palette);
    palette = WithReadableSelection(palette);
}

void InstallContrastStyle()
{
    if (qobject_cast<ContrastStyle*>(QApplication::style()) != nullptr)
        return;
    QApplication::setStyle(new ContrastStyle(QApplication::style()->name()));
}

}  // namespace brelsamo
