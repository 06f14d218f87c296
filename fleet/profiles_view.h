#pragma once

#include "history_model.h"

#include <QPolygonF>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QChartView;
class QLabel;
QT_END_NAMESPACE

namespace fleet {

enum class ProfileVariable { Temperature, Salinity };

// A profile as lines of (value, pressure), broken where samples were lost or
// a value is missing, and the samples whose QC flag is 3 or 4.
struct ProfileLines
{
    QList<QPolygonF> segments;
    QList<QPointF> flagged;
};
ProfileLines profileLines(const history::Profile &profile, ProfileVariable variable);

// Temperature and salinity against pressure, pressure downwards, for the
// selected cycles overlaid.
class ProfilesView : public QWidget
{
    Q_OBJECT
public:
    explicit ProfilesView(QWidget *parent = nullptr);

    // At most this many of the selected cycles are drawn: the latest ones.
    static constexpr int maxCycles = 20;

    void setSurfacings(const QList<history::Surfacing> &surfacings);
    void setSelectedCycles(const QList<int> &cycles);
    QChartView *chart(ProfileVariable variable) const;
    QWidget *figure() const { return charts_; }
    // The cycles drawn, as indexes into the history.
    const QList<int> &shownCycles() const { return shown_; }
    // The line above the plots: their legend, or why there is nothing to see.
    QString note() const;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    // The value ticks that a chart's width has room for, labels whole.
    int valueTicks() const;

    QLabel *note_;
    QWidget *charts_;
    QChartView *temperature_;
    QChartView *salinity_;
    QList<history::Surfacing> surfacings_;
    QList<int> shown_;
    int selectedCount_ = 0;
    int valueTicks_ = 0; // of the charts as built
};

} // namespace fleet
