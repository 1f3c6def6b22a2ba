#pragma once
// The icons of the measure tab, drawn in the colour they are asked for.

#include <QColor>
#include <QIcon>

namespace quantorium {

enum class MeasuringIcon { play, stop, person, grid, sliders, info, barChart, lineChart };

QIcon measuringIcon(MeasuringIcon icon, const QColor& colour, int size);

}  // namespace quantorium
