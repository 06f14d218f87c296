#include "engineering.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace fleet {

QString groupTitle(TrendGroup group)
{
    switch (group) {
    case TrendGroup::BatteryVoltages: return QStringLiteral("Battery voltages");
    case TrendGroup::Currents: return QStringLiteral("Currents");
    case TrendGroup::Vacuum: return QStringLiteral("Vacuum and internal pressure");
    case TrendGroup::SurfacePressure: return QStringLiteral("Surface pressure");
    case TrendGroup::PistonPositions: return QStringLiteral("Piston positions");
    case TrendGroup::PumpTime: return QStringLiteral("Pump time");
    case TrendGroup::ProfileDepth: return QStringLiteral("Profile depth");
    }
    return {};
}

std::optional<TrendGroup> trendGroup(const history::Property &property)
{
    if (!property.value)
        return std::nullopt;
    const QString name = (property.key + u' ' + property.name).toLower().replace(u'_', u' ');
    const QString &unit = property.unit;
    if (name.contains(u"piston"))
        return TrendGroup::PistonPositions;
    if (name.contains(u"pump") && unit == u"s")
        return TrendGroup::PumpTime;
    if (unit == u"V")
        return TrendGroup::BatteryVoltages;
    if (unit == u"mA" || unit == u"A")
        return TrendGroup::Currents;
    if (name.contains(u"vacuum") || name.contains(u"internal pressure") || unit == u"inHg")
        return TrendGroup::Vacuum;
    if (name.contains(u"surface pressure"))
        return TrendGroup::SurfacePressure;
    if (name.contains(u"profile") && (name.contains(u"depth") || name.contains(u"pressure")) && unit == u"dbar")
        return TrendGroup::ProfileDepth;
    return std::nullopt;
}

QList<WarningLimit> parseLimits(const QString &text, QString *error)
{
    QList<WarningLimit> limits;
    int lineNumber = 0;
    for (QStringView line : QStringView(text).split(u'\n')) {
        ++lineNumber;
        const qsizetype hash = line.indexOf(u'#');
        if (hash >= 0)
            line = line.left(hash);
        const auto words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        auto bound = [](QStringView word, bool *ok) -> std::optional<double> {
            *ok = true;
            if (word == u"-")
                return std::nullopt;
            return word.toDouble(ok);
        };
        bool okLow = false, okHigh = false;
        WarningLimit limit;
        if (words.size() >= 3) {
            limit.key = words[0].toString();
            limit.low = bound(words[1], &okLow);
            limit.high = bound(words[2], &okHigh);
        }
        if (!okLow || !okHigh) {
            if (error)
                *error = QStringLiteral("line %1: expected KEY LOW HIGH").arg(lineNumber);
            continue;
        }
        limits.append(limit);
    }
    return limits;
}

QList<WarningLimit> warningLimits()
{
    const QString path = qEnvironmentVariable("TOLVANE_LIMITS");
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            return parseLimits(QString::fromUtf8(file.readAll()));
    }
    // A battery pack near its end, and a hull that lets air in.
    return parseLimits(QStringLiteral("*voltage* 9.5 -\n*vacuum* - -4.0\n"));
}

QList<EngineeringColumn> engineeringColumns(const QList<history::Surfacing> &surfacings)
{
    std::map<int, QList<EngineeringColumn>> byGroup;
    QSet<QString> seen;
    for (const history::Surfacing &s : surfacings)
        for (const history::Property &p : s.properties) {
            const auto group = trendGroup(p);
            if (!group || seen.contains(p.key))
                continue;
            seen.insert(p.key);
            byGroup[int(*group)].append({p.key, p.name, p.unit});
        }
    QList<EngineeringColumn> columns;
    for (const auto &[group, list] : byGroup)
        columns += list;
    return columns;
}

double trendX(const history::Surfacing &surfacing, int index, TrendAxis axis)
{
    if (axis == TrendAxis::Time)
        return double(surfacing.firstMessage.toMSecsSinceEpoch());
    return surfacing.profileNumber ? double(*surfacing.profileNumber) : double(index + 1);
}

std::optional<double> deepestPressure(const history::Surfacing &surfacing)
{
    std::optional<double> deepest;
    for (const history::Profile &profile : surfacing.profiles)
        for (const history::Sample &sample : profile.samples)
            if (std::isfinite(sample.pressure) && (!deepest || sample.pressure > *deepest))
                deepest = sample.pressure;
    return deepest;
}

namespace {
bool limitApplies(const WarningLimit &limit, const QString &key)
{
    if (limit.key == key)
        return true;
    if (!limit.key.contains(u'*') && !limit.key.contains(u'?'))
        return false;
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(limit.key),
                                     QRegularExpression::CaseInsensitiveOption);
    return pattern.match(key).hasMatch();
}
} // namespace

QList<TrendPlot> trendPlots(const QList<history::Surfacing> &surfacings, TrendAxis axis,
                            const QList<WarningLimit> &limits)
{
    // Plots keyed by group and unit; series by property key, in first-seen order.
    std::map<std::pair<int, QString>, TrendPlot> plots;
    auto seriesFor = [&](TrendGroup group, const QString &unit, const QString &key, const QString &name) -> TrendSeries & {
        TrendPlot &plot = plots[{int(group), unit}];
        if (plot.series.isEmpty()) {
            plot.group = group;
            plot.unit = unit;
            plot.title = unit.isEmpty() ? groupTitle(group) : QStringLiteral("%1 (%2)").arg(groupTitle(group), unit);
        }
        for (TrendSeries &series : plot.series)
            if (series.key == key)
                return series;
        plot.series.append({key, name, {}, {}});
        return plot.series.last();
    };

    for (qsizetype i = 0; i < surfacings.size(); ++i) {
        const history::Surfacing &s = surfacings[i];
        const double x = trendX(s, int(i), axis);
        for (const history::Property &p : s.properties)
            if (const auto group = trendGroup(p)) {
                TrendSeries &series = seriesFor(*group, p.unit, p.key, p.name);
                series.points.append({x, *p.value});
                series.cycles.append(int(i));
            }
        if (const auto deepest = deepestPressure(s)) {
            TrendSeries &series = seriesFor(TrendGroup::ProfileDepth, QStringLiteral("dbar"), QStringLiteral("deepest_sample"),
                                            QStringLiteral("Deepest sample"));
            series.points.append({x, *deepest});
            series.cycles.append(int(i));
        }
    }

    QList<TrendPlot> out;
    for (auto &[key, plot] : plots) {
        for (const TrendSeries &series : plot.series)
            for (const WarningLimit &limit : limits) {
                if (!limitApplies(limit, series.key))
                    continue;
                auto add = [&](const char *which, double value) {
                    for (const TrendLine &line : plot.limits)
                        if (line.value == value)
                            return;
                    plot.limits.append({QStringLiteral("%1 limit %2 %3").arg(QLatin1String(which)).arg(value).arg(plot.unit).trimmed(), value});
                };
                if (limit.low)
                    add("low", *limit.low);
                if (limit.high)
                    add("high", *limit.high);
            }
        out.append(plot);
    }
    return out;
}

} // namespace fleet
