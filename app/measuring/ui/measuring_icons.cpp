/*
 * Paints the icons with vector shapes on a transparent pixmap when they are asked for. Coordinates
 * are fractions of the requested size, so one set of numbers serves every size.
 */
#include "measuring/ui/measuring_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quantorium {

QIcon measuringIcon(MeasuringIcon icon, const QColor& colour, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Shapes are filled without an outline; the line chart passes its own pen to strokePath().
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const double s = size;
  switch (icon) {
    case MeasuringIcon::play: {
      QPainterPath path;
      path.moveTo(s * 0.28, s * 0.18);
      path.lineTo(s * 0.82, s * 0.5);
      path.lineTo(s * 0.28, s * 0.82);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case MeasuringIcon::stop:
      p.drawRoundedRect(QRectF(s * 0.22, s * 0.22, s * 0.56, s * 0.56), s * 0.06, s * 0.06);
      break;
    case MeasuringIcon::person:
      p.drawEllipse(QPointF(s * 0.5, s * 0.32), s * 0.17, s * 0.17);
      // Angles count sixteenths of a degree, so this is the upper half of the ellipse. Its
      // rectangle runs past the pixmap to 1.16, but the painted half ends at 0.86.
      p.drawPie(QRectF(s * 0.18, s * 0.56, s * 0.64, s * 0.6), 0, 180 * 16);
      break;
    case MeasuringIcon::grid:
      for (int r = 0; r < 3; ++r) {
        // Cells of 0.2 at steps of 0.26 leave gaps of 0.06, and the last one ends at 0.86, which
        // matches the margin of 0.14.
        for (int c = 0; c < 3; ++c) p.drawRect(QRectF(s * (0.14 + c * 0.26), s * (0.14 + r * 0.26), s * 0.2, s * 0.2));
      }
      break;
    case MeasuringIcon::sliders:
      for (int i = 0; i < 3; ++i) {
        const double y = s * (0.25 + i * 0.25);
        p.drawRect(QRectF(s * 0.12, y - s * 0.03, s * 0.76, s * 0.06));
        // The knobs sit at 0.5, 0.7 and 0.3 of the width, from top to bottom.
        p.drawEllipse(QPointF(s * (0.3 + 0.2 * ((i + 1) % 3)), y), s * 0.08, s * 0.08);
      }
      break;
    case MeasuringIcon::info:
      p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(s * 0.45, s * 0.42, s * 0.1, s * 0.32));
      p.drawEllipse(QPointF(s * 0.5, s * 0.3), s * 0.06, s * 0.06);
      break;
    case MeasuringIcon::barChart:
      for (int i = 0; i < 3; ++i) {
        // The factors 0, 2 and 1 give heights of 0.3, 0.7 and 0.5. As y grows downwards, each bar
        // starts at 0.86 minus its height and they share one base line.
        const double height = s * (0.3 + 0.2 * ((i * 2) % 3));
        p.drawRect(QRectF(s * (0.16 + i * 0.26), s * 0.86 - height, s * 0.18, height));
      }
      break;
    case MeasuringIcon::lineChart: {
      QPainterPath path;
      path.moveTo(s * 0.12, s * 0.78);
      path.lineTo(s * 0.38, s * 0.46);
      path.lineTo(s * 0.58, s * 0.62);
      path.lineTo(s * 0.88, s * 0.22);
      p.strokePath(path, QPen(colour, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      break;
    }
  }
  return QIcon(pixmap);
}

}  // namespace quantorium
