#include "chart_style.h"

#include <QtCharts/QAbstractAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>

#include <algorithm>

namespace fleet {

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Base).lightness() < 128;
}

QColor seriesColor(int index, const QPalette &palette)
{
    static const int hues[] = {210, 25, 130, 280, 185, 320, 95, 45, 240, 160}; // no red: that is for warnings
    const int hue = hues[index % std::size(hues)];
    return isDark(palette) ? QColor::fromHsv(hue, 140, 255) : QColor::fromHsv(hue, 230, 190);
}

QColor timeColor(double fraction, const QPalette &palette)
{
    const double f = std::clamp(fraction, 0.0, 1.0);
    const int hue = int(230 - 200 * f);
    return isDark(palette) ? QColor::fromHsv(hue, 170, 255) : QColor::fromHsv(hue, 255, 200);
}

QColor warningColor(const QPalette &palette)
{
    return isDark(palette) ? QColor(255, 110, 100) : QColor(200, 30, 30);
}

QColor mix(const QColor &a, const QColor &b, double amount)
{
    auto channel = [&](float x, float y) { return x + (y - x) * float(amount); };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()), channel(a.blueF(), b.blueF()));
}

void styleChart(QChart *chart, const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    chart->setBackgroundBrush(palette.color(QPalette::Window));
    chart->setBackgroundRoundness(0);
    chart->setPlotAreaBackgroundBrush(base);
    chart->setPlotAreaBackgroundVisible(true);
    chart->setTitleBrush(text);
    chart->legend()->setLabelColor(text);
    chart->setMargins(QMargins(4, 4, 4, 4));
    for (QAbstractAxis *axis : chart->axes()) {
        axis->setLabelsColor(text);
        axis->setTitleBrush(text);
        axis->setLinePenColor(mix(base, text, 0.5));
        axis->setGridLineColor(mix(base, text, 0.18));
    }
}

} // namespace fleet
