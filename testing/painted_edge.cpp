#include "testing/painted_edge.h"

#include "testing/screen_probe.h"
#include "ui/window_colours.h"

#include <algorithm>
#include <limits>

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
    // The edge is looked for this many rows either side of its place.
    constexpr int PlaceSlack = 1;
    const int left = control.left() + control.width() / 4;
    const int half = control.width() / 2;
    PaintedEdge measured;
    measured.face = QColor(MostCommonColour(image, control.adjusted(FaceInset, FaceInset, -FaceInset, -FaceInset)));
    measured.least = std::numeric_limits<double>::max();
    // Each side: its edge's first row inwards, the direction inwards, and the surround's row.
    const struct {
        int edgeRow, inwards, surroundRow;
    } sides[] = {
        {control.top(), 1, control.top() - EdgeSurroundStrip},
        {control.bottom(), -1, control.bottom() + EdgeSurroundStrip},
    };
    for (const auto& side : sides) {
        const QColor surround(MostCommonColour(image, QRect(left, side.surroundRow, half, 1)));
        QColor painted = surround;
        for (int step = -PlaceSlack; step < width + PlaceSlack; ++step) {
            const QColor row(MostCommonColour(image, QRect(left, side.edgeRow + step * side.inwards, half, 1)));
            if (ContrastRatio(row, surround) > ContrastRatio(painted, surround))
                painted = row;
        }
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
