#include "testing/painted_edge.h"

#include "testing/screen_probe.h"
#include "ui/window_colours.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace brelsamo::testing {

namespace {

// The face lies this far inside the control's edge, clear of every style's frame.
constexpr int FaceInset = 5;

}  // namespace

QString PaintedEdge::Describe() const
{
    return QStringLiteral("%1 on face %2 (%3 : 1), by %4 (%5 : 1)")
        .arg(edge.name(), face.name())
        .arg(ContrastRatio(edge, face), 0, 'f', 2)
        .arg(surround.name())
        .arg(ContrastRatio(edge, surround), 0, 'f', 2);
}

PaintedEdge MeasureEdge(const QImage& image, QRect control, int width)
{
    const int left = control.left() + control.width() / 4;
    const int half = control.width() / 2;
    PaintedEdge measured;
    measured.face = QColor(MostCommonColour(image, control.adjusted(FaceInset, FaceInset, -FaceInset, -FaceInset)));
    measured.least = std::numeric_limits<double>::max();
    const std::pair<QRect, QRect> sides[] = {
        {QRect(left, control.top(), half, width), QRect(left, control.top() - EdgeSurroundStrip, half, EdgeSurroundStrip)},
        {QRect(left, control.bottom() - width + 1, half, width), QRect(left, control.bottom() + 1, half, EdgeSurroundStrip)},
    };
    for (const auto& [edge, outside] : sides) {
        const QColor painted(MostCommonColour(image, edge));
        const QColor surround(MostCommonColour(image, outside));
        const double least = std::min(ContrastRatio(painted, measured.face), ContrastRatio(painted, surround));
        if (least < measured.least) {
            measured.least = least;
            measured.edge = painted;
            measured.surround = surround;
        }
    }
    return measured;
}

}  // namespace brelsamo::testing
