#include "trends_view.h"

#include "chart_style.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

namespace fleet {

TrendsView::TrendsView(QWidget *parent) : QWidget(parent), limits_(warningLimits())
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 0);
    auto *label = new QLabel(QStringLiteral("&Against:"), this);
    axisChoice_ = new QComboBox(this);
    axisChoice_->setObjectName(QStringLiteral("trendAxis"));
    axisChoice_->addItem(QStringLiteral("Cycle number"));
    axisChoice_->addItem(QStringLiteral("Time"));
    label->setBuddy(axisChoice_);
    bar->addWidget(label);
    bar->addWidget(axisChoice_);
    bar->addStretch();
    outer->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    grid_ = new QWidget(scroll);
    layout_ = new QGridLayout(grid_);
    layout_->setContentsMargins(4, 4, 4, 4);
    layout_->setSpacing(4);
    scroll->setWidget(grid_);
    outer->addWidget(scroll);

    connect(axisChoice_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setAxis(index == 1 ? TrendAxis::Time : TrendAxis::Cycle); });
}

void TrendsView::setSurfacings(const QList<history::Surfacing> &surfacings, const QString &floatType)
{
    surfacings_ = surfacings;
    floatType_ = floatType;
    selected_.clear();
    rebuild();
}

void TrendsView::setSelectedCycles(const QList<int> &cycles)
{
    selected_ = cycles;
    markSelection();
}

void TrendsView::setLimits(const QList<WarningLimit> &limits)
{
    limits_ = limits;
    rebuild();
}

void TrendsView::setAxis(TrendAxis axis)
{
    if (axis_ == axis)
        return;
    axis_ = axis;
    axisChoice_->setCurrentIndex(axis == TrendAxis::Time ? 1 : 0);
    rebuild();
}

void TrendsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        rebuild();
}

namespace {

// Text that wraps only where it is too long to keep whole.
QString whole(const QString &text)
{
    return text.size() > 32 ? text.toHtmlEscaped() : text.toHtmlEscaped().replace(u' ', QStringLiteral("&nbsp;"));
}

// The legend of a plot as rich text that wraps between its entries: a
// swatch of each series' colour with its name, then each limit, dashed,
// with what it bounds. (Word joiners keep a break from coming after the
// dashes, as one may after a dash.)
QString legendText(const TrendPlot &plot, const QStringList &limitNames, const QPalette &pal)
{
    const QString gap = QStringLiteral("&nbsp;&nbsp;&nbsp; ");
    QStringList entries;
    for (qsizetype k = 0; k < plot.series.size(); ++k)
        entries << QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2")
                       .arg(seriesColor(int(k), pal).name(), whole(plot.series[k].name));
    for (qsizetype k = 0; k < plot.limits.size(); ++k) {
        const TrendLine &line = plot.limits[k];
        QString entry = QStringLiteral("<span style=\"color:%1\">&#8211;&#8288;&nbsp;&#8288;&#8211;&#8288;</span>&nbsp;%2")
                            .arg(warningColor(pal).name(), whole(limitNames.value(k)));
        // Which series a limit bounds is plain only where there are several.
        if (plot.series.size() > 1 && !line.bounds.isEmpty())
            entry += QStringLiteral(" (%1)").arg(line.bounds.join(QStringLiteral(", ")).toHtmlEscaped());
        entries << entry;
    }
    return entries.join(gap);
}

// Where a time stands on the chart. Qt Charts writes a date axis's labels
// in local time, and everything else in the window is UTC: each time is
// placed where local time reads its UTC date and hour, so that a surfacing
// late in a UTC day is not dated the next day east of Greenwich (or the
// day before west of it).
QList<QPointF> onChart(QList<QPointF> points, TrendAxis axis)
{
    if (axis != TrendAxis::Time)
        return points;
    for (QPointF &p : points) {
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(qint64(p.x()), Qt::UTC);
        p.setX(double(QDateTime(utc.date(), utc.time(), Qt::LocalTime).toMSecsSinceEpoch()));
    }
    return points;
}

} // namespace

void TrendsView::rebuild()
{
    for (QWidget *cell : std::as_const(cells_))
        delete cell;
    cells_.clear();
    charts_.clear();
    legends_.clear();
    marks_.clear();
    dateTicks_ = dateTicks();
    plots_ = trendPlots(surfacings_, axis_, limitsFor(limits_, floatType_));

    const QPalette &pal = palette();
    for (qsizetype i = 0; i < plots_.size(); ++i) {
        const TrendPlot &plot = plots_[i];
        auto *chart = new QChart;
        chart->setTitle(plot.title);
        QFont titleFont = font();
        titleFont.setBold(true);
        chart->setTitleFont(titleFont);
        chart->legend()->hide();
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.85);

        double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
        bool first = true;
        auto extend = [&](QPointF p) {
            xMin = first ? p.x() : std::min(xMin, p.x());
            xMax = first ? p.x() : std::max(xMax, p.x());
            yMin = first ? p.y() : std::min(yMin, p.y());
            yMax = first ? p.y() : std::max(yMax, p.y());
            first = false;
        };
        for (const TrendSeries &s : plot.series)
            for (const QPointF &p : onChart(s.points, axis_))
                extend(p);
        // A limit far from the values would flatten them into a line: the
        // range takes in the limits within reach, the legend tells of the others.
        const double reach = 3 * std::max(yMax - yMin, 0.05 * std::max(std::abs(yMin), std::abs(yMax)));
        QList<QString> limitNames;
        QList<bool> limitShown;
        const double dataMin = yMin, dataMax = yMax;
        for (const TrendLine &line : plot.limits) {
            QString name = line.label;
            const bool below = line.value < dataMin - reach, above = line.value > dataMax + reach;
            if (below)
                name += QStringLiteral(" (below)");
            else if (above)
                name += QStringLiteral(" (above)");
            else
                yMin = std::min(yMin, line.value), yMax = std::max(yMax, line.value);
            limitNames.append(name);
            limitShown.append(!below && !above);
        }
        if (yMax == yMin)
            yMin -= 1, yMax += 1;
        const double yPad = (yMax - yMin) * 0.08;

        QAbstractAxis *xAxis;
        double left, right; // the x axis's range, which the limit lines span
        if (axis_ == TrendAxis::Time) {
            // One surfacing alone: a day either side, for dates that differ.
            if (xMax == xMin)
                xMin -= 86400e3, xMax += 86400e3;
            const double pad = (xMax - xMin) * 0.02;
            left = xMin - pad;
            right = xMax + pad;
            auto *t = new QDateTimeAxis;
            t->setFormat(QStringLiteral("yyyy-MM-dd"));
            t->setRange(QDateTime::fromMSecsSinceEpoch(qint64(left), Qt::UTC), QDateTime::fromMSecsSinceEpoch(qint64(right), Qt::UTC));
            // Ticks a day apart at least, so that no two read the same date.
            t->setTickCount(std::clamp(int((right - left) / 86400e3) + 1, 2, dateTicks_));
            xAxis = t;
        } else {
            // Half a cycle either side, so that the end points' marks show
            // whole; ticks on whole cycles, 1, 2 or 5 times a power of ten
            // apart, so that no two read the same.
            left = xMin - 0.5;
            right = xMax + 0.5;
            static const double mantissas[] = {1, 2, 5};
            double step = 1;
            for (int i = 1; (right - left) / step > 8; ++i)
                step = mantissas[i % 3] * std::pow(10.0, i / 3);
            auto *v = new QValueAxis;
            v->setRange(left, right);
            v->setTickType(QValueAxis::TicksDynamic);
            v->setTickAnchor(0);
            v->setTickInterval(step);
            v->setLabelFormat(QStringLiteral("%d"));
            xAxis = v;
        }
        xAxis->setLabelsFont(small);
        auto *yAxis = new QValueAxis;
        yAxis->setRange(yMin - yPad, yMax + yPad);
        yAxis->setLabelsFont(small);
        yAxis->setLabelFormat(QStringLiteral("%.4g"));
        yAxis->applyNiceNumbers();
        chart->addAxis(xAxis, Qt::AlignBottom);
        chart->addAxis(yAxis, Qt::AlignLeft);

        for (qsizetype k = 0; k < plot.series.size(); ++k) {
            const TrendSeries &s = plot.series[k];
            auto *series = new QLineSeries;
            series->setName(s.name);
            series->append(onChart(s.points, axis_));
            series->setPointsVisible(s.points.size() < 80);
            series->setPen(QPen(seriesColor(int(k), pal), 1.6));
            chart->addSeries(series);
            series->attachAxis(xAxis);
            series->attachAxis(yAxis);
        }
        for (qsizetype k = 0; k < plot.limits.size(); ++k) {
            // A line off the axis is not drawn, yet its item would stretch
            // the chart's scene to reach it: the chart would ask for the
            // room of a screen and take it from the charts beside it.
            if (!limitShown[k])
                continue;
            const TrendLine &line = plot.limits[k];
            auto *series = new QLineSeries;
            series->setName(limitNames[k]);
            series->append(left, line.value);
            series->append(right, line.value);
            series->setPen(QPen(warningColor(pal), 1.2, Qt::DashLine));
            chart->addSeries(series);
            series->attachAxis(xAxis);
            series->attachAxis(yAxis);
        }
        auto *marks = new QScatterSeries;
        marks->setName(QStringLiteral("selected"));
        marks->setMarkerSize(10);
        marks->setColor(Qt::transparent);
        marks->setBorderColor(pal.color(QPalette::Highlight));
        marks->setPen(QPen(pal.color(QPalette::Highlight), 2));
        chart->addSeries(marks);
        marks->attachAxis(xAxis);
        marks->attachAxis(yAxis);
        marks_.append(marks);

        styleChart(chart, pal);
        auto *cell = new QWidget(grid_);
        cell->setAutoFillBackground(true);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *view = new QChartView(chart, cell);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(260, 210);
        auto *legend = new QLabel(legendText(plot, limitNames, pal), cell);
        legend->setTextFormat(Qt::RichText);
        legend->setWordWrap(true);
        legend->setFont(small);
        legend->setContentsMargins(10, 0, 10, 8);
        legend->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(view, 1);
        column->addWidget(legend);
        charts_.append(view);
        legends_.append(legend);
        cells_.append(cell);
    }
    if (plots_.isEmpty()) {
        auto *view = new QChartView(new QChart, grid_);
        view->chart()->setTitle(surfacings_.isEmpty() ? QStringLiteral("No float chosen")
                                                      : QStringLiteral("No engineering values recorded"));
        styleChart(view->chart(), pal);
        charts_.append(view);
        cells_.append(view);
    }
    columns_ = 0;
    arrange();
    markSelection();
}

void TrendsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (axis_ == TrendAxis::Time && dateTicks() != dateTicks_)
        rebuild();
    else
        arrange();
}

// As many columns of charts as fit at a readable width.
static int columnsFor(int width) { return std::max(1, width / 420); }

int TrendsView::dateTicks() const
{
    // A date such as "2026-12-25" takes some 60 pixels, and wants half as
    // much again beside it.
    return std::clamp(width() / columnsFor(width()) / 110, 2, 6);
}

void TrendsView::arrange()
{
    const int columns = columnsFor(width());
    if (columns == columns_)
        return;
    columns_ = columns;
    for (qsizetype i = 0; i < cells_.size(); ++i)
        layout_->addWidget(cells_[i], int(i) / columns, int(i) % columns);
}

void TrendsView::markSelection()
{
    const QSet<int> selected(selected_.begin(), selected_.end());
    for (qsizetype i = 0; i < marks_.size() && i < plots_.size(); ++i) {
        QList<QPointF> points;
        for (const TrendSeries &s : plots_[i].series) {
            const QList<QPointF> shown = onChart(s.points, axis_);
            for (qsizetype k = 0; k < shown.size(); ++k)
                if (selected.contains(s.cycles[k]))
                    points.append(shown[k]);
        }
        marks_[i]->replace(points);
    }
}

} // namespace fleet
