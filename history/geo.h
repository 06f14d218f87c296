#pragma once

// Track geometry on longitude/latitude: where a track crosses the
// antimeridian, how to draw it continuously, and how far and fast a float
// moved between two fixes. Every map and export of a track goes through here.

#include "history_model.h"

#include <QList>

#include <cmath>

namespace history::geo {

struct TrackPoint
{
    double longitude = NAN; // degrees east
    double latitude = NAN;  // degrees north
    // Index of the input point this one is, or -1 for a point inserted where
    // the track meets the antimeridian.
    int source = -1;

    friend bool operator==(const TrackPoint &, const TrackPoint &) = default;
};

// Whether a track from one longitude to the next crosses the antimeridian:
// they are more than 180 degrees apart.
inline bool crossesAntimeridian(double fromLongitude, double toLongitude)
{
    return std::abs(toLongitude - fromLongitude) > 180.0;
}

// The points of a track (time order) cut where it crosses the antimeridian
// (crossesAntimeridian of two consecutive longitudes), and the crossing point, interpolated linearly in longitude and
// latitude, ends one piece at +180 (or -180) and starts the next at the
// opposite sign. A point lying on the antimeridian is that crossing point,
// in both pieces with its own `source`. Points without a position are left
// out. A track of one point gives one piece of one point; otherwise every
// piece has at least two points.
QList<QList<TrackPoint>> splitAtAntimeridian(const QList<TrackPoint> &points);

// The longitudes of a track (time order) made continuous for drawing on a
// map centred on the track: each moves by whole turns to within 180 degrees
// of the one before, and the whole track by whole turns so that the middle
// of its span lies in (-180, 180]. NaN stays NaN and does not break the chain.
QList<double> unwrapLongitudes(const QList<double> &longitudes);

// The track points of fixes, in the order given, `source` the fix's index.
QList<TrackPoint> trackPoints(const QList<Fix> &fixes);

// Great-circle distance in metres (haversine, mean Earth radius).
double distanceM(double latitude1, double longitude1, double latitude2, double longitude2);
double distanceM(const Fix &a, const Fix &b);

// Speed in m/s needed to go from one fix to the other; NaN when either has
// no position or time, or both have the same time.
double speedMps(const Fix &a, const Fix &b);

} // namespace history::geo
