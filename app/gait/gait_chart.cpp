/*
 * Turns gait values into time texts, smoothed series and QPainter drawing. xRange and yRange
 * derive the axis limits from the series, plotRect gives the area between the margins, and pixelOf
 * joins the three into one mapping. Painting and tap handling both go through pixelOf, so a tap is
 * measured against the same positions the curves are drawn at. A press stores the trackball's text
 * and pixel, and the repaint it requests shows them.
 */
#include "gait/gait_chart.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/formatting.h"

namespace quantorium {

namespace {

constexpr double kLeftMargin = 56;
constexpr double kBottomMargin = 28;
constexpr double kTopMargin = 40;
constexpr double kRightMargin = 12;

QString twoDigits(std::int64_t value) { return QString::number(value).rightJustified(2, '0'); }

}  // namespace

QString gaitDurationText(std::int64_t milliseconds) {
  const std::int64_t micros = milliseconds * 1000;
  // The sign comes off before the divisions, because C++ remainders of a negative number are
  // negative and would spoil the padded fields.
  const bool negative = micros < 0;
  const std::int64_t u = negative ? -micros : micros;
  const auto hours = u / 3'600'000'000;
  const auto minutes = u / 60'000'000 % 60;
  const auto seconds = u / 1'000'000 % 60;
  const auto fraction = u % 1'000'000;
  const QString text = (negative ? "-" : "") + QString::number(hours) + ":" + twoDigits(minutes) + ":" +
                       twoDigits(seconds) + "." + QString::number(fraction).rightJustified(6, '0');
  // The fraction has six digits here and the cut leaves three: 1500 gives 0:00:01.500000, whose
  // first 11 characters are 0:00:01.500.
  return text.left(11);
}

// Fractions of a second are dropped, not rounded: 3661900 has 1 whole hour, 61 - 60 = 1 minute and
// 3661 - 3660 = 1 second, so it reads 01:01:01.
QString gaitSliderTimeText(double milliseconds) {
  const std::int64_t u = static_cast<std::int64_t>(milliseconds) * 1000;
  const auto hours = u / 3'600'000'000;
  const auto minutes = u / 60'000'000 - hours * 60;
  const auto seconds = u / 1'000'000 - (u / 60'000'000) * 60;
  return twoDigits(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
}

StepFeatureList applyMovingAverageFilter(const StepFeatureList& series) {
  const auto n = static_cast<std::int64_t>(series.parameters.size());
  if (n < 50) return series;
  // 50 points give 50 / 15 = 3.33, so a window of 3: point 10 becomes the mean of points 10, 11
  // and 12, and point 49 keeps its own value.
  const auto window = std::clamp<std::int64_t>(std::llround(static_cast<double>(n) / 15.0), 1, n);
  StepFeatureList smoothed;
  smoothed.parameters.reserve(series.parameters.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const auto end = std::min(i + window, n);
    double sum = 0;
    for (auto j = i; j < end; ++j) sum += series.parameters[static_cast<std::size_t>(j)].value;
    // The mean is stored at the time of the window's first point, so length and time stamps match
    // the input. The divisor is the real window length, which shrinks near the end. An empty value
    // (NaN) makes the mean of every window that holds it NaN too.
    smoothed.parameters.push_back({series.parameters[static_cast<std::size_t>(i)].time, sum / double(end - i)});
  }
  return smoothed;
}

GaitChart::GaitChart(QString title, QString unit, std::vector<Series> series, double xMin, std::optional<double> xMax,
                     QWidget* parent)
    : QWidget(parent), _title(std::move(title)), _unit(std::move(unit)), _series(std::move(series)), _xMin(xMin),
      _xMax(xMax) {
  // Equal minimum and maximum fix the height, so a layout can change only the width.
  setMinimumHeight(260);
  setMaximumHeight(260);
  setObjectName("gaitChart");
}

QRectF GaitChart::plotRect() const {
  // At least one pixel each way, so a widget narrower than its margins does not turn the rectangle
  // inside out.
  return QRectF(kLeftMargin, kTopMargin, std::max(1.0, width() - kLeftMargin - kRightMargin),
                std::max(1.0, height() - kTopMargin - kBottomMargin));
}

std::pair<double, double> GaitChart::xRange() const {
  double last = _xMin;
  for (const auto& series : _series) {
    for (const auto& point : series.points) last = std::max(last, point.time);
  }
  const double end = _xMax.value_or(last);
  // The range must have a width, since pixelOf divides by it. With no points, or an end at or
  // before the start, it is one millisecond.
  return {_xMin, end > _xMin ? end : _xMin + 1};
}

std::pair<double, double> GaitChart::yRange() const {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  for (const auto& series : _series) {
    for (const auto& point : series.points) {
      if (!std::isfinite(point.value)) continue;
      low = std::min(low, point.value);
      high = std::max(high, point.value);
    }
  }
  // Without a finite value low is still infinite, and 0 to 1 gives the empty chart a usable axis.
  if (!std::isfinite(low)) return {0, 1};
  // Zero is pulled in from below, so positive values are drawn from a zero baseline.
  low = std::min(low, 0.0);
  if (high <= low) high = low + 1;
  // Five percent of headroom keeps the peak off the frame: values from 0 to 100 give an axis up to
  // 105.
  return {low, high + (high - low) * 0.05};
}

QPointF GaitChart::pixelOf(double x, double y) const {
  const auto plot = plotRect();
  const auto [x0, x1] = xRange();
  const auto [y0, y1] = yRange();
  // Widget y grows downwards, so values are subtracted from the bottom edge. Both ranges are
  // worked out from the points again at each call.
  return {plot.left() + (x - x0) / (x1 - x0) * plot.width(), plot.bottom() - (y - y0) / (y1 - y0) * plot.height()};
}

void GaitChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto plot = plotRect();
  const QColor text = palette().color(QPalette::WindowText);
  painter.setPen(text);
  painter.drawText(QRectF(0, 0, width(), 18), Qt::AlignHCenter | Qt::AlignVCenter, _title);
  // The legend, one entry per series.
  double legendX = kLeftMargin;
  for (const auto& series : _series) {
    painter.fillRect(QRectF(legendX, 24, 12, 4), series.color);
    painter.drawText(QPointF(legendX + 16, 30), series.name);
    legendX += 24 + painter.fontMetrics().horizontalAdvance(series.name) + 12;
  }
  painter.setPen(QPen(text, 1));
  painter.drawRect(plot);
  const auto [x0, x1] = xRange();
  const auto [y0, y1] = yRange();
  for (int i = 0; i <= 4; ++i) {
    const double x = x0 + (x1 - x0) * i / 4.0;
    const double px = plot.left() + plot.width() * i / 4.0;
    // The outer labels stay inside the chart.
    const double left = std::clamp(px - 50, 0.0, std::max(0.0, width() - 100.0));
    painter.drawText(QRectF(left, plot.bottom() + 4, 100, 16), Qt::AlignHCenter,
                     gaitDurationText(static_cast<std::int64_t>(x)));
    const double y = y0 + (y1 - y0) * i / 4.0;
    const double py = plot.bottom() - plot.height() * i / 4.0;
    painter.drawText(QRectF(0, py - 8, kLeftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(formatFixed(y, 1)));
  }
  // The translation and rotation apply to what is drawn next, so they are undone before the
  // curves, which use widget coordinates.
  painter.save();
  painter.translate(10, plot.center().y());
  painter.rotate(-90);
  painter.drawText(QRectF(-60, -10, 120, 14), Qt::AlignCenter, _unit);
  painter.restore();
  // The 4 extra pixels equal the marker radius, so a marker centred on the frame is still drawn
  // whole.
  painter.setClipRect(plot.adjusted(-4, -4, 4, 4));
  for (const auto& series : _series) {
    painter.setPen(QPen(series.color, 2));
    // Values 1, 2, empty, 3 give a line from 1 to 2 and then a new start at 3, so the gap is not
    // bridged.
    QPainterPath path;
    bool drawing = false;
    for (const auto& point : series.points) {
      if (!std::isfinite(point.value)) {
        drawing = false;  // a gap
        continue;
      }
      const auto at = pixelOf(point.time, point.value);
      if (drawing) {
        path.lineTo(at);
      } else {
        path.moveTo(at);
      }
      drawing = true;
    }
    painter.drawPath(path);
    if (series.markers) {
      painter.setBrush(series.color);
      for (const auto& point : series.points) painter.drawEllipse(pixelOf(point.time, point.value), 4, 4);
      // drawPath fills with the current brush, so one left set would fill the next series' curve
      // as an area.
      painter.setBrush(Qt::NoBrush);
    }
  }
  if (!_trackball.isEmpty()) {
    painter.setPen(QPen(text, 1, Qt::DashLine));
    painter.drawLine(QPointF(_trackballAt.x(), plot.top()), QPointF(_trackballAt.x(), plot.bottom()));
    const QRectF box(_trackballAt.x() + 6, plot.top() + 4, painter.fontMetrics().horizontalAdvance(_trackball) + 10, 20);
    painter.fillRect(box, palette().color(QPalette::ToolTipBase));
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawText(box, Qt::AlignCenter, _trackball);
  }
}

void GaitChart::mousePressEvent(QMouseEvent* event) {
  // The point nearest to the tap shows its value.
  double best = std::numeric_limits<double>::infinity();
  _trackball.clear();
  // Distance is taken in pixels, so the differing units of the two axes do not weigh in. There is
  // no distance limit: a press far from the curves still picks a point. A chart without finite
  // values keeps the text cleared above.
  for (const auto& series : _series) {
    for (const auto& point : series.points) {
      if (!std::isfinite(point.value)) continue;
      const auto at = pixelOf(point.time, point.value);
      const double distance = std::hypot(at.x() - event->position().x(), at.y() - event->position().y());
      // The strict comparison lets the earlier series win where two points coincide.
      if (distance < best) {
        best = distance;
        _trackballAt = at;
        _trackball = series.name + ": " + QString::fromStdString(formatFixed(point.value, 2));
      }
    }
  }
  update();
}

}  // namespace quantorium
