#pragma once
// The small charts of the gait page: per gait parameter the left, right and optional average
// series against time, with gaps at empty values, point markers on a series of one point, a
// legend, and a tapped point's value. Also the page's time texts and its series smoothing.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/gait_model.h"

namespace quantorium {

// h:mm:ss.fff of a number of milliseconds (hours unpadded): 1500 reads 0:00:01.500.
QString gaitDurationText(std::int64_t milliseconds);
// HH:MM:SS of a number of milliseconds, for the time slider.
QString gaitSliderTimeText(double milliseconds);
// Series under 50 points are unchanged; longer ones take the mean of a forward window of
// n / 15 points (rounded half away from zero), shorter at the end.
StepFeatureList applyMovingAverageFilter(const StepFeatureList& series);

class GaitChart : public QWidget {
 public:
  struct Series {
    QString name;
    QColor color;
    std::vector<AnalysisParameter> points;
    bool markers = false;
  };

  // The x axis from `xMin` to `xMax` (ms); no `xMax`: up to the last point.
  GaitChart(QString title, QString unit, std::vector<Series> series, double xMin, std::optional<double> xMax,
            QWidget* parent = nullptr);

  const std::vector<Series>& series() const { return _series; }
  double xMin() const { return _xMin; }
  std::optional<double> xMax() const { return _xMax; }
  // The trackball's text after a tap; empty while none is shown.
  const QString& trackballText() const { return _trackball; }
  // The pixel of a point, for tests that tap it.
  QPointF pixelOf(double x, double y) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRectF plotRect() const;
  std::pair<double, double> xRange() const;
  std::pair<double, double> yRange() const;

  QString _title;
  QString _unit;
  std::vector<Series> _series;
  double _xMin;
  std::optional<double> _xMax;
  QString _trackball;
  QPointF _trackballAt;
};

}  // namespace quantorium
