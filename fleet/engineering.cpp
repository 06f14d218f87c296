#include "engineering.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QList<WarningLimit> parseLimits(const QString &text, QStringList *problems)
{
    static const QRegularExpression line(
        QStringLiteral("^(ALL|APEX|APEX-V1|APEX-V2|PROVOR)\\s+(\\w+)\\s+(>=|>|<=|<|=)\\s+(-?(?:\\d+\\.?\\d*|\\.\\d+))\\s+(\\S+)\\s*([^|]*)"));
    QList<WarningLimit> limits;
    int number = 0;
    for (QStringView raw : QStringView(text).split(u'\n')) {
        ++number;
        const QStringView trimmed = raw.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const QRegularExpressionMatch m = line.match(trimmed);
        if (!m.hasMatch()) {
            if (problems)
                problems->append(QStringLiteral("line %1 is not a limit (TYPE KEY OP VALUE UNIT MEANING | SOURCE)").arg(number));
            continue;
        }
        limits.append({m.captured(1), m.captured(2), m.captured(3), m.captured(4).toDouble(),
                       m.captured(5) == u"-" ? QString() : m.captured(5), m.captured(6).trimmed()});
    }
    return limits;
}

QList<WarningLimit> amendLimits(QList<WarningLimit> base, const QList<WarningLimit> &amendments)
{
    for (const WarningLimit &a : amendments) {
        auto same = std::find_if(base.begin(), base.end(), [&](const WarningLimit &b) {
            return b.type == a.type && b.key == a.key && b.op == a.op;
        });
        if (same != base.end())
            *same = a;
        else
            base.append(a);
    }
    return base;
}

QList<WarningLimit> limitsFor(const QList<WarningLimit> &limits, const QString &floatType)
{
    // Most general first, so that the particular ones overwrite them.
    QStringList chain{QStringLiteral("ALL")};
    if (floatType.startsWith(u"APEX"))
        chain << QStringLiteral("APEX") << (floatType == u"APEX V2" ? QStringLiteral("APEX-V2") : QStringLiteral("APEX-V1"));
    else if (floatType.startsWith(u"PROVOR"))
        chain << QStringLiteral("PROVOR");
    std::map<std::pair<QString, QString>, WarningLimit> chosen;
    for (const QString &type : chain)
        for (const WarningLimit &limit : limits)
            if (limit.type == type && limit.op != u"=" && !limit.key.startsWith(u"plausible_"))
                chosen[{limit.key, limit.op}] = limit;
    QList<WarningLimit> out;
    for (const auto &[key, limit] : chosen)
        out.append(limit);
    return out;
}

QList<WarningLimit> warningLimits()
{
    auto read = [](const QString &path, bool *found) {
        QFile file(path);
        *found = file.open(QIODevice::ReadOnly | QIODevice::Text);
        return *found ? parseLimits(QString::fromUtf8(file.readAll())) : QList<WarningLimit>();
    };
    bool found = false;
    QList<WarningLimit> limits;
    QString path = qEnvironmentVariable("TOLVANE_LIMITS");
    if (path.isEmpty()) {
        // The decoders linked in the working directory have their limits beside them.
        const QFileInfo decoder(QStringLiteral("APEXreader-v1.pl"));
        path = QFileInfo(decoder.canonicalFilePath()).dir().filePath(QStringLiteral("limits.txt"));
    }
    limits = read(path, &found);
    if (!found)
        limits = parseLimits(QStringLiteral("APEX quiescent_voltage >= 10.0 V the battery may be failing\n"
                                            "APEX vacuum <= -3.0 inHg the hull may be leaking\n"));
    bool mine = false;
    const QList<WarningLimit> amendments = read(QStringLiteral("tolvane-limits.txt"), &mine);
    return amendLimits(limits, amendments);
}

QString limitKeyOf(const QString &propertyKey, const QString &unit, const QList<WarningLimit> &limits)
{
    QStringList words = propertyKey.split(u'_', Qt::SkipEmptyParts);
    // A PROVOR names its battery reading by what it measures, not as a voltage.
    if (unit == u"V")
        words << QStringLiteral("voltage");
    else if (unit == u"mA")
        words << QStringLiteral("current");
    QString best;
    qsizetype bestWords = 0;
    for (const WarningLimit &limit : limits) {
        if (limit.unit != unit)
            continue;
        const QStringList need = limit.key.split(u'_', Qt::SkipEmptyParts);
        if (need.size() <= bestWords)
            continue;
        if (std::all_of(need.begin(), need.end(), [&](const QString &w) { return words.contains(w); })) {
            best = limit.key;
            bestWords = need.size();
        }
    }
    return best;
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

bool profileNumbersDistinct(const QList<history::Surfacing> &surfacings)
{
    QSet<int> seen;
    for (const history::Surfacing &s : surfacings) {
        if (!s.profileNumber || seen.contains(*s.profileNumber))
            return false;
        seen.insert(*s.profileNumber);
    }
    return true;
}

QString cycleName(const QList<history::Surfacing> &surfacings, int index)
{
    const history::Surfacing &s = surfacings.at(index);
    const QString day = s.firstMessage.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
    if (!s.profileNumber)
        return QStringLiteral("Surfacing %1, %2").arg(index + 1).arg(day);
    if (profileNumbersDistinct(surfacings))
        return QStringLiteral("Profile %1").arg(*s.profileNumber);
    return QStringLiteral("Profile %1, %2").arg(*s.profileNumber).arg(day);
}

double trendX(const history::Surfacing &surfacing, int index, TrendAxis axis, bool byProfile)
{
    if (axis == TrendAxis::Time)
        return double(surfacing.firstMessage.toMSecsSinceEpoch());
    return byProfile ? double(*surfacing.profileNumber) : double(index + 1);
}

std::optional<double> deepestPressure(const history::Surfacing &surfacing)
{
    std::optional<double> deepest;
    for (const history::Profile &profile : surfacing.profiles) {
        // Drift samples are taken at the parking depth, not in the profile.
        if (profile.kind == u"drift" || profile.kind == u"park")
            continue;
        for (const history::Sample &sample : profile.samples)
            if (std::isfinite(sample.pressure) && (!deepest || sample.pressure > *deepest))
                deepest = sample.pressure;
    }
    return deepest;
}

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

    const bool byProfile = profileNumbersDistinct(surfacings);
    for (qsizetype i = 0; i < surfacings.size(); ++i) {
        const history::Surfacing &s = surfacings[i];
        const double x = trendX(s, int(i), axis, byProfile);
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
        for (const TrendSeries &series : plot.series) {
            // The deepest sample is what the decoders check as the profile's depth.
            const QString limitKey = series.key == u"deepest_sample" ? QStringLiteral("profile_depth")
                                                                     : limitKeyOf(series.key, plot.unit, limits);
            if (limitKey.isEmpty())
                continue;
            for (const WarningLimit &limit : limits) {
                // A bound in another unit (the profile depth's ratio) is no line on this axis.
                if (limit.key != limitKey || limit.unit != plot.unit)
                    continue;
                // One line for a value, however many series it bounds.
                const auto same = std::find_if(plot.limits.begin(), plot.limits.end(),
                                               [&](const TrendLine &l) { return l.value == limit.value; });
                if (same != plot.limits.end()) {
                    if (!same->bounds.contains(series.name))
                        same->bounds << series.name;
                    continue;
                }
                const bool low = limit.op.startsWith(u'>');
                plot.limits.append({QStringLiteral("%1 limit %2 %3").arg(low ? u"low" : u"high").arg(limit.value).arg(limit.unit).trimmed(),
                                    limit.value, {series.name}});
            }
        }
        out.append(plot);
    }
    return out;
}

} // namespace fleet
