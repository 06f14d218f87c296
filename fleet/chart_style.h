#pragma once

// Colours for plots and the map, taken from the palette so that they read
// on a light and a dark window alike.

#include <QColor>
#include <QPalette>

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace fleet {

bool isDark(const QPalette &palette);
// Distinct colours for series, lighter on dark bases.
QColor seriesColor(int index, const QPalette &palette);
// From old (0) to new (1): blue through green to orange.
QColor timeColor(double fraction, const QPalette &palette);
QColor warningColor(const QPalette &palette);
// `a` mixed with `b`, `amount` of the way to `b`.
QColor mix(const QColor &a, const QColor &b, double amount);
void styleChart(QChart *chart, const QPalette &palette);

} // namespace fleet
