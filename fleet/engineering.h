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

// A limit of the decoders' health checks, as their limits file states it:
// "TYPE KEY OP VALUE UNIT MEANING | SOURCE", the value normal while
// "value OP VALUE" holds.
struct WarningLimit
{
    QString type; // ALL, APEX, APEX-V1, APEX-V2 or PROVOR
    QString key;  // what is checked, e.g. "quiescent_voltage"
    QString op;   // ">=", ">", "<=", "<" or "=" (a setting, no bound)
    double value = 0;
    QString unit;
    QString meaning;
};

// The limits of a file's text; each line that is no limit is named in `problems`.
QList<WarningLimit> parseLimits(const QString &text, QStringList *problems = nullptr);
// `base` with each of `amendments` replacing the limit of the same type, key
// and operator, or added.
QList<WarningLimit> amendLimits(QList<WarningLimit> base, const QList<WarningLimit> &amendments);
// The limits that bound a float type's values: per key and operator the most
// particular type's (APEX-V1 over APEX over ALL), without settings and
// without the bounds of what a float can send at all ("plausible_...").
QList<WarningLimit> limitsFor(const QList<WarningLimit> &limits, const QString &floatType);
// The decoders' limits file: TOLVANE_LIMITS, else limits.txt beside the
// decoder scripts (the ones linked in the working directory), amended by
// tolvane-limits.txt in the working directory; a few built-in limits when
// there is no file.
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

// Whether the profile numbers tell the surfacings apart: each has one and no
// two share it (a decoder that could not read it, or a counter that started
// again, gives repeats).
bool profileNumbersDistinct(const QList<history::Surfacing> &surfacings);
// A surfacing as legends and labels name it: "Profile 12", with its day
// ("Profile 0, 2009-10-31") where profile numbers repeat or are missing.
QString cycleName(const QList<history::Surfacing> &surfacings, int index);

enum class TrendAxis { Cycle, Time };
// A surfacing's place on the x axis: its profile number where those are
// distinct, else its position in the history from 1; or its first message
// time in ms since 1970.
double trendX(const history::Surfacing &surfacing, int index, TrendAxis axis, bool byProfile);
// The deepest sample of a surfacing's profiles, in dbar; drift samples,
// taken at the parking depth, are no profile's.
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
    QStringList bounds; // the names of the series it bounds
};

struct TrendPlot
{
    TrendGroup group;
    QString title;
    QString unit;
    QList<TrendSeries> series;
    QList<TrendLine> limits;
};

// The key of a limit in the property's unit whose words are all words of
// the property key, the one with most words; "" when none is. The units V
// and mA count as the words "voltage" and "current". "pump_current" bounds
// "current_at_pump_start", "air_pump_current" bounds "air_pump_current",
// "battery_voltage" bounds PROVOR's "battery_pump_on_at_max_p" (V).
QString limitKeyOf(const QString &propertyKey, const QString &unit, const QList<WarningLimit> &limits);

// One plot per group and unit that has values, in group order, with the
// lines of `limits` (already chosen for the float type) that bound its series.
QList<TrendPlot> trendPlots(const QList<history::Surfacing> &surfacings, TrendAxis axis,
                            const QList<WarningLimit> &limits);

} // namespace fleet
