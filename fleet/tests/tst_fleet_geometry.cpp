// The rules the Float History window computes with, without widgets: the
// map's geometry, the overdue mark, the trends and the profile lines.

#include "engineering.h"
#include "fleet_fixture.h"
#include "fleet_model.h"
#include "map_geometry.h"
#include "profiles_view.h"
#include "track_view.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace fleet;

class FleetGeometryTest : public QObject
{
    Q_OBJECT
private slots:
    void labelsDegrees();
    void choosesGraticuleSteps();
    void landOutlineIsShipped();
    void trackAcrossTheAntimeridianIsContinuous();
    void fixesFlaggedBadAreOffTheTrack();
    void usualCycleAndOverdue_data();
    void usualCycleAndOverdue();
    void trendsGroupPropertiesWithLimits();
    void provorTrendsTakeTheirOwnLimits();
    void cyclesNamedAndPlacedWhenProfileNumbersRepeat();
    void trendsAgainstTime();
    void readsLimits();
    void profileLinesBreakAndMarkFlags();
};

void FleetGeometryTest::labelsDegrees()
{
    QCOMPARE(longitudeLabel(170), QStringLiteral("170°E"));
    QCOMPARE(longitudeLabel(190), QStringLiteral("170°W"));
    QCOMPARE(longitudeLabel(-180), QStringLiteral("180°"));
    QCOMPARE(longitudeLabel(540), QStringLiteral("180°"));
    QCOMPARE(longitudeLabel(0), QStringLiteral("0°"));
    QCOMPARE(longitudeLabel(-0.5), QStringLiteral("0.5°W"));
    QCOMPARE(latitudeLabel(-30), QStringLiteral("30°S"));
    QCOMPARE(latitudeLabel(45), QStringLiteral("45°N"));
    QCOMPARE(latitudeLabel(0), QStringLiteral("0°"));
}

void FleetGeometryTest::choosesGraticuleSteps()
{
    QCOMPARE(graticuleStep(360), 45.0);
    QCOMPARE(graticuleStep(40), 5.0);
    QCOMPARE(graticuleStep(3), 0.5);
    QCOMPARE(graticuleStep(1000), 90.0);
}

void FleetGeometryTest::landOutlineIsShipped()
{
    const QList<QPolygonF> &rings = landRings();
    QVERIFY2(rings.size() > 100, "the land rings are compiled in");
    QRectF all;
    qsizetype points = 0;
    for (const QPolygonF &ring : rings) {
        all = all.united(ring.boundingRect());
        points += ring.size();
    }
    QVERIFY(points > 5000);
    QCOMPARE(all.left(), -180.0);
    QVERIFY(all.right() > 180.0 && all.right() < 200.0); // Chukotka runs on past 180
    QVERIFY(all.top() < -85 && all.bottom() > 83);
    // No ring jumps across the map, its closing edge included: Fiji,
    // Chukotka and Wrangel Island cross the antimeridian, Antarctica goes
    // round the pole and closes along it.
    for (const QPolygonF &ring : rings) {
        QVERIFY(ring.boundingRect().left() >= -180.0 && ring.boundingRect().left() < 180.0);
        for (qsizetype i = 0; i < ring.size(); ++i) {
            const QPointF a = ring[i], b = ring[(i + 1) % ring.size()];
            const bool alongAPole = std::abs(a.y()) == 90.0 && b.y() == a.y();
            QVERIFY2(alongAPole || std::abs(b.x() - a.x()) <= 180.0, qPrintable(QStringLiteral("%1,%2 to %3,%4").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y())));
        }
    }
    QVERIFY(std::any_of(rings.begin(), rings.end(), [](const QPolygonF &r) {
        return r.boundingRect().top() == -90.0 && r.boundingRect().width() == 360.0;
    }));
}

void FleetGeometryTest::trackAcrossTheAntimeridianIsContinuous()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("1");
    plan.longitude = 178.9;
    plan.driftEast = 0.5;
    plan.cycles = 6;
    const QList<history::Surfacing> list = fixture::surfacings(plan);
    const TrackGeometry g = trackGeometry(list);

    QCOMPARE(g.points.size(), 18);
    QCOMPARE(g.firstFixLine.size(), 6);
    // The fixes run on east past 180 instead of jumping to -180.
    for (qsizetype i = 0; i < g.points.size(); ++i) {
        const history::Fix &fix = list[g.points[i].cycle].fixes[i % 3];
        QCOMPARE(g.points[i].time, fix.time);
        QCOMPARE(g.points[i].locationClass, fix.locationClass);
        QCOMPARE(normalizedLongitude(g.points[i].position.x()), fix.longitude);
        QCOMPARE(g.points[i].position.y(), fix.latitude);
        QCOMPARE(g.points[i].firstFix, i % 3 == 0);
        if (i > 0)
            QVERIFY(g.points[i].position.x() > g.points[i - 1].position.x());
    }
    QVERIFY(list.last().fixes.first().longitude < -178);
    QCOMPARE(g.firstFixLine.last().x() - g.firstFixLine.first().x(), 2.5);
    QVERIFY(g.bounds.width() < 3.0);
    // Westwards from 179.5W to 178E: drawn on the side where most of it lies.
    plan.longitude = -179.5;
    plan.driftEast = -0.5;
    const TrackGeometry westward = trackGeometry(fixture::surfacings(plan));
    QCOMPARE(westward.bounds.left(), 178.0);
    QCOMPARE(westward.bounds.right(), 180.5 + 0.024);

    // A fix flagged bad a quarter of the world away (a position of 0, 0)
    // between two cycles either side of 180 breaks the track not, nor
    // makes the map of the world; it is drawn on the track's side.
    plan.longitude = 178.9;
    plan.driftEast = 0.5;
    QList<history::Surfacing> strayed = fixture::surfacings(plan);
    history::Fix stray = strayed[3].fixes.first();
    stray.latitude = stray.longitude = 0;
    stray.time = stray.time.addSecs(-60);
    stray.qc = 4;
    strayed[3].fixes.prepend(stray);
    const TrackGeometry s = trackGeometry(strayed);
    QCOMPARE(s.bounds, g.bounds);
    QCOMPARE(s.firstFixLine, g.firstFixLine);
    QVERIFY(s.points[9].bad);
    QCOMPARE(normalizedLongitude(s.points[9].position.x()) + 1.0, 1.0);
    QVERIFY(qAbs(s.points[9].position.x() - s.points[8].position.x()) <= 180.0);
}

// A stray fix that the tests flagged bad, first of its cycle, is shown but
// draws neither the line nor the map's bounds to it; a track of bad fixes
// alone is still shown where it is.
void FleetGeometryTest::fixesFlaggedBadAreOffTheTrack()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("1");
    plan.cycles = 3;
    QList<history::Surfacing> list = fixture::surfacings(plan);
    const TrackGeometry good = trackGeometry(list);
    history::Fix stray = list[1].fixes.first();
    stray.latitude += 30;
    stray.time = stray.time.addSecs(-60);
    stray.qc = 4;
    list[1].fixes.prepend(stray);
    const TrackGeometry g = trackGeometry(list);
    QCOMPARE(g.points.size(), good.points.size() + 1);
    QCOMPARE(g.firstFixLine, good.firstFixLine);
    QCOMPARE(g.bounds, good.bounds);
    QCOMPARE(std::count_if(g.points.cbegin(), g.points.cend(), [](const TrackPoint &p) { return p.bad; }), 1);
    // The colours run over the good fixes' times, from the earliest to the
    // latest: a bad clock's 1990 as the last point, or a date years ahead
    // as the first, stretches them not.
    QCOMPARE(g.firstTime, good.points.first().time);
    QCOMPARE(g.lastTime, good.points.last().time);
    history::Fix dated1990 = list[2].fixes.last(), datedAhead = list[0].fixes.first();
    dated1990.time = QDateTime(QDate(1990, 1, 1), QTime(0, 0), Qt::UTC);
    dated1990.qc = 4;
    datedAhead.time = QDateTime(QDate(2040, 1, 1), QTime(0, 0), Qt::UTC);
    datedAhead.qc = 4;
    QList<history::Surfacing> misdated = list;
    misdated[2].fixes.append(dated1990);
    misdated[0].fixes.prepend(datedAhead);
    const TrackGeometry m = trackGeometry(misdated);
    QCOMPARE(m.points.first().time, datedAhead.time);
    QCOMPARE(m.points.last().time, dated1990.time);
    QCOMPARE(m.firstTime, good.points.first().time);
    QCOMPARE(m.lastTime, good.points.last().time);

    QList<history::Surfacing> allBad = list.mid(1, 1);
    for (history::Fix &f : allBad[0].fixes)
        f.qc = 4;
    const TrackGeometry bad = trackGeometry(allBad);
    QVERIFY(bad.firstFixLine.isEmpty());
    QCOMPARE(bad.bounds.bottom(), stray.latitude); // the northernmost, in the bounds
    QVERIFY(!bad.firstTime.isValid() && !bad.lastTime.isValid()); // no fix in the colours
}

void FleetGeometryTest::usualCycleAndOverdue_data()
{
    QTest::addColumn<QList<int>>("intervalHours");
    QTest::addColumn<int>("silentHours");
    QTest::addColumn<int>("usualHours"); // -1: none
    QTest::addColumn<bool>("overdue");
    QTest::newRow("ten-day cycle, on time") << QList<int>{240, 240, 240} << 250 << 240 << false;
    QTest::newRow("ten-day cycle, just within") << QList<int>{240, 240, 240} << 311 << 240 << false;
    QTest::newRow("ten-day cycle, overdue") << QList<int>{240, 240, 240} << 313 << 240 << true;
    QTest::newRow("one short cycle among long") << QList<int>{240, 24, 240, 240} << 250 << 240 << false;
    QTest::newRow("changed to five days lately")
        << QList<int>{240, 240, 240, 240, 120, 120, 120, 120, 120, 120} << 200 << 120 << true;
    QTest::newRow("one surfacing") << QList<int>{} << 5000 << -1 << false;
}

void FleetGeometryTest::usualCycleAndOverdue()
{
    QFETCH(QList<int>, intervalHours);
    QFETCH(int, silentHours);
    QFETCH(int, usualHours);
    QFETCH(bool, overdue);
    QDateTime t(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    QList<QDateTime> times{t};
    for (int h : intervalHours)
        times.append(t = t.addSecs(h * 3600));
    const auto usual = usualCycleSeconds(times);
    QCOMPARE(usual.has_value(), usualHours >= 0);
    if (usual)
        QCOMPARE(*usual, qint64(usualHours) * 3600);
    QCOMPARE(isOverdue(t, usual, t.addSecs(qint64(silentHours) * 3600)), overdue);
}

void FleetGeometryTest::trendsGroupPropertiesWithLimits()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("1");
    plan.cycles = 5;
    QList<history::Surfacing> list = fixture::surfacings(plan);
    list[2].profileNumber = 7; // out of order but distinct: still the x
    const QList<WarningLimit> limits = parseLimits(QStringLiteral(
        "APEX quiescent_voltage >= 9.5 V the battery may be failing\n"
        "APEX load_voltage >= 8.0 V\n" // no property of these has all its words
        "APEX vacuum <= -4 inHg the hull may be leaking\n"
        "APEX profile_depth >= 1500 dbar\n"));
    const QList<TrendPlot> plots = trendPlots(list, TrendAxis::Cycle, limits);

    QStringList titles;
    for (const TrendPlot &p : plots)
        titles.append(p.title);
    QCOMPARE(titles, (QStringList{"Battery voltages (V)", "Currents (mA)", "Vacuum and internal pressure (inHg)",
                                  "Surface pressure (dbar)", "Piston positions (counts)", "Pump time (s)",
                                  "Profile depth (dbar)"}));
    const TrendPlot &volts = plots[0];
    QCOMPARE(volts.series.size(), 2);
    QCOMPARE(volts.series[0].name, QStringLiteral("Quiescent voltage at park end"));
    QCOMPARE(volts.series[0].points.size(), 5);
    QCOMPARE(volts.series[0].points[0], QPointF(1, 14.9));
    QCOMPARE(volts.series[0].points[2], QPointF(7, 14.9 - 0.04));
    QCOMPARE(volts.series[0].cycles, (QList<int>{0, 1, 2, 3, 4}));
    QCOMPARE(volts.limits.size(), 1);
    QCOMPARE(volts.limits[0].value, 9.5);
    QCOMPARE(volts.limits[0].label, QStringLiteral("low limit 9.5 V"));
    QCOMPARE(plots[2].limits.size(), 1);
    QCOMPARE(plots[2].limits[0].value, -4.0);
    QVERIFY(plots[1].limits.isEmpty());
    QCOMPARE(plots[6].series[0].name, QStringLiteral("Deepest sample"));
    QCOMPARE(plots[6].limits.size(), 1);
    QCOMPARE(plots[6].limits[0].label, QStringLiteral("low limit 1500 dbar"));
    QCOMPARE(plots[6].series[0].points[0].y(), 2004.0);
    // Mission settings and counts are no engineering values.
    for (const TrendPlot &p : plots)
        for (const TrendSeries &s : p.series)
            QVERIFY2(s.key != u"up_time" && s.key != u"argos_repetition", qPrintable(s.key));
}

void FleetGeometryTest::cyclesNamedAndPlacedWhenProfileNumbersRepeat()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("1");
    plan.cycles = 3;
    QList<history::Surfacing> list = fixture::surfacings(plan);
    QVERIFY(profileNumbersDistinct(list));
    QCOMPARE(cycleName(list, 1), QStringLiteral("Profile 2"));
    list[2].profileNumber = 2;
    QVERIFY(!profileNumbersDistinct(list));
    QCOMPARE(cycleName(list, 1), QStringLiteral("Profile 2, 2009-01-11"));
    list[0].profileNumber.reset();
    QCOMPARE(cycleName(list, 0), QStringLiteral("Surfacing 1, 2009-01-01"));
    // Against the cycle, the surfacings' positions then.
    const QList<TrendPlot> plots = trendPlots(list, TrendAxis::Cycle, {});
    QCOMPARE(plots[0].series[0].points[0].x(), 1.0);
    QCOMPARE(plots[0].series[0].points[2].x(), 3.0);
}

void FleetGeometryTest::trendsAgainstTime()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("1");
    plan.cycles = 3;
    const QList<history::Surfacing> list = fixture::surfacings(plan);
    const QList<TrendPlot> plots = trendPlots(list, TrendAxis::Time, {});
    QCOMPARE(plots[0].series[0].points[1].x(), double(list[1].firstMessage.toMSecsSinceEpoch()));
}

void FleetGeometryTest::readsLimits()
{
    QStringList problems;
    const QList<WarningLimit> all = parseLimits(QStringLiteral(
        "# TYPE KEY OP VALUE UNIT MEANING | SOURCE\n"
        "APEX quiescent_voltage >= 10.0 V the battery may be failing | judgement\n"
        "APEX-V2 quiescent_voltage >= 9.0 V a V2 pack runs lower | judgement\n"
        "ALL quiescent_voltage <= 16.5 V corrupt\n"
        "APEX plausible_voltage >= 6.0 V not a reading\n"
        "ALL qc_spike_deep_from = 500 dbar\n"
        "PROVOR battery_voltage >= 7.5 V\n"
        "\n"
        "APEX pump_time <= lots s\n"), &problems);
    QCOMPARE(all.size(), 6);
    QCOMPARE(all[0].type, QStringLiteral("APEX"));
    QCOMPARE(all[0].key, QStringLiteral("quiescent_voltage"));
    QCOMPARE(all[0].op, QStringLiteral(">="));
    QCOMPARE(all[0].value, 10.0);
    QCOMPARE(all[0].unit, QStringLiteral("V"));
    QCOMPARE(all[0].meaning, QStringLiteral("the battery may be failing"));
    QCOMPARE(problems, QStringList{"line 9 is not a limit (TYPE KEY OP VALUE UNIT MEANING | SOURCE)"});

    auto describe = [](const QList<WarningLimit> &limits) {
        QStringList out;
        for (const WarningLimit &l : limits)
            out.append(QStringLiteral("%1 %2 %3").arg(l.key, l.op).arg(l.value));
        return out;
    };
    // The particular type wins per key and operator; settings and plausibility bounds are no warning lines.
    QCOMPARE(describe(limitsFor(all, QStringLiteral("APEX V1"))), (QStringList{"quiescent_voltage <= 16.5", "quiescent_voltage >= 10"}));
    QCOMPARE(describe(limitsFor(all, QStringLiteral("APEX V2"))), (QStringList{"quiescent_voltage <= 16.5", "quiescent_voltage >= 9"}));
    QCOMPARE(describe(limitsFor(all, QStringLiteral("PROVOR SBE STANDARD"))),
             (QStringList{"battery_voltage >= 7.5", "quiescent_voltage <= 16.5"}));
    // A user's line replaces the one of the same type, key and operator.
    const QList<WarningLimit> amended = amendLimits(all, parseLimits(QStringLiteral("APEX quiescent_voltage >= 11 V\nAPEX vacuum <= -3 inHg\n")));
    QCOMPARE(describe(limitsFor(amended, QStringLiteral("APEX V1"))),
             (QStringList{"quiescent_voltage <= 16.5", "quiescent_voltage >= 11", "vacuum <= -3"}));

    // Which limit bounds a property: all its words, the unit's quantity among them, the most of them, in its unit.
    const QList<WarningLimit> keys = parseLimits(QStringLiteral(
        "APEX pump_current <= 700 mA\nAPEX air_pump_current <= 700 mA\nAPEX quiescent_voltage >= 10 V\nAPEX vacuum <= -3 inHg\n"
        "PROVOR battery_voltage >= 8.0 V\nPROVOR surface_pressure >= -5 dbar\nAPEX pump_time <= 3600 s\n"));
    const struct { const char *property, *unit, *limit; } cases[] = {
        {"current_at_pump_start", "mA", "pump_current"},
        {"air_pump_current", "mA", "air_pump_current"},
        {"quiescent_battery_voltage", "V", "quiescent_voltage"},
        {"vacuum_at_park_end", "inHg", "vacuum"},
        {"voltage_at_pump_start", "V", ""},
        {"battery_pump_on_at_max_p", "V", "battery_voltage"},
        {"surface_pressure_offset", "dbar", "surface_pressure"},
        {"surface_pressure_offset", "inHg", ""},
        {"pump_time", "s", "pump_time"},
        {"pump_time_at_park", "min", ""},
    };
    for (const auto &c : cases)
        QVERIFY2(limitKeyOf(QLatin1String(c.property), QLatin1String(c.unit), keys) == QLatin1String(c.limit),
                 qPrintable(QStringLiteral("%1 (%2)").arg(QLatin1String(c.property), QLatin1String(c.unit))));
}

void FleetGeometryTest::provorTrendsTakeTheirOwnLimits()
{
    // As the decoder names them, with the limits it checks them against.
    const QList<WarningLimit> limits = limitsFor(parseLimits(QStringLiteral(
        "PROVOR battery_voltage >= 8.0 V the battery may be failing\n"
        "PROVOR surface_pressure >= -5 dbar drifting\n"
        "PROVOR profile_depth >= 0.8 ratio cut short\n")), QStringLiteral("PROVOR SBE STANDARD"));
    QList<history::Surfacing> list;
    for (int i = 0; i < 3; ++i) {
        history::Surfacing s;
        s.argosId = QStringLiteral("60000");
        s.firstMessage = QDateTime(QDate(2009, 10, 1 + 10 * i), QTime(14, 40), Qt::UTC);
        s.properties = {{QStringLiteral("battery_pump_on_at_max_p"), QStringLiteral("Battery, pump on at max P"),
                         QStringLiteral("8.8 V"), 8.8 - 0.1 * i, QStringLiteral("V")},
                        {QStringLiteral("surface_pressure_offset"), QStringLiteral("Surface pressure offset"),
                         QStringLiteral("-2 dbar"), -2.0, QStringLiteral("dbar")}};
        history::Profile ascent{QStringLiteral("ascent"), {}}, drift{QStringLiteral("drift"), {}};
        for (double p : {400.0 - 100 * i, 200.0, 10.0}) {
            history::Sample x;
            x.pressure = p;
            ascent.samples.append(x);
        }
        history::Sample parked;
        parked.pressure = 1000;
        drift.samples = {parked, parked};
        s.profiles = {ascent, drift};
        list.append(s);
    }
    const QList<TrendPlot> plots = trendPlots(list, TrendAxis::Cycle, limits);
    QCOMPARE(plots.size(), 3);
    QCOMPARE(plots[0].title, QStringLiteral("Battery voltages (V)"));
    QCOMPARE(plots[0].limits.size(), 1);
    QCOMPARE(plots[0].limits[0].label, QStringLiteral("low limit 8 V"));
    QCOMPARE(plots[1].limits.size(), 1);
    QCOMPARE(plots[1].limits[0].value, -5.0);
    // The profile's depth, not the parking depth of the drift samples; its
    // limit is a ratio to another pressure, no line in dbar.
    QCOMPARE(plots[2].title, QStringLiteral("Profile depth (dbar)"));
    QCOMPARE(plots[2].series[0].points, (QList<QPointF>{{1, 400}, {2, 300}, {3, 200}}));
    QVERIFY(plots[2].limits.isEmpty());
}

void FleetGeometryTest::profileLinesBreakAndMarkFlags()
{
    history::Profile profile;
    auto sample = [](double p, double t, double s, int tQc = 1, bool gap = false) {
        history::Sample x;
        x.pressure = p;
        x.temperature = t;
        x.salinity = s;
        x.temperatureQc = tQc;
        x.gapBefore = gap;
        return x;
    };
    profile.samples = {sample(1000, 4, 34.5), sample(800, 5, 34.4), sample(600, 6, 34.3, 1, true),
                       sample(400, NAN, 34.2), sample(200, 9, 34.1, 4), sample(100, 12, 34.0, 3)};
    const ProfileLines t = profileLines(profile, ProfileVariable::Temperature);
    QCOMPARE(t.segments.size(), 3);
    QCOMPARE(t.segments[0], (QPolygonF{{4, 1000}, {5, 800}}));
    QCOMPARE(t.segments[1], (QPolygonF{{6, 600}}));
    QCOMPARE(t.segments[2], (QPolygonF{{9, 200}, {12, 100}}));
    QCOMPARE(t.flagged, (QList<QPointF>{{9, 200}, {12, 100}}));
    const ProfileLines s = profileLines(profile, ProfileVariable::Salinity);
    QCOMPARE(s.segments.size(), 2); // salinity goes on through the missing temperature
    QCOMPARE(s.segments[1].size(), 4);
    QVERIFY(s.flagged.isEmpty());
}

QTEST_GUILESS_MAIN(FleetGeometryTest)
#include "tst_fleet_geometry.moc"
