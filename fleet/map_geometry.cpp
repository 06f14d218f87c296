#include "map_geometry.h"

#include <QFile>
#include <QTextStream>

#include <cmath>

namespace fleet {

double normalizedLongitude(double longitude)
{
    double lon = std::fmod(longitude, 360.0);
    if (lon > 180.0)
        lon -= 360.0;
    else if (lon <= -180.0)
        lon += 360.0;
    return lon;
}

double graticuleStep(double spanDegrees)
{
    static const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 45, 90};
    for (double step : steps)
        if (spanDegrees / step <= 8.0)
            return step;
    return 90;
}

namespace {
QString degrees(double value)
{
    // Whole degrees without decimals, finer steps with as many as they need.
    const double rounded = std::round(value * 10.0) / 10.0;
    return (rounded == std::floor(rounded) ? QString::number(rounded, 'f', 0) : QString::number(rounded, 'f', 1))
        + QChar(0x00B0);
}
} // namespace

QString longitudeLabel(double longitude)
{
    const double lon = normalizedLongitude(std::round(longitude * 10.0) / 10.0);
    if (lon == 0.0 || lon == 180.0)
        return degrees(std::abs(lon));
    return degrees(std::abs(lon)) + (lon > 0 ? u'E' : u'W');
}

QString latitudeLabel(double latitude)
{
    const double lat = std::round(latitude * 10.0) / 10.0;
    if (lat == 0.0)
        return degrees(0);
    return degrees(std::abs(lat)) + (lat > 0 ? u'N' : u'S');
}

const QList<QPolygonF> &landRings()
{
    static const QList<QPolygonF> rings = [] {
        QList<QPolygonF> out;
        QFile file(QStringLiteral(":/fleet/land-110m.txt"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return out;
        QTextStream in(&file);
        QString line;
        while (in.readLineInto(&line)) {
            QPolygonF ring;
            for (QStringView pair : QStringView(line).split(u' ', Qt::SkipEmptyParts)) {
                const qsizetype comma = pair.indexOf(u',');
                ring.append({pair.left(comma).toDouble(), pair.mid(comma + 1).toDouble()});
            }
            if (ring.size() < 3)
                continue;
            // A ring across the antimeridian (Fiji, Chukotka) jumps from one
            // side to the other, which a plane map would draw as a line
            // round the world: its longitudes go on past 180 instead.
            for (qsizetype i = 1; i < ring.size(); ++i)
                ring[i].rx() -= 360.0 * std::round((ring[i].x() - ring[i - 1].x()) / 360.0);
            // One round a pole (Antarctica) then ends a turn from its start:
            // it closes along the pole.
            const double turn = ring.last().x() - ring.first().x();
            if (std::abs(turn) > 180.0) {
                const double pole = ring.first().y() < 0 ? -90.0 : 90.0;
                ring.append({ring.last().x(), pole});
                ring.append({ring.first().x(), pole});
                ring.append(ring.first());
            }
            // Each starts at -180 or east of it, as the map repeats the rings.
            const double west = ring.boundingRect().left();
            ring.translate(-360.0 * std::floor((west + 180.0) / 360.0), 0);
            out.append(ring);
        }
        return out;
    }();
    return rings;
}

} // namespace fleet
