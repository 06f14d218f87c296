#include "geo.h"

#include <cmath>

namespace history::geo {

namespace {

constexpr double earthRadiusM = 6371008.8;
constexpr double degToRad = M_PI / 180.0;

bool hasPosition(const TrackPoint &p)
{
    return std::isfinite(p.longitude) && std::isfinite(p.latitude);
}

void append(QList<TrackPoint> &piece, const TrackPoint &p)
{
    // A point lying on the antimeridian is also the crossing point: keep it once.
    if (!piece.isEmpty() && piece.last().longitude == p.longitude && piece.last().latitude == p.latitude) {
        if (piece.last().source < 0)
            piece.last().source = p.source;
        return;
    }
    piece.append(p);
}

} // namespace

QList<QList<TrackPoint>> splitAtAntimeridian(const QList<TrackPoint> &points)
{
    QList<QList<TrackPoint>> pieces;
    QList<TrackPoint> piece;
    const TrackPoint *previous = nullptr;
    for (const TrackPoint &p : points) {
        if (!hasPosition(p))
            continue;
        if (previous && crossesAntimeridian(previous->longitude, p.longitude)) {
            // Going east over +180 or west over -180: the side the previous point is on.
            const double edge = previous->longitude > 0 ? 180.0 : -180.0;
            const double unwrapped = p.longitude + 2 * edge;
            const double span = unwrapped - previous->longitude;
            const double t = span == 0 ? 0.0 : (edge - previous->longitude) / span;
            const double latitude = previous->latitude + t * (p.latitude - previous->latitude);
            // A point on the antimeridian ends one piece and starts the next.
            const int source = t == 0 ? previous->source : t == 1 ? p.source : -1;
            append(piece, TrackPoint{edge, latitude, source});
            if (piece.size() > 1)
                pieces.append(piece);
            piece = {TrackPoint{-edge, latitude, source}};
        }
        append(piece, p);
        previous = &p;
    }
    if (!piece.isEmpty() && (piece.size() > 1 || pieces.isEmpty()))
        pieces.append(piece);
    return pieces;
}

QList<double> unwrapLongitudes(const QList<double> &longitudes)
{
    QList<double> out;
    out.reserve(longitudes.size());
    double previous = NAN;
    double low = INFINITY;
    double high = -INFINITY;
    for (double lon : longitudes) {
        if (std::isfinite(lon) && std::isfinite(previous))
            lon -= 360.0 * std::round((lon - previous) / 360.0);
        if (std::isfinite(lon)) {
            previous = lon;
            low = std::min(low, lon);
            high = std::max(high, lon);
        }
        out.append(lon);
    }
    if (low <= high) {
        const double middle = (low + high) / 2;
        const double shift = 360.0 * std::ceil((middle - 180.0) / 360.0);
        if (shift != 0)
            for (double &lon : out)
                lon -= shift;
    }
    return out;
}

QList<TrackPoint> trackPoints(const QList<Fix> &fixes)
{
    QList<TrackPoint> points;
    points.reserve(fixes.size());
    for (qsizetype i = 0; i < fixes.size(); ++i)
        points.append(TrackPoint{fixes[i].longitude, fixes[i].latitude, int(i)});
    return points;
}

double distanceM(double latitude1, double longitude1, double latitude2, double longitude2)
{
    const double phi1 = latitude1 * degToRad;
    const double phi2 = latitude2 * degToRad;
    const double dPhi = phi2 - phi1;
    const double dLambda = (longitude2 - longitude1) * degToRad;
    const double h = std::sin(dPhi / 2) * std::sin(dPhi / 2)
        + std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    return 2 * earthRadiusM * std::asin(std::sqrt(std::min(h, 1.0)));
}

double distanceM(const Fix &a, const Fix &b)
{
    return distanceM(a.latitude, a.longitude, b.latitude, b.longitude);
}

double speedMps(const Fix &a, const Fix &b)
{
    if (!a.time.isValid() || !b.time.isValid())
        return NAN;
    const qint64 ms = std::abs(a.time.msecsTo(b.time));
    if (ms == 0)
        return NAN;
    return distanceM(a, b) / (ms / 1000.0);
}

} // namespace history::geo
