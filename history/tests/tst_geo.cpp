#include "geo.h"

#include <QtTest>

using history::Fix;
using history::geo::TrackPoint;

class TestGeo : public QObject
{
    Q_OBJECT
private slots:
    void splitsAtAntimeridian_data();
    void splitsAtAntimeridian();
    void unwrapsLongitudes_data();
    void unwrapsLongitudes();
    void measuresDistanceAndSpeed();
};

namespace {

// "lon lat; lon lat; ..." with "nan" for a missing value.
QList<TrackPoint> points(const QString &text)
{
    QList<TrackPoint> out;
    for (const QString &pair : text.split(u';', Qt::SkipEmptyParts)) {
        const QStringList lonLat = pair.split(u' ', Qt::SkipEmptyParts);
        out.append(TrackPoint{lonLat[0].toDouble(), lonLat[1].toDouble(), int(out.size())});
    }
    return out;
}

// Pieces written as "lon lat[*]; ..." joined by " | ", "*" marking an inserted point.
QString describe(const QList<QList<TrackPoint>> &pieces)
{
    QStringList out;
    for (const QList<TrackPoint> &piece : pieces) {
        QStringList ps;
        for (const TrackPoint &p : piece)
            ps << QStringLiteral("%1 %2%3").arg(p.longitude).arg(p.latitude).arg(p.source < 0 ? "*" : "");
        out << ps.join(QStringLiteral("; "));
    }
    return out.join(QStringLiteral(" | "));
}

Fix fix(double lat, double lon, const char *time)
{
    Fix f;
    f.latitude = lat;
    f.longitude = lon;
    f.time = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate);
    return f;
}

} // namespace

void TestGeo::splitsAtAntimeridian_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("pieces");

    QTest::newRow("empty") << "" << "";
    QTest::newRow("one point") << "179 -40" << "179 -40";
    QTest::newRow("no crossing, over the prime meridian")
        << "-10 50; 0 51; 10 52" << "-10 50; 0 51; 10 52";
    QTest::newRow("a 340-degree step is a crossing") << "-170 10; 170 10" << "-170 10; -180 10* | 180 10*; 170 10";
    QTest::newRow("east over 180") << "178 -40; 179 -41; -179 -43; -178 -44"
                                   << "178 -40; 179 -41; 180 -42* | -180 -42*; -179 -43; -178 -44";
    QTest::newRow("west over 180") << "-179 10; 179 12" << "-179 10; -180 11* | 180 11*; 179 12";
    QTest::newRow("crossing point off the middle") << "170 0; -160 30" << "170 0; 180 10* | -180 10*; -160 30";
    QTest::newRow("a point at 180, then east") << "179 0; 180 1; -179 2" << "179 0; 180 1 | -180 1; -179 2";
    QTest::newRow("a point at -180, from the west") << "179 0; -180 1; -179 2"
                                                    << "179 0; 180 1 | -180 1; -179 2";
    QTest::newRow("starting at 180") << "180 5; -179 6" << "-180 5; -179 6";
    QTest::newRow("ending at -180 from the east") << "-179 5; 179 6; -180 7"
                                                  << "-179 5; -180 5.5* | 180 5.5*; 179 6; 180 7";
    QTest::newRow("along the antimeridian, changing sign") << "179 0; 180 1; -180 2; -179 3"
                                                           << "179 0; 180 1 | -180 1; -180 2; -179 3";
    QTest::newRow("back and forth") << "179 0; -179 2; 179 4; -179 6"
                                    << "179 0; 180 1* | -180 1*; -179 2; -180 3* | 180 3*; 179 4; 180 5* | "
                                       "-180 5*; -179 6";
    QTest::newRow("points without a position left out") << "179 0; nan nan; -179 2; 0 nan"
                                                        << "179 0; 180 1* | -180 1*; -179 2";
}

void TestGeo::splitsAtAntimeridian()
{
    QFETCH(QString, input);
    QFETCH(QString, pieces);
    const QList<QList<TrackPoint>> split = history::geo::splitAtAntimeridian(points(input));
    QCOMPARE(describe(split), pieces);
    for (const QList<TrackPoint> &piece : split) {
        for (qsizetype i = 1; i < piece.size(); ++i)
            QVERIFY(std::abs(piece[i].longitude - piece[i - 1].longitude) <= 180);
    }
}

void TestGeo::unwrapsLongitudes_data()
{
    QTest::addColumn<QList<double>>("input");
    QTest::addColumn<QList<double>>("expected");

    QTest::newRow("already continuous") << QList<double>{-10, 0, 10} << QList<double>{-10, 0, 10};
    QTest::newRow("over 180 east, centred on the track")
        << QList<double>{170, 179, -179, -170} << QList<double>{170, 179, 181, 190};
    QTest::newRow("mostly west of 180: shifted a turn back")
        << QList<double>{179, -179, -170, -160} << QList<double>{-181, -179, -170, -160};
    QTest::newRow("missing value does not break the chain")
        << QList<double>{175, NAN, -175} << QList<double>{175, NAN, 185};
    QTest::newRow("twice round the globe westwards")
        << QList<double>{0, -120, 120, 0, -120, 120, 0}
        << QList<double>{360, 240, 120, 0, -120, -240, -360};
}

void TestGeo::unwrapsLongitudes()
{
    QFETCH(QList<double>, input);
    QFETCH(QList<double>, expected);
    const QList<double> out = history::geo::unwrapLongitudes(input);
    QCOMPARE(out.size(), expected.size());
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (std::isnan(expected[i]))
            QVERIFY(std::isnan(out[i]));
        else
            QCOMPARE(out[i], expected[i]);
    }
}

void TestGeo::measuresDistanceAndSpeed()
{
    using history::geo::distanceM;
    using history::geo::speedMps;
    // A degree of latitude and of longitude on the equator: 2 pi R / 360.
    const double degree = 2 * M_PI * 6371008.8 / 360;
    QVERIFY(std::abs(distanceM(0, 0, 1, 0) - degree) < 0.01);
    QVERIFY(std::abs(distanceM(0, 179.5, 0, -179.5) - degree) < 0.01);
    QVERIFY(std::abs(distanceM(89.9, 0, 89.9, 180) - 0.2 * degree) < 0.01);
    QCOMPARE(distanceM(-40, 170, -40, 170), 0.0);
    QVERIFY(std::abs(distanceM(0, 0, 0, 180) - 180 * degree) < 0.01);

    // 10.8 km in an hour is 3 m/s, whichever fix comes first.
    const Fix a = fix(0, 0, "2009-10-31T17:00:00Z");
    Fix b = fix(10800 / degree, 0, "2009-10-31T18:00:00Z");
    QVERIFY(std::abs(speedMps(a, b) - 3.0) < 1e-9);
    QVERIFY(std::abs(speedMps(b, a) - 3.0) < 1e-9);
    QVERIFY(std::isnan(speedMps(a, a)));
    b.time = {};
    QVERIFY(std::isnan(speedMps(a, b)));
    QVERIFY(std::isnan(speedMps(a, fix(NAN, NAN, "2009-10-31T18:00:00Z"))));
}

QTEST_GUILESS_MAIN(TestGeo)
#include "tst_geo.moc"
