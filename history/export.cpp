#include "export.h"

#include "geo.h"

#include <QBuffer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamWriter>

#include <algorithm>
#include <array>

namespace history {

namespace {

struct FormatInfo
{
    ExportFormat format;
    const char *name;
    const char *suffix;
    const char *mediaType;
};

constexpr std::array formats{
    FormatInfo{ExportFormat::GeoJson, "geojson", "geojson", "application/geo+json"},
    FormatInfo{ExportFormat::Kml, "kml", "kml", "application/vnd.google-earth.kml+xml"},
    FormatInfo{ExportFormat::Gpx, "gpx", "gpx", "application/gpx+xml"},
    FormatInfo{ExportFormat::FixesCsv, "fixes-csv", "csv", "text/csv"},
    FormatInfo{ExportFormat::ProfilesCsv, "profiles-csv", "csv", "text/csv"},
    FormatInfo{ExportFormat::CyclesCsv, "cycles-csv", "csv", "text/csv"},
};

const FormatInfo &info(ExportFormat format)
{
    for (const FormatInfo &f : formats)
        if (f.format == format)
            return f;
    Q_UNREACHABLE();
}

// Fixed decimals, C locale whatever the user's: latitude and longitude to
// about a metre, pressure to 0.1 dbar, temperature and salinity to the
// sensors' resolution.
constexpr int degreeDecimals = 5;
constexpr int pressureDecimals = 1;
constexpr int temperatureDecimals = 3;
constexpr int salinityDecimals = 3;

QString fixed(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QString();
}

double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

bool hasPosition(const Fix &fix)
{
    return std::isfinite(fix.latitude) && std::isfinite(fix.longitude);
}

// A fix with the surfacing it was made in.
struct FleetFix
{
    const Fix *fix;
    const Surfacing *surfacing;
};

// One float's part of the export: its surfacings and fixes in time order.
struct FloatPart
{
    FloatSummary summary;
    QList<const Surfacing *> surfacings;
    QList<FleetFix> fixes;
    QList<FleetFix> positioned; // the fixes that have a position
    QList<FleetFix> track;      // those of them that the tests did not flag bad
};

bool earlier(const Surfacing *a, const Surfacing *b)
{
    if (a->firstMessage != b->firstMessage)
        return a->firstMessage < b->firstMessage;
    return a->id < b->id;
}

QList<FloatPart> arrange(const QList<FloatSummary> &floats, const QList<Surfacing> &surfacings)
{
    QList<FloatPart> parts;
    QHash<QString, qsizetype> index;
    for (const FloatSummary &f : floats) {
        if (index.contains(f.argosId))
            continue;
        index.insert(f.argosId, parts.size());
        parts.append(FloatPart{f, {}, {}, {}, {}});
    }
    QSet<QString> unlistedSet;
    for (const Surfacing &s : surfacings)
        if (!index.contains(s.argosId))
            unlistedSet.insert(s.argosId);
    QStringList unlisted = unlistedSet.values();
    unlisted.sort();
    for (const QString &id : unlisted) {
        index.insert(id, parts.size());
        FloatSummary summary;
        summary.argosId = id;
        parts.append(FloatPart{summary, {}, {}, {}, {}});
    }
    for (const Surfacing &s : surfacings)
        parts[index.value(s.argosId)].surfacings.append(&s);

    for (FloatPart &part : parts) {
        std::stable_sort(part.surfacings.begin(), part.surfacings.end(), earlier);
        for (const Surfacing *s : part.surfacings)
            for (const Fix &fix : s->fixes)
                part.fixes.append(FleetFix{&fix, s});
        std::stable_sort(part.fixes.begin(), part.fixes.end(),
                         [](const FleetFix &a, const FleetFix &b) { return a.fix->time < b.fix->time; });
        for (const FleetFix &f : part.fixes)
            if (hasPosition(*f.fix)) {
                part.positioned.append(f);
                // A bad fix is a point to show, not a place the float went.
                if (!f.fix->failedQc())
                    part.track.append(f);
            }
    }
    return parts;
}

// The track's fixes as points, rounded as the exports write them so that
// the crossing points follow from the written positions.
QList<geo::TrackPoint> trackPoints(const FloatPart &part)
{
    QList<geo::TrackPoint> points;
    points.reserve(part.track.size());
    for (qsizetype i = 0; i < part.track.size(); ++i) {
        const Fix &fix = *part.track[i].fix;
        points.append(geo::TrackPoint{rounded(fix.longitude, degreeDecimals),
                                      rounded(fix.latitude, degreeDecimals), int(i)});
    }
    return points;
}

// The pieces of a float's track that make a line: two points or more.
QList<QList<geo::TrackPoint>> linePieces(const FloatPart &part)
{
    QList<QList<geo::TrackPoint>> pieces = geo::splitAtAntimeridian(trackPoints(part));
    pieces.removeIf([](const QList<geo::TrackPoint> &piece) { return piece.size() < 2; });
    return pieces;
}

QString floatDescription(const FloatSummary &summary)
{
    QStringList parts;
    if (!summary.floatType.isEmpty())
        parts << summary.floatType;
    if (!summary.floatId.isEmpty())
        parts << QStringLiteral("float ID %1").arg(summary.floatId);
    return parts.join(QStringLiteral(", "));
}

// GeoJSON ---------------------------------------------------------------

QJsonValue jsonTime(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(isoUtc(time)) : QJsonValue(QJsonValue::Null);
}

QJsonArray jsonPosition(double longitude, double latitude)
{
    return QJsonArray{rounded(longitude, degreeDecimals), rounded(latitude, degreeDecimals)};
}

// One feature per line, so that a large history stays readable and
// greppable; QJsonDocument writes each feature (its keys sorted).
class FeatureWriter
{
public:
    void append(const QJsonObject &feature)
    {
        m_out += m_out.isEmpty() ? "{\"type\":\"FeatureCollection\",\"features\":[\n" : ",\n";
        m_out += QJsonDocument(feature).toJson(QJsonDocument::Compact);
    }
    QByteArray finish()
    {
        if (m_out.isEmpty())
            return "{\"type\":\"FeatureCollection\",\"features\":[]}\n";
        return m_out + "\n]}\n";
    }

private:
    QByteArray m_out;
};

QByteArray geoJson(const QList<FloatPart> &parts)
{
    FeatureWriter features;
    for (const FloatPart &part : parts) {
        for (const FleetFix &f : part.positioned) {
            QJsonObject properties{
                {"argos_id", part.summary.argosId},
                {"time", jsonTime(f.fix->time)},
                {"location_class", f.fix->locationClass},
                {"position_qc", f.fix->qc},
                {"profile_number", f.surfacing->profileNumber ? QJsonValue(*f.surfacing->profileNumber)
                                                              : QJsonValue(QJsonValue::Null)},
                {"surfacing", jsonTime(f.surfacing->firstMessage)},
            };
            features.append(QJsonObject{
                {"type", "Feature"},
                {"geometry", QJsonObject{{"type", "Point"},
                                         {"coordinates", jsonPosition(f.fix->longitude, f.fix->latitude)}}},
                {"properties", properties},
            });
        }
        const QList<QList<geo::TrackPoint>> pieces = linePieces(part);
        if (pieces.isEmpty())
            continue;
        QJsonArray lines;
        for (const QList<geo::TrackPoint> &piece : pieces) {
            QJsonArray line;
            for (const geo::TrackPoint &p : piece)
                line.append(jsonPosition(p.longitude, p.latitude));
            lines.append(line);
        }
        // Cut at the antimeridian into a MultiLineString, as RFC 7946 asks,
        // so that no segment runs the long way round the globe.
        const QJsonObject geometry = lines.size() == 1
            ? QJsonObject{{"type", "LineString"}, {"coordinates", lines.first()}}
            : QJsonObject{{"type", "MultiLineString"}, {"coordinates", lines}};
        QJsonObject properties{
            {"argos_id", part.summary.argosId},
            {"float_id", part.summary.floatId.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                        : QJsonValue(part.summary.floatId)},
            {"float_type", part.summary.floatType},
            // The line's own ends: a fix flagged bad is no part of it.
            {"start", jsonTime(part.track.first().fix->time)},
            {"end", jsonTime(part.track.last().fix->time)},
        };
        features.append(QJsonObject{{"type", "Feature"}, {"geometry", geometry}, {"properties", properties}});
    }
    return features.finish();
}

// KML and GPX -----------------------------------------------------------

QString kmlCoordinates(const QList<geo::TrackPoint> &piece)
{
    QStringList tuples;
    tuples.reserve(piece.size());
    for (const geo::TrackPoint &p : piece)
        tuples << fixed(p.longitude, degreeDecimals) + u',' + fixed(p.latitude, degreeDecimals);
    return tuples.join(u' ');
}

void kmlData(QXmlStreamWriter &xml, const QString &name, const QString &value)
{
    xml.writeStartElement(QStringLiteral("Data"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeTextElement(QStringLiteral("value"), value);
    xml.writeEndElement();
}

QByteArray kml(const QList<FloatPart> &parts)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(QStringLiteral("http://www.opengis.net/kml/2.2"));
    xml.writeStartElement(QStringLiteral("kml"));
    xml.writeStartElement(QStringLiteral("Document"));
    xml.writeTextElement(QStringLiteral("name"), QStringLiteral("Float tracks"));
    for (const FloatPart &part : parts) {
        xml.writeStartElement(QStringLiteral("Folder"));
        xml.writeTextElement(QStringLiteral("name"), part.summary.argosId);
        if (const QString description = floatDescription(part.summary); !description.isEmpty())
            xml.writeTextElement(QStringLiteral("description"), description);
        for (const FleetFix &f : part.positioned) {
            xml.writeStartElement(QStringLiteral("Placemark"));
            xml.writeTextElement(QStringLiteral("name"), isoUtc(f.fix->time));
            xml.writeTextElement(QStringLiteral("description"),
                                 QStringLiteral("Location class %1").arg(f.fix->locationClass));
            if (f.fix->time.isValid()) {
                xml.writeStartElement(QStringLiteral("TimeStamp"));
                xml.writeTextElement(QStringLiteral("when"), isoUtc(f.fix->time));
                xml.writeEndElement();
            }
            xml.writeStartElement(QStringLiteral("ExtendedData"));
            kmlData(xml, QStringLiteral("location_class"), f.fix->locationClass);
            kmlData(xml, QStringLiteral("position_qc"), QString::number(f.fix->qc));
            if (f.surfacing->profileNumber)
                kmlData(xml, QStringLiteral("profile_number"), QString::number(*f.surfacing->profileNumber));
            kmlData(xml, QStringLiteral("surfacing"), isoUtc(f.surfacing->firstMessage));
            xml.writeEndElement();
            xml.writeStartElement(QStringLiteral("Point"));
            xml.writeTextElement(QStringLiteral("coordinates"),
                                 fixed(f.fix->longitude, degreeDecimals) + u','
                                     + fixed(f.fix->latitude, degreeDecimals));
            xml.writeEndElement();
            xml.writeEndElement(); // Placemark
        }
        if (const QList<QList<geo::TrackPoint>> pieces = linePieces(part); !pieces.isEmpty()) {
            xml.writeStartElement(QStringLiteral("Placemark"));
            xml.writeTextElement(QStringLiteral("name"), QStringLiteral("%1 track").arg(part.summary.argosId));
            xml.writeStartElement(QStringLiteral("MultiGeometry"));
            for (const QList<geo::TrackPoint> &piece : pieces) {
                xml.writeStartElement(QStringLiteral("LineString"));
                xml.writeTextElement(QStringLiteral("coordinates"), kmlCoordinates(piece));
                xml.writeEndElement();
            }
            xml.writeEndElement(); // MultiGeometry
            xml.writeEndElement(); // Placemark
        }
        xml.writeEndElement(); // Folder
    }
    xml.writeEndElement(); // Document
    xml.writeEndElement(); // kml
    xml.writeEndDocument();
    return out;
}

QByteArray gpx(const QList<FloatPart> &parts)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
    xml.writeStartElement(QStringLiteral("gpx"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("Tolvane"));
    for (const FloatPart &part : parts) {
        xml.writeStartElement(QStringLiteral("trk"));
        xml.writeTextElement(QStringLiteral("name"), part.summary.argosId);
        if (const QString description = floatDescription(part.summary); !description.isEmpty())
            xml.writeTextElement(QStringLiteral("desc"), description);
        // A segment is a run of fixes, not a line to cut: one that crosses
        // the antimeridian ends there, and the next begins, with no point
        // made up between them; and longitude is below 180, as the format
        // has it. Fixes flagged bad are left out: a track has no place for
        // a flag, and the other formats keep them with theirs.
        const QList<geo::TrackPoint> points = trackPoints(part);
        double previous = NAN;
        for (const geo::TrackPoint &p : points) {
            const double longitude = p.longitude >= 180.0 ? p.longitude - 360.0 : p.longitude;
            const bool crossing = std::isfinite(previous) && geo::crossesAntimeridian(previous, longitude);
            if (crossing)
                xml.writeEndElement(); // trkseg
            if (crossing || !std::isfinite(previous))
                xml.writeStartElement(QStringLiteral("trkseg"));
            previous = longitude;
            xml.writeStartElement(QStringLiteral("trkpt"));
            xml.writeAttribute(QStringLiteral("lat"), fixed(p.latitude, degreeDecimals));
            xml.writeAttribute(QStringLiteral("lon"), fixed(longitude, degreeDecimals));
            const Fix &fix = *part.track[p.source].fix;
            if (fix.time.isValid())
                xml.writeTextElement(QStringLiteral("time"), isoUtc(fix.time));
            xml.writeTextElement(QStringLiteral("desc"), QStringLiteral("Location class %1").arg(fix.locationClass));
            xml.writeEndElement(); // trkpt
        }
        if (!points.isEmpty())
            xml.writeEndElement(); // trkseg
        xml.writeEndElement(); // trk
    }
    xml.writeEndElement(); // gpx
    xml.writeEndDocument();
    return out;
}

// CSV -------------------------------------------------------------------

class Csv
{
public:
    void row(const QStringList &fields)
    {
        m_out += joined(fields);
        m_out += "\r\n";
    }
    // A row that starts with fields already joined, for the many rows that share them.
    void row(const QByteArray &start, const QStringList &fields)
    {
        m_out += start;
        m_out += ',';
        row(fields);
    }
    static QByteArray joined(const QStringList &fields)
    {
        QByteArray out;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                out += ',';
            out += quoted(fields[i]).toUtf8();
        }
        return out;
    }
    QByteArray bytes() const { return m_out; }

private:
    static QString quoted(const QString &field)
    {
        if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') && !field.contains(u'\r'))
            return field;
        QString copy = field;
        copy.replace(u'"', QStringLiteral("\"\""));
        return u'"' + copy + u'"';
    }

    QByteArray m_out;
};

QByteArray fixesCsv(const QList<FloatPart> &parts)
{
    Csv csv;
    csv.row({"argos_id", "time_utc", "latitude", "longitude", "location_class", "satellite", "position_qc"});
    for (const FloatPart &part : parts)
        for (const FleetFix &f : part.fixes)
            csv.row({part.summary.argosId, isoUtc(f.fix->time), fixed(f.fix->latitude, degreeDecimals),
                     fixed(f.fix->longitude, degreeDecimals), f.fix->locationClass, f.fix->satellite,
                     QString::number(f.fix->qc)});
    return csv.bytes();
}

QString optionalNumber(const std::optional<int> &n)
{
    return n ? QString::number(*n) : QString();
}

QByteArray profilesCsv(const QList<FloatPart> &parts)
{
    Csv csv;
    csv.row({"argos_id", "float_id", "profile_number", "surfacing_utc", "kind", "pres_dbar", "temp_degc",
             "psal_psu", "pres_qc", "temp_qc", "psal_qc"});
    for (const FloatPart &part : parts) {
        for (const Surfacing *s : part.surfacings) {
            for (const Profile &profile : s->profiles) {
                // In the decoder's order: deepest first for a profile, in time
                // for drift; an inversion stays where its flag explains it.
                const QList<Sample> &samples = profile.samples;
                const QByteArray start = Csv::joined({part.summary.argosId, part.summary.floatId,
                                                      optionalNumber(s->profileNumber), isoUtc(s->firstMessage),
                                                      profile.kind});
                for (const Sample &sample : samples)
                    csv.row(start, {fixed(sample.pressure, pressureDecimals),
                                    fixed(sample.temperature, temperatureDecimals),
                                    fixed(sample.salinity, salinityDecimals), QString::number(sample.pressureQc),
                                    QString::number(sample.temperatureQc), QString::number(sample.salinityQc)});
            }
        }
    }
    return csv.bytes();
}

QByteArray cyclesCsv(const QList<FloatPart> &parts)
{
    // Property columns in the order they first appear, surfacings taken in
    // time order across the whole fleet.
    QList<const Surfacing *> byTime;
    for (const FloatPart &part : parts)
        byTime += part.surfacings;
    std::stable_sort(byTime.begin(), byTime.end(), earlier);
    const QStringList header{"argos_id", "float_id", "surfacing_utc", "last_message_utc", "profile_number",
                             "first_fix_utc", "first_fix_latitude", "first_fix_longitude", "first_fix_class",
                             "messages_expected", "messages_received", "messages_good", "messages_repaired",
                             "messages_missing", "warnings"};
    QStringList columns;
    QHash<QString, qsizetype> columnIndex;
    for (const Surfacing *s : byTime) {
        for (const Property &p : s->properties) {
            if (!p.value)
                continue;
            // A property that a fixed column already gives (the float ID,
            // the profile number) once: a name twice in a header is a
            // column lost to most readers.
            const QString name = propertyColumnName(p);
            if (!columnIndex.contains(name) && !header.contains(name)) {
                columnIndex.insert(name, columns.size());
                columns.append(name);
            }
        }
    }

    Csv csv;
    csv.row(header + columns);
    for (const FloatPart &part : parts) {
        for (const Surfacing *s : part.surfacings) {
            const Fix *first = s->firstGoodFix();
            // Counts that were never made are empty fields, not zeros.
            const auto count = [s](int n) { return s->counts.counted ? QString::number(n) : QString(); };
            QStringList fields{part.summary.argosId,
                               part.summary.floatId,
                               isoUtc(s->firstMessage),
                               isoUtc(s->lastMessage),
                               optionalNumber(s->profileNumber),
                               first ? isoUtc(first->time) : QString(),
                               first ? fixed(first->latitude, degreeDecimals) : QString(),
                               first ? fixed(first->longitude, degreeDecimals) : QString(),
                               first ? first->locationClass : QString(),
                               count(s->counts.expected),
                               count(s->counts.received),
                               count(s->counts.good),
                               count(s->counts.repaired),
                               count(s->counts.missing),
                               QString::number(s->warnings.size())};
            QStringList values(columns.size());
            for (const Property &p : s->properties) {
                if (!p.value)
                    continue;
                const qsizetype column = columnIndex.value(propertyColumnName(p), -1);
                // Plain decimals as the decoder gave them: 'g' would write 100000
                // as 1e+05 beside 123456 in the same column, which readers
                // that take the column for whole numbers refuse.
                if (column >= 0 && values[column].isEmpty() && std::isfinite(*p.value))
                    values[column] = QString::number(*p.value, 'f', QLocale::FloatingPointShortest);
            }
            csv.row(fields + values);
        }
    }
    return csv.bytes();
}

} // namespace

QString exportFormatName(ExportFormat format)
{
    return QString::fromLatin1(info(format).name);
}

std::optional<ExportFormat> exportFormatFromName(QStringView name)
{
    for (const FormatInfo &f : formats)
        if (name == QLatin1StringView(f.name))
            return f.format;
    return std::nullopt;
}

QStringList exportFormatNames()
{
    QStringList names;
    for (const FormatInfo &f : formats)
        names << QString::fromLatin1(f.name);
    return names;
}

QString exportFileSuffix(ExportFormat format)
{
    return QString::fromLatin1(info(format).suffix);
}

QString exportMediaType(ExportFormat format)
{
    return QString::fromLatin1(info(format).mediaType);
}

QString saveWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeWhole(file, bytes) || !file.commit())
        return file.errorString();
    return {};
}

bool writeWhole(QIODevice &device, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = device.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString isoUtc(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QString propertyColumnName(const Property &property)
{
    QString unit;
    for (const QChar c : property.unit) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            unit += c.toLower();
        else if (c == u'%')
            unit += QStringLiteral("percent");
        else if (c == u'\u00B0')
            unit += QStringLiteral("deg");
        else if (!unit.isEmpty() && !unit.endsWith(u'_'))
            unit += u'_';
    }
    while (unit.endsWith(u'_'))
        unit.chop(1);
    if (unit.isEmpty() || property.key.endsWith(u'_' + unit))
        return property.key;
    return property.key + u'_' + unit;
}

QByteArray exportFleet(ExportFormat format, const QList<FloatSummary> &floats, const QList<Surfacing> &surfacings)
{
    const QList<FloatPart> parts = arrange(floats, surfacings);
    switch (format) {
    case ExportFormat::GeoJson:
        return geoJson(parts);
    case ExportFormat::Kml:
        return kml(parts);
    case ExportFormat::Gpx:
        return gpx(parts);
    case ExportFormat::FixesCsv:
        return fixesCsv(parts);
    case ExportFormat::ProfilesCsv:
        return profilesCsv(parts);
    case ExportFormat::CyclesCsv:
        return cyclesCsv(parts);
    }
    Q_UNREACHABLE();
}

} // namespace history
