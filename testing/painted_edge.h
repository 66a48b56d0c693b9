// A control's edge or focus ring as painted: read from an image of the control with a strip
// of what lies above and below it, against its face and that surround. The widget tests and
// the end-to-end tests measure rings and edges with it.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace brelsamo::testing {

// Pixels of surround read above and below the control.
inline constexpr int EdgeSurroundStrip = 2;

struct PaintedEdge {
    QColor edge, face, surround;
    double least = 1.0;   // the edge's contrast against the nearer of face and surround
    QString Describe() const;   // "#1f6aa5 on face #efefef (4.99 : 1), by #bfcddb (3.54 : 1)"
};

// The edge `width` pixels deep along the middle half of the control's top and bottom, where
// `control` is its place in `image`, which holds EdgeSurroundStrip pixels above and below
// it. The face is the commonest colour well inside the control, the surround the commonest
// in the strips; of the two sides, the one that stands out less is given.
PaintedEdge MeasureEdge(const QImage& image, QRect control, int width);

}  // namespace brelsamo::testing
