#pragma once

// Floats made up in code, for the tests, the benchmark and the screenshots.

#include "fleet_source.h"

namespace fleet::fixture {

struct FloatPlan
{
    QString argosId;
    QString floatType = QStringLiteral("APEX V1");
    QString floatId;
    int cycles = 10;
    qint64 cycleSeconds = 10 * 86400;
    QDateTime start = QDateTime(QDate(2009, 1, 1), QTime(6, 0), Qt::UTC);
    double longitude = 77.9; // of the first fix
    double latitude = -68.5;
    double driftEast = 0.3; // degrees per cycle
    double driftNorth = 0.05;
    int fixesPerCycle = 3;
    int samplesPerProfile = 30;
};

// Surfacing `index` of the plan: fixes drifting east, a battery slowly
// running down, a vacuum slowly rising; every fourth cycle misses a message
// and has its profile broken, every fifth has a sample flagged bad.
history::Surfacing surfacing(const FloatPlan &plan, int index);
QList<history::Surfacing> surfacings(const FloatPlan &plan);
history::FloatSummary summary(const FloatPlan &plan, const QList<history::Surfacing> &surfacings);
void put(MemorySource &source, const FloatPlan &plan);

// `floats` floats of `cycles` cycles each, spread over the oceans.
void fillFleet(MemorySource &source, int floats, int cycles, const QDateTime &now);

} // namespace fleet::fixture
