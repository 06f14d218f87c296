#pragma once

// Which engineering values a float's history plots, how they are grouped,
// and the warning limits drawn with them.

#include "history_model.h"

#include <QPointF>

#include <optional>

namespace fleet {

enum class TrendGroup { BatteryVoltages, Currents, Vacuum, SurfacePressure, PistonPositions, PumpTime, ProfileDepth };

QString groupTitle(TrendGroup group);
// The group that a numeric property is plotted in; none for values that are
// not engineering values (mission settings, counts, IDs).
std::optional<TrendGroup> trendGroup(const history::Property &property);

// A warning limit on a property: `key` is a property key or a wildcard
// pattern over keys ("*voltage*").
struct WarningLimit
{
    QString key;
    std::optional<double> low;
    std::optional<double> high;
};

// Lines of "KEY LOW HIGH", "-" where there is no limit, "#" starts a comment.
QList<WarningLimit> parseLimits(const QString &text, QString *error = nullptr);
// The limits from the file that TOLVANE_LIMITS names, else the built-in ones.
QList<WarningLimit> warningLimits();

// The numeric properties that the cycles table shows as columns, in group
// order then in the order they first appear.
struct EngineeringColumn
{
    QString key;
    QString name;
    QString unit;
};
QList<EngineeringColumn> engineeringColumns(const QList<history::Surfacing> &surfacings);

enum class TrendAxis { Cycle, Time };
// A surfacing's place on the x axis: its profile number (else its position
// in the history, from 1), or its first message time in ms since 1970.
double trendX(const history::Surfacing &surfacing, int index, TrendAxis axis);
// The deepest sample of a surfacing's profiles, in dbar.
std::optional<double> deepestPressure(const history::Surfacing &surfacing);

struct TrendSeries
{
    QString key;
    QString name;
    QList<QPointF> points;
    QList<int> cycles; // the surfacing of each point, as an index into the history
};

struct TrendLine
{
    QString label;
    double value;
};

struct TrendPlot
{
    TrendGroup group;
    QString title;
    QString unit;
    QList<TrendSeries> series;
    QList<TrendLine> limits;
};

// One plot per group and unit that has values, in group order.
QList<TrendPlot> trendPlots(const QList<history::Surfacing> &surfacings, TrendAxis axis,
                            const QList<WarningLimit> &limits);

} // namespace fleet
