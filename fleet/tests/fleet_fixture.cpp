#include "fleet_fixture.h"

#include <cmath>

namespace fleet::fixture {

namespace {

history::Property property(const char *key, const char *name, double value, const char *unit, int decimals)
{
    history::Property p;
    p.key = QString::fromLatin1(key);
    p.name = QString::fromLatin1(name);
    p.value = value;
    p.unit = QString::fromLatin1(unit);
    p.text = QStringLiteral("%1 %2").arg(QString::number(value, 'f', decimals), p.unit).trimmed();
    return p;
}

} // namespace

history::Surfacing surfacing(const FloatPlan &plan, int index)
{
    history::Surfacing s;
    s.id = index + 1;
    s.argosId = plan.argosId;
    s.firstMessage = plan.start.addSecs(plan.cycleSeconds * index);
    s.lastMessage = s.firstMessage.addSecs(6 * 3600);
    s.profileNumber = index + 1;
    static const char *const classes[] = {"2", "1", "3", "A", "B", "0", "G"};
    for (int f = 0; f < plan.fixesPerCycle; ++f) {
        history::Fix fix;
        fix.time = s.firstMessage.addSecs(1800 + 5400 * f);
        fix.latitude = plan.latitude + plan.driftNorth * index + 0.01 * f;
        double lon = plan.longitude + plan.driftEast * index + 0.012 * f;
        lon = std::fmod(lon + 540.0, 360.0) - 180.0;
        fix.longitude = lon;
        fix.locationClass = QString::fromLatin1(classes[(index + f) % 7]);
        fix.satellite = QStringLiteral("K");
        s.fixes.append(fix);
    }
    const bool missing = index % 4 == 3;
    s.counts = {18, missing ? 17 : 18, missing ? 17 : 18, 1, missing ? 1 : 0};
    if (missing)
        s.warnings.append(QStringLiteral("1 of 18 messages missing."));
    const double volts = 14.9 - 0.02 * index;
    if (volts < 10.0)
        s.warnings.append(QStringLiteral("Quiescent voltage low."));
    s.properties = {
        property("quiescent_voltage_at_park_end", "Quiescent voltage at park end", volts, "V", 1),
        property("voltage_at_pump_start", "Voltage at pump start", volts - 1.2, "V", 1),
        property("current_at_pump_start", "Current at pump start", 36.9 + 0.1 * (index % 5), "mA", 1),
        property("vacuum_at_park_end", "Vacuum at park end", -8.5 + 0.01 * index, "inHg", 1),
        property("surface_pressure", "Surface pressure", -0.6 + 0.1 * (index % 3), "dbar", 1),
        property("surface_piston_position", "Surface piston position", 227 - (index % 3), "counts", 0),
        property("park_piston_position", "Park piston position", 84 + (index % 2), "counts", 0),
        property("pump_time", "Pump time", 1200 + 3 * index, "s", 0),
        property("up_time", "Up time", 12, "h", 0),
        property("argos_repetition", "Argos repetition rate", 44, "s", 0),
    };
    history::Profile ascent;
    ascent.kind = QStringLiteral("ascent");
    for (int k = 0; k < plan.samplesPerProfile; ++k) {
        history::Sample sample;
        const double fraction = 1.0 - double(k) / std::max(1, plan.samplesPerProfile - 1);
        sample.pressure = 2000.0 * fraction + 4.0;
        sample.temperature = 2.0 + 12.0 * std::exp(-sample.pressure / 400.0) + 0.05 * (index % 7);
        sample.salinity = 34.7 - 0.6 * std::exp(-sample.pressure / 300.0) + 0.01 * (index % 5);
        sample.pressureQc = sample.temperatureQc = sample.salinityQc = 1;
        if (missing && k == plan.samplesPerProfile / 2)
            sample.gapBefore = true;
        if (index % 5 == 4 && k == plan.samplesPerProfile / 3) {
            sample.temperature += 3.0;
            sample.temperatureQc = 4;
        }
        ascent.samples.append(sample);
    }
    s.profiles.append(ascent);
    return s;
}

QList<history::Surfacing> surfacings(const FloatPlan &plan)
{
    QList<history::Surfacing> out;
    for (int i = 0; i < plan.cycles; ++i)
        out.append(surfacing(plan, i));
    return out;
}

history::FloatSummary summary(const FloatPlan &plan, const QList<history::Surfacing> &list)
{
    history::FloatSummary f;
    f.argosId = plan.argosId;
    f.floatType = plan.floatType;
    f.floatId = plan.floatId;
    f.surfacings = int(list.size());
    if (!list.isEmpty()) {
        const history::Surfacing &last = list.last();
        f.lastReport = last.lastMessage;
        if (!last.fixes.isEmpty())
            f.lastFix = last.fixes.last();
        f.health = last.counts.missing > 0 ? history::Health::MissingMessages
                   : last.warnings.isEmpty() ? history::Health::Good
                                             : history::Health::Warning;
    }
    return f;
}

void put(MemorySource &source, const FloatPlan &plan)
{
    const QList<history::Surfacing> list = surfacings(plan);
    source.put(summary(plan, list), list);
}

void fillFleet(MemorySource &source, int floats, int cycles, const QDateTime &now)
{
    for (int i = 0; i < floats; ++i) {
        FloatPlan plan;
        plan.argosId = QString::number(10000 + 37 * i);
        plan.floatId = QString::number(3900000 + i);
        plan.floatType = i % 3 == 0 ? QStringLiteral("APEX V1") : i % 3 == 1 ? QStringLiteral("APEX V2") : QStringLiteral("PROVOR SBE STANDARD");
        plan.cycles = cycles;
        plan.start = now.addSecs(-plan.cycleSeconds * cycles + 86400 * (i % 5));
        plan.longitude = -170.0 + (i * 47) % 340;
        plan.latitude = -60.0 + (i * 13) % 110;
        plan.driftEast = 0.05 + 0.02 * (i % 4);
        put(source, plan);
    }
}

} // namespace fleet::fixture
