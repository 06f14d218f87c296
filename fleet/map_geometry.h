#pragma once

// The map's geometry on the globe: longitudes across the antimeridian, the
// graticule and the land outline. Kept apart so that a shared geometry
// library can take its place.

#include <QList>
#include <QPolygonF>
#include <QString>

namespace fleet {

// Longitudes made continuous: each is moved by whole turns to lie within
// 180 degrees of the one before it, so that a track across the antimeridian
// goes from 179 to 181 instead of jumping to -179.
QList<double> unwrapLongitudes(const QList<double> &longitudes);

// Cuts a line of (longitude, latitude) points, longitudes -180 to 180, where
// it crosses the antimeridian, with the crossing point on both pieces.
QList<QPolygonF> splitAtAntimeridian(const QPolygonF &line);

// A longitude in -180 (exclusive) to 180.
double normalizedLongitude(double longitude);

// Graticule spacing in degrees for a span: a round step giving 3 to 8 lines.
double graticuleStep(double spanDegrees);
// "170°E", "170°W", "180°", "0°"; "30°N", "30°S", "0°". Longitudes of any turn.
QString longitudeLabel(double longitude);
QString latitudeLabel(double latitude);

// Natural Earth's land at 1:110m: rings of (longitude, latitude), -180 to 180.
const QList<QPolygonF> &landRings();

} // namespace fleet
