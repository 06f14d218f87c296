#pragma once

// What the map draws besides the track: the graticule and its labels, and
// the land outline. Tracks across the antimeridian go through history/geo.

#include <QList>
#include <QPolygonF>
#include <QString>

namespace fleet {

// A longitude in -180 (exclusive) to 180.
double normalizedLongitude(double longitude);

// Graticule spacing in degrees for a span: a round step giving 3 to 8 lines.
double graticuleStep(double spanDegrees);
// "170°E", "170°W", "180°", "0°"; "30°N", "30°S", "0°". Longitudes of any turn.
QString longitudeLabel(double longitude);
QString latitudeLabel(double latitude);

// Natural Earth's land at 1:110m: rings of (longitude, latitude), each
// continuous (a ring across the antimeridian runs on past 180, one round a
// pole closes along it) and starting at -180 or east of it.
const QList<QPolygonF> &landRings();

} // namespace fleet
