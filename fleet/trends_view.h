#pragma once

#include "engineering.h"

#include <QWidget>

QT_BEGIN_NAMESPACE
class QChartView;
class QComboBox;
class QLabel;
class QGridLayout;
class QScatterSeries;
QT_END_NAMESPACE

namespace fleet {

// One small chart per group of engineering values, against cycle number or
// time, with the warning limits as dashed lines and the selected cycles
// marked.
class TrendsView : public QWidget
{
    Q_OBJECT
public:
    explicit TrendsView(QWidget *parent = nullptr);

    // `floatType` chooses the limits that apply ("APEX V1", ...).
    void setSurfacings(const QList<history::Surfacing> &surfacings, const QString &floatType = QString());
    void setSelectedCycles(const QList<int> &cycles);
    // All the limits of the limits file; warningLimits() at first.
    void setLimits(const QList<WarningLimit> &limits);
    void setAxis(TrendAxis axis);
    TrendAxis axis() const { return axis_; }
    const QList<TrendPlot> &plots() const { return plots_; }
    QList<QChartView *> charts() const { return charts_; }
    // Under each chart, its legend: the chart's own cuts names to fit a row.
    QList<QLabel *> legends() const { return legends_; }
    // The area that holds the charts, for saving as a picture.
    QWidget *figure() const { return grid_; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void arrange();
    // The dates that a chart's width has room for, labels whole.
    int dateTicks() const;
    void markSelection();

    QComboBox *axisChoice_;
    QWidget *grid_;
    QGridLayout *layout_;
    QList<history::Surfacing> surfacings_;
    QList<WarningLimit> limits_;
    QString floatType_;
    QList<int> selected_;
    TrendAxis axis_ = TrendAxis::Cycle;
    QList<TrendPlot> plots_;
    QList<QChartView *> charts_;
    QList<QLabel *> legends_;
    QList<QWidget *> cells_; // a chart with its legend
    QList<QScatterSeries *> marks_;
    int columns_ = 0;
    int dateTicks_ = 0; // of the charts as built
};

} // namespace fleet
