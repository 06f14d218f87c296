#include "export.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <QtTest>

using namespace history;

class TestExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void namesFormats();
    void geoJson();
    void kml();
    void gpx();
    void gpxLongitudesStayBelow180();
    void fixesCsv();
    void profilesCsv();
    void cyclesCsv();
    void cyclesCsvWritesPlainDecimals_data();
    void cyclesCsvWritesPlainDecimals();
    void emptyFleet_data();
    void emptyFleet();
};

namespace {

QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

Fix fix(const char *time, double lat, double lon, const char *cls, const char *satellite = "K")
{
    Fix f;
    f.time = utc(time);
    f.latitude = lat;
    f.longitude = lon;
    f.locationClass = QString::fromLatin1(cls);
    f.satellite = QString::fromLatin1(satellite);
    f.qc = 1;
    return f;
}

// A fix that the Argo tests flagged bad.
Fix badFix(const char *time, double lat, double lon)
{
    Fix f = fix(time, lat, lon, "B");
    f.qc = 4;
    return f;
}

Property prop(const char *key, std::optional<double> value, const char *unit)
{
    Property p;
    p.key = QString::fromLatin1(key);
    p.name = p.key;
    p.value = value;
    p.unit = QString::fromLatin1(unit);
    p.text = value ? QString::number(*value) + u' ' + p.unit : QStringLiteral("ok");
    return p;
}

Sample sample(double pres, double temp, double psal)
{
    Sample s;
    s.pressure = pres;
    s.temperature = temp;
    s.salinity = psal;
    return s;
}

const QString awkwardId = QStringLiteral("F\"12,3");

// Two floats and a stray surfacing: 18862 drifts east over the antimeridian
// between its two cycles, which come in reverse order with their fixes
// shuffled; 7401 has a fix without a position; 99999 has no summary.
struct Fleet
{
    QList<FloatSummary> floats;
    QList<Surfacing> surfacings;
};

Fleet fleet()
{
    Fleet f;
    FloatSummary a;
    a.argosId = QStringLiteral("18862");
    a.floatType = QStringLiteral("APEX V1");
    a.floatId = awkwardId;
    FloatSummary b;
    b.argosId = QStringLiteral("7401");
    b.floatType = QStringLiteral("PROVOR SBE STANDARD");
    f.floats = {a, b};

    Surfacing a2;
    a2.id = 3;
    a2.argosId = a.argosId;
    a2.firstMessage = utc("2009-11-10T16:00:00Z");
    a2.lastMessage = utc("2009-11-10T22:00:00Z");
    a2.fixes = {fix("2009-11-10T19:00:00Z", -42, -178, "3"), fix("2009-11-10T17:00:00Z", -41.5, -179, "A")};
    a2.counts = {18, 20, 17, 1, 1};
    a2.properties = {prop("piston_position", 100, "counts"), prop("quiescent_voltage_at_park_end", 10.2, "V")};

    Surfacing a1;
    a1.id = 1;
    a1.argosId = a.argosId;
    a1.firstMessage = utc("2009-10-31T17:08:17Z");
    a1.lastMessage = utc("2009-10-31T23:00:00Z");
    a1.profileNumber = 12;
    a1.fixes = {fix("2009-10-31T17:13:29Z", -40, 170, "2"), fix("2009-10-31T20:00:00Z", -40.5, 179, "1"),
                badFix("2009-10-31T17:10:00Z", 10, 100)};
    a1.counts = {18, 25, 18, 0, 0};
    a1.warnings = {QStringLiteral("Surface pressure is high."), QStringLiteral("Piston, \"full\".")};
    a1.properties = {prop("float_id", 100, ""), prop("profile_number", 12, ""), prop("quiescent_voltage_at_park_end", 10.3, "V"),
                     prop("pump_time", 45, "s"), prop("status", std::nullopt, "")};
    Profile ascent;
    ascent.kind = QStringLiteral("ascent");
    // An inversion, as the float measured it, stays where its flag explains it.
    ascent.samples = {sample(1000.04, 4.5, 34.5674), sample(500, 8.25, 34.4), sample(600, 8.0, 34.45),
                      sample(5, 20.1234, NAN)};
    ascent.samples[1].temperatureQc = 4;
    ascent.samples[2].pressureQc = ascent.samples[2].temperatureQc = ascent.samples[2].salinityQc = 4;
    ascent.samples[3].pressureQc = ascent.samples[3].temperatureQc = 1;
    ascent.samples[3].salinityQc = 9;
    Profile drift; // a time series
    drift.kind = QStringLiteral("drift");
    drift.samples = {sample(990, 3.5, 34.7), sample(1000, 3.49, 34.7), sample(995, 3.52, 34.7)};
    a1.profiles = {ascent, drift};

    Surfacing b1;
    b1.id = 2;
    b1.argosId = b.argosId;
    b1.firstMessage = utc("2009-11-01T08:00:00Z");
    b1.profileNumber = 4;
    b1.fixes = {fix("2009-11-01T08:30:00Z", 50.123456, 10.5, "B", "M"), fix("2009-11-01T08:05:00Z", NAN, NAN, "Z", "")};
    b1.properties = {prop("surface_pressure", -0.4, "dbar")};
    b1.counts.counted = false;

    Surfacing stray;
    stray.id = 9;
    stray.argosId = QStringLiteral("99999");
    stray.firstMessage = utc("2009-11-02T08:00:00Z");
    stray.fixes = {fix("2009-11-02T08:10:00Z", 1, 2, "G")};

    f.surfacings = {a2, stray, b1, a1};
    return f;
}

QByteArray exported(ExportFormat format)
{
    const Fleet f = fleet();
    return exportFleet(format, f.floats, f.surfacings);
}

// RFC 4180: records end in CRLF, fields in quotes may hold commas, quotes
// (doubled) and line breaks. Fails the test on anything else.
QList<QStringList> parseCsv(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            if (!field.isEmpty() || wasQuoted) {
                qWarning("quote inside an unquoted field at %lld", qlonglong(i));
                return {};
            }
            quoted = wasQuoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
            wasQuoted = false;
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
            wasQuoted = false;
            ++i;
        } else if (c == u'\r' || c == u'\n') {
            qWarning("bare line break at %lld", qlonglong(i));
            return {};
        } else {
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !record.isEmpty()) {
        qWarning("last record not ended by CRLF");
        return {};
    }
    return records;
}

// An XML document as "path=text" lines of its elements' own text and
// "path@attr=value" for attributes, every element checked to be in `ns`.
QStringList flatten(const QByteArray &bytes, const QString &ns)
{
    QXmlStreamReader xml(bytes);
    QStringList path;
    QStringList out;
    QString text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (xml.namespaceUri() != ns)
                out << QStringLiteral("wrong namespace: ") + xml.qualifiedName().toString();
            path << xml.name().toString();
            for (const QXmlStreamAttribute &a : xml.attributes())
                out << path.join(u'/') + u'@' + a.name().toString() + u'=' + a.value().toString();
            text.clear();
            break;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace())
                text += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            if (!text.isEmpty())
                out << path.join(u'/') + u'=' + text;
            text.clear();
            path.removeLast();
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        out << QStringLiteral("XML error: ") + xml.errorString();
    return out;
}

} // namespace

void TestExport::initTestCase()
{
    // A decimal comma in the user's locale must not reach any file.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestExport::namesFormats()
{
    const QStringList names{"geojson", "kml", "gpx", "fixes-csv", "profiles-csv", "cycles-csv"};
    QCOMPARE(exportFormatNames(), names);
    for (const QString &name : names) {
        const std::optional<ExportFormat> format = exportFormatFromName(name);
        QVERIFY2(format, qPrintable(name));
        QCOMPARE(exportFormatName(*format), name);
    }
    QCOMPARE(exportFormatFromName(u"csv"), std::nullopt);
    QCOMPARE(exportFormatFromName(u"GeoJSON"), std::nullopt);
    QCOMPARE(exportFileSuffix(ExportFormat::CyclesCsv), QStringLiteral("csv"));
    QCOMPARE(exportMediaType(ExportFormat::GeoJson), QStringLiteral("application/geo+json"));
}

void TestExport::geoJson()
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(exported(ExportFormat::GeoJson), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(doc.object().value("type").toString(), QStringLiteral("FeatureCollection"));
    QVERIFY(!doc.object().contains("crs"));

    QStringList points;
    QList<QJsonObject> lines;
    for (const QJsonValue &v : doc.object().value("features").toArray()) {
        const QJsonObject feature = v.toObject();
        QCOMPARE(feature.value("type").toString(), QStringLiteral("Feature"));
        const QJsonObject geometry = feature.value("geometry").toObject();
        const QJsonObject p = feature.value("properties").toObject();
        if (geometry.value("type") == QLatin1String("Point")) {
            const QJsonArray c = geometry.value("coordinates").toArray();
            QCOMPARE(c.size(), 2);
            points << QStringLiteral("%1 %2,%3 %4 %5 %6 %7")
                          .arg(p.value("argos_id").toString())
                          .arg(QString::number(c[0].toDouble(), 'g', 10), QString::number(c[1].toDouble(), 'g', 10))
                          .arg(p.value("time").toString(), p.value("location_class").toString() + u'/'
                                                               + QString::number(p.value("position_qc").toInt()),
                               p.value("profile_number").isNull() ? QStringLiteral("null")
                                                                  : QString::number(p.value("profile_number").toInt()),
                               p.value("surfacing").toString());
        } else {
            lines << feature;
        }
    }
    // Fixes in time order across cycles, longitude first, with their flags;
    // the fix without a position left out.
    const QStringList expected{
        "18862 100,10 2009-10-31T17:10:00Z B/4 12 2009-10-31T17:08:17Z",
        "18862 170,-40 2009-10-31T17:13:29Z 2/1 12 2009-10-31T17:08:17Z",
        "18862 179,-40.5 2009-10-31T20:00:00Z 1/1 12 2009-10-31T17:08:17Z",
        "18862 -179,-41.5 2009-11-10T17:00:00Z A/1 null 2009-11-10T16:00:00Z",
        "18862 -178,-42 2009-11-10T19:00:00Z 3/1 null 2009-11-10T16:00:00Z",
        "7401 10.5,50.12346 2009-11-01T08:30:00Z B/1 4 2009-11-01T08:00:00Z",
        "99999 2,1 2009-11-02T08:10:00Z G/1 null 2009-11-02T08:00:00Z",
    };
    QCOMPARE(points, expected);

    // Only 18862 has a track, of the fixes not flagged bad; cut at the antimeridian.
    QCOMPARE(lines.size(), 1);
    const QJsonObject geometry = lines[0].value("geometry").toObject();
    QCOMPARE(lines[0].value("properties").toObject().value("argos_id").toString(), QStringLiteral("18862"));
    QCOMPARE(lines[0].value("properties").toObject().value("float_id").toString(), awkwardId);
    // Its times are its own ends, not the bad fix's before them.
    QCOMPARE(lines[0].value("properties").toObject().value("start").toString(), QStringLiteral("2009-10-31T17:13:29Z"));
    QCOMPARE(lines[0].value("properties").toObject().value("end").toString(), QStringLiteral("2009-11-10T19:00:00Z"));
    QCOMPARE(geometry.value("type").toString(), QStringLiteral("MultiLineString"));
    QStringList pieces;
    for (const QJsonValue &line : geometry.value("coordinates").toArray()) {
        QStringList ps;
        for (const QJsonValue &position : line.toArray())
            ps << QStringLiteral("%1 %2").arg(position[0].toDouble()).arg(position[1].toDouble());
        pieces << ps.join(u';');
    }
    QCOMPARE(pieces, (QStringList{"170 -40;179 -40.5;180 -41", "-180 -41;-179 -41.5;-178 -42"}));
}

void TestExport::kml()
{
    const QStringList doc = flatten(exported(ExportFormat::Kml), QStringLiteral("http://www.opengis.net/kml/2.2"));
    QCOMPARE(doc.filter(QStringLiteral("wrong namespace")), QStringList());
    QCOMPARE(doc.filter(QStringLiteral("XML error")), QStringList());
    QCOMPARE(doc.filter(QRegularExpression("^kml/Document/Folder/name=")),
             (QStringList{"kml/Document/Folder/name=18862", "kml/Document/Folder/name=7401",
                          "kml/Document/Folder/name=99999"}));
    QVERIFY(doc.contains(QStringLiteral("kml/Document/Folder/description=APEX V1, float ID ") + awkwardId));
    QCOMPARE(doc.filter(QRegularExpression("^kml/Document/Folder/Placemark/TimeStamp/when=")).first(),
             QStringLiteral("kml/Document/Folder/Placemark/TimeStamp/when=2009-10-31T17:10:00Z"));
    QCOMPARE(doc.filter(QRegularExpression("/Placemark/TimeStamp/when=")).size(), 7);
    QCOMPARE(doc.filter(QRegularExpression("/Placemark/Point/coordinates=")).first(),
             QStringLiteral("kml/Document/Folder/Placemark/Point/coordinates=100.00000,10.00000"));
    QCOMPARE(doc.filter(QRegularExpression("/Placemark/ExtendedData/Data@name=position_qc$")).size(), 7);
    QVERIFY(doc.contains(QStringLiteral("kml/Document/Folder/Placemark/ExtendedData/Data@name=location_class")));
    QVERIFY(doc.contains(QStringLiteral("kml/Document/Folder/Placemark/ExtendedData/Data/value=A")));
    QCOMPARE(doc.filter(QRegularExpression("/MultiGeometry/LineString/coordinates=")),
             (QStringList{"kml/Document/Folder/Placemark/MultiGeometry/LineString/coordinates="
                          "170.00000,-40.00000 179.00000,-40.50000 180.00000,-41.00000",
                          "kml/Document/Folder/Placemark/MultiGeometry/LineString/coordinates="
                          "-180.00000,-41.00000 -179.00000,-41.50000 -178.00000,-42.00000"}));
}

void TestExport::gpx()
{
    const QByteArray bytes = exported(ExportFormat::Gpx);
    const QStringList doc = flatten(bytes, QStringLiteral("http://www.topografix.com/GPX/1/1"));
    QCOMPARE(doc.filter(QStringLiteral("wrong namespace")), QStringList());
    QCOMPARE(doc.filter(QStringLiteral("XML error")), QStringList());
    QVERIFY(doc.contains(QStringLiteral("gpx@version=1.1")));
    QCOMPARE(doc.filter(QRegularExpression("^gpx/trk/name=")),
             (QStringList{"gpx/trk/name=18862", "gpx/trk/name=7401", "gpx/trk/name=99999"}));

    // Segments and points of each track: fixes only, a new segment where
    // the track crosses the antimeridian.
    QXmlStreamReader xml(bytes);
    QStringList tracks;
    QString time;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("trk"))
            tracks << QString();
        else if (xml.name() == QLatin1String("trkseg"))
            tracks.last() += u'|';
        else if (xml.name() == QLatin1String("trkpt"))
            tracks.last() += QStringLiteral(" %1,%2").arg(xml.attributes().value("lon"), xml.attributes().value("lat"));
        else if (xml.name() == QLatin1String("time"))
            tracks.last() += u'@' + xml.readElementText().mid(11, 5);
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(tracks, (QStringList{"| 170.00000,-40.00000@17:13 179.00000,-40.50000@20:00"
                                  "| -179.00000,-41.50000@17:00 -178.00000,-42.00000@19:00",
                                  "| 10.50000,50.12346@08:30", "| 2.00000,1.00000@08:10"}));
}

void TestExport::gpxLongitudesStayBelow180()
{
    // The fix at 180 is written at -180, as the format's longitudes are
    // below 180, and so begins the segment west of the antimeridian.
    Surfacing surfacing;
    surfacing.argosId = QStringLiteral("18862");
    surfacing.firstMessage = QDateTime(QDate(2009, 10, 31), QTime(17, 0), Qt::UTC);
    const QList<double> longitudes{179.0, 180.0, -179.0};
    for (int i = 0; i < longitudes.size(); ++i) {
        Fix fix;
        fix.time = surfacing.firstMessage.addSecs(3600 * i);
        fix.latitude = -40.0 - i;
        fix.longitude = longitudes[i];
        fix.locationClass = QStringLiteral("1");
        surfacing.fixes << fix;
    }
    FloatSummary summary;
    summary.argosId = surfacing.argosId;
    const QByteArray bytes = exportFleet(ExportFormat::Gpx, {summary}, {surfacing});
    QCOMPARE(bytes.count("<trkseg>"), 2);
    QCOMPARE(bytes.count("<time>"), 3);
    QVERIFY(!bytes.contains("lon=\"180"));
    QVERIFY(bytes.contains("lon=\"-180.00000\""));
}

void TestExport::fixesCsv()
{
    const QList<QStringList> rows = parseCsv(exported(ExportFormat::FixesCsv));
    const QList<QStringList> expected{
        {"argos_id", "time_utc", "latitude", "longitude", "location_class", "satellite", "position_qc"},
        {"18862", "2009-10-31T17:10:00Z", "10.00000", "100.00000", "B", "K", "4"},
        {"18862", "2009-10-31T17:13:29Z", "-40.00000", "170.00000", "2", "K", "1"},
        {"18862", "2009-10-31T20:00:00Z", "-40.50000", "179.00000", "1", "K", "1"},
        {"18862", "2009-11-10T17:00:00Z", "-41.50000", "-179.00000", "A", "K", "1"},
        {"18862", "2009-11-10T19:00:00Z", "-42.00000", "-178.00000", "3", "K", "1"},
        {"7401", "2009-11-01T08:05:00Z", "", "", "Z", "", "1"},
        {"7401", "2009-11-01T08:30:00Z", "50.12346", "10.50000", "B", "M", "1"},
        {"99999", "2009-11-02T08:10:00Z", "1.00000", "2.00000", "G", "K", "1"},
    };
    QCOMPARE(rows, expected);
}

void TestExport::profilesCsv()
{
    const QByteArray bytes = exported(ExportFormat::ProfilesCsv);
    QVERIFY(bytes.contains("\"F\"\"12,3\""));
    const QList<QStringList> rows = parseCsv(bytes);
    const QList<QStringList> expected{
        {"argos_id", "float_id", "profile_number", "surfacing_utc", "kind", "pres_dbar", "temp_degc", "psal_psu",
         "pres_qc", "temp_qc", "psal_qc"},
        {"18862", awkwardId, "12", "2009-10-31T17:08:17Z", "ascent", "1000.0", "4.500", "34.567", "0", "0", "0"},
        {"18862", awkwardId, "12", "2009-10-31T17:08:17Z", "ascent", "500.0", "8.250", "34.400", "0", "4", "0"},
        {"18862", awkwardId, "12", "2009-10-31T17:08:17Z", "ascent", "600.0", "8.000", "34.450", "4", "4", "4"},
        {"18862", awkwardId, "12", "2009-10-31T17:08:17Z", "ascent", "5.0", "20.123", "", "1", "1", "9"},
        {"18862", awkwardId, "12", "2009-10-31T17:08:17Z", "drift", "990.0", "3.500", "34.700", "0", "0", "0"},
        {"18862", awkwardId, "12", "2009-10-31T17:08:17Z", "drift", "1000.0", "3.490", "34.700", "0", "0", "0"},
        {"18862", awkwardId, "12", "2009-10-31T17:08:17Z", "drift", "995.0", "3.520", "34.700", "0", "0", "0"},
    };
    QCOMPARE(rows, expected);
}

void TestExport::cyclesCsv()
{
    const QList<QStringList> rows = parseCsv(exported(ExportFormat::CyclesCsv));
    QCOMPARE(rows.size(), 5);
    const QStringList fixedColumns{
        "argos_id", "float_id", "surfacing_utc", "last_message_utc", "profile_number", "first_fix_utc",
        "first_fix_latitude", "first_fix_longitude", "first_fix_class", "messages_expected", "messages_received",
        "messages_good", "messages_repaired", "messages_missing", "warnings"};
    // Properties by first appearance in time across the fleet; text-only ones
    // left out, and those that a fixed column gives.
    QCOMPARE(rows[0], (fixedColumns + QStringList{"quiescent_voltage_at_park_end_v", "pump_time_s",
                                                  "surface_pressure_dbar", "piston_position_counts"}));
    QCOMPARE(rows[1], (QStringList{"18862", awkwardId, "2009-10-31T17:08:17Z", "2009-10-31T23:00:00Z", "12",
                                   "2009-10-31T17:13:29Z", "-40.00000", "170.00000", "2", "18", "25", "18", "0", "0",
                                   "2", "10.3", "45", "", ""}));
    QCOMPARE(rows[2], (QStringList{"18862", awkwardId, "2009-11-10T16:00:00Z", "2009-11-10T22:00:00Z", "",
                                   "2009-11-10T17:00:00Z", "-41.50000", "-179.00000", "A", "18", "20", "17", "1", "1",
                                   "0", "10.2", "", "", "100"}));
    // The first fix is the first with a position.
    QCOMPARE(rows[3].mid(0, 9), (QStringList{"7401", "", "2009-11-01T08:00:00Z", "", "4", "2009-11-01T08:30:00Z",
                                             "50.12346", "10.50000", "B"}));
    QCOMPARE(rows[3].mid(9, 6), (QStringList{"", "", "", "", "", "0"})); // no counts made: no zeros
    QCOMPARE(rows[3].mid(15), (QStringList{"", "", "-0.4", ""}));
    QCOMPARE(rows[4].mid(0, 9), (QStringList{"99999", "", "2009-11-02T08:00:00Z", "", "", "2009-11-02T08:10:00Z",
                                             "1.00000", "2.00000", "G"}));

    Property p = prop("pump_time", 1, "s");
    QCOMPARE(propertyColumnName(p), QStringLiteral("pump_time_s"));
    p.key = QStringLiteral("pump_time_s");
    QCOMPARE(propertyColumnName(p), QStringLiteral("pump_time_s"));
    p.unit = QStringLiteral("%");
    QCOMPARE(propertyColumnName(p), QStringLiteral("pump_time_s_percent"));
    p.unit = QString();
    QCOMPARE(propertyColumnName(p), QStringLiteral("pump_time_s"));
}

void TestExport::cyclesCsvWritesPlainDecimals_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("whole") << 123456.0 << "123456";
    QTest::newRow("round hundred thousand") << 100000.0 << "100000";
    QTest::newRow("round million") << 2000000.0 << "2000000";
    QTest::newRow("tenth") << 10.3 << "10.3";
    QTest::newRow("negative") << -0.4 << "-0.4";
    QTest::newRow("ten thousandth") << 0.0001 << "0.0001";
    QTest::newRow("small") << -0.000025 << "-0.000025";
}

void TestExport::cyclesCsvWritesPlainDecimals()
{
    // One notation for every figure of a column: a round count, a serial
    // number or an uptime in seconds is no 1e+05 beside its neighbours.
    QFETCH(double, value);
    QFETCH(QString, written);
    Surfacing s;
    s.argosId = QStringLiteral("18862");
    s.firstMessage = utc("2009-10-31T17:08:17Z");
    s.properties = {prop("time_since_prelude_start", value, "s")};
    const QList<QStringList> rows = parseCsv(exportFleet(ExportFormat::CyclesCsv, {}, {s}));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].last(), QStringLiteral("time_since_prelude_start_s"));
    QCOMPARE(rows[1].last(), written);
}

void TestExport::emptyFleet_data()
{
    QTest::addColumn<QString>("format");
    for (const QString &name : exportFormatNames())
        QTest::newRow(qPrintable(name)) << name;
}

void TestExport::emptyFleet()
{
    // Nothing recorded yet still gives a file the tools open.
    QFETCH(QString, format);
    const QByteArray bytes = exportFleet(*exportFormatFromName(format), {}, {});
    if (format == QLatin1String("geojson")) {
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(o.value("type").toString(), QStringLiteral("FeatureCollection"));
        QVERIFY(o.value("features").isArray());
    } else if (format == QLatin1String("kml") || format == QLatin1String("gpx")) {
        QXmlStreamReader xml(bytes);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name().toString(), format);
        xml.skipCurrentElement();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    } else {
        QCOMPARE(parseCsv(bytes).size(), 1);
    }
}

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
