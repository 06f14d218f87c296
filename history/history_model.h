#pragma once

// What the history store holds of each float, as plain values: the store
// fills them, the command line and the Float History window read them.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>

namespace history {

// The Argos error ellipse of a fix, where the listing gives one.
struct ErrorEllipse
{
    double radiusM = NAN;
    double semiMajorM = NAN;
    double semiMinorM = NAN;
    double orientationDeg = NAN;
};

struct Fix
{
    QDateTime time; // UTC
    double latitude = NAN;
    double longitude = NAN; // -180 to 180
    QString locationClass;  // "G", "3", "2", "1", "0", "A", "B", "Z" or ""
    QString satellite;
    std::optional<ErrorEllipse> ellipse;
    // Its Argo flag: 1 good, 4 bad (an impossible date or speed); 0 when
    // no test was made (a decode older than the tests).
    int qc = 0;
    bool failedQc() const { return qc == 3 || qc == 4; }
};

// One engineering or mission value of a surfacing.
struct Property
{
    QString key;  // stable, e.g. "quiescent_voltage_at_park_end"
    QString name; // as the panel shows it, e.g. "Quiescent voltage at park end"
    QString text; // as the panel shows it, e.g. "10.3 V"
    std::optional<double> value;
    QString unit; // "V", "mA", "dbar", "inHg", "counts", "s", ... or ""
};

// Argo flag scale: 1 good, 3 probably bad, 4 bad, 9 missing; 0 not checked.
struct Sample
{
    double pressure = NAN; // dbar
    double temperature = NAN; // degC
    double salinity = NAN;    // PSU
    int pressureQc = 0;
    int temperatureQc = 0;
    int salinityQc = 0;
    // Samples were lost (a missing message) between this sample and the one before it.
    bool gapBefore = false;
};

struct Profile
{
    QString kind; // "ascent", "descent", "park", "drift"
    QList<Sample> samples; // deepest first
};

struct MessageCounts
{
    int expected = 0;
    int received = 0;
    int good = 0;
    int repaired = 0;
    int missing = 0;
    // False where the decoder gave no counts (no message of its float type
    // was read): the zeros above then mean nothing.
    bool counted = true;
};

struct Surfacing
{
    qint64 id = 0;
    QString argosId;
    QDateTime firstMessage; // UTC
    QDateTime lastMessage;  // UTC
    std::optional<int> profileNumber;
    QList<Fix> fixes; // time order
    MessageCounts counts;
    QStringList warnings; // one sentence each
    QList<Property> properties;
    QList<Profile> profiles;

    const Property *property(const QString &key) const
    {
        for (const Property &p : properties)
            if (p.key == key)
                return &p;
        return nullptr;
    }

    // Where it surfaced: its earliest fix with a position that the tests
    // did not flag bad; null when there is none.
    const Fix *firstGoodFix() const
    {
        const Fix *first = nullptr;
        for (const Fix &f : fixes)
            if (std::isfinite(f.latitude) && std::isfinite(f.longitude) && !f.failedQc() && (!first || f.time < first->time))
                first = &f;
        return first;
    }
};

enum class Health { Good, Warning, MissingMessages };

struct FloatSummary
{
    QString argosId;
    QString floatType; // "APEX V1", "APEX V2", "PROVOR SBE STANDARD"
    QString floatId;   // "" where unknown
    int surfacings = 0;
    QDateTime lastReport; // UTC, the latest message received
    std::optional<Fix> lastFix;
    Health health = Health::Good; // from the latest surfacing
};

} // namespace history
