// A control's edge or focus ring as painted: read from an image of the control with a strip
// of what lies above and below it, against its face and that surround. The widget tests and
// the end-to-end tests measure rings and edges with it.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace brelsamo::testing {

// The image holds this many pixels above and below the control; the surround is read in
// the outermost row, clear of the edge where the control's place is a pixel off (an
// end-to-end test learns the menu bar's height, and so the client area's top, to a pixel).
inline constexpr int EdgeSurroundStrip = 3;

struct PaintedEdge {
    QColor edge, face, surround;
    double least = 1.0;   // the edge's contrast against the nearer of face and surround
    QString Describe() const;   // "#1f6aa5 on face #efefef (4.99 : 1), by #bfcddb (3.54 : 1)"
};

// The edge `width` pixels deep along the middle half of the control's top and bottom, where
// `control` is its place in `image`, which holds EdgeSurroundStrip pixels above and below
// it. Each side's edge is the commonest colour of the row, within a pixel of the edge's
// place, that stands out most from the surround; the face is the commonest colour well
// inside the control, the surround the commonest in the outermost rows. Of the two sides,
// the one that stands out less is given.
PaintedEdge MeasureEdge(const QImage& image, QRect control, int width);

}  // namespace brelsamo::testing
