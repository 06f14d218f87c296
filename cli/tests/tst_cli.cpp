#include "pg_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include "listings.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The listing with its passes' fixes moved apart, as a drifting float's
// are: the n-th pass at -60 + 0.01 n, 20 + 0.02 n.
QByteArray spread(const QByteArray &listing)
{
    static const QRegularExpression header(QStringLiteral("^\\d{5} "));
    QByteArray out;
    int n = 0;
    for (const QByteArray &line : listing.split('\n')) {
        QList<QByteArray> f = line.simplified().split(' ');
        if (header.match(QString::fromLatin1(line)).hasMatch() && f.size() >= 10) {
            f[8] = QByteArray::number(-60 + 0.01 * n, 'f', 3);
            f[9] = QByteArray::number(20 + 0.02 * n, 'f', 3);
            ++n;
            out += f.join(' ') + '\n';
        } else if (!line.isEmpty()) {
            out += line + '\n';
        }
    }
    return out;
}

struct Ran
{
    int status = -1;
    QByteArray out, err;
};

// RFC 4180 fields of one record without quoted line breaks.
QStringList csvFields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"'))
                field += c, ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

} // namespace

// `tolvane import|floats|export`, the real program through the build
// tree's launcher, on the test's own listings.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void importFloatsExport_data();
    void importFloatsExport();
    void autoTypePerFloat();
    void autoTypeTakesTheDecodersHint_data();
    void autoTypeTakesTheDecodersHint();
    void badInputSaysWhy_data();
    void badInputSaysWhy();
    void helpShowsTheCommands_data();
    void helpShowsTheCommands();
    void outputGoesWhereItIsSent();
    void noPerlSaysSo();
    void killedImportLeavesNoDecoder();
    void ownLimitsWarnAsInTheWindow();
    void filesWithoutPasses();

private:
    Ran tolvane(const QStringList &args, const QByteArray &input = {}, const QString &dir = {});

    QTemporaryDir dir_;
    PgServer pg_;
    bool pgSkipped_ = false;
};

void TestCli::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("work")));
    QFile empty(dir_.filePath(QStringLiteral("empty.sqlite")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("nothing-here")));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("latin1")));
    const int latin1 = ::open(QFile::encodeName(dir_.path() + QStringLiteral("/latin1/")).append("caf\xe9.txt").constData(),
                              O_WRONLY | O_CREAT, 0644);
    QVERIFY(latin1 >= 0);
    ::close(latin1);
    // Given to import by mistake: a picture, and a notes file without a pass.
    QFile picture(dir_.filePath(QStringLiteral("float.png")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20));
    picture.close();
    QFile notes(dir_.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("Float 49887 deployed at 60S 20E.\n");
    notes.close();
    // A store cut short, as a copy that stopped half way leaves it.
    QFile listing(dir_.filePath(QStringLiteral("damaged.txt")));
    QVERIFY(listing.open(QIODevice::WriteOnly));
    listing.write(fixtureListing("apex_v1_ten_passes.txt"));
    listing.close();
    const Ran made = tolvane({QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("damaged.sqlite"), listing.fileName()});
    QVERIFY2(made.status == 0, made.err.constData());
    QFile damaged(dir_.filePath(QStringLiteral("damaged.sqlite")));
    QVERIFY(damaged.size() > 4 * 4096 && damaged.resize(damaged.size() / 2));
    // A store whose float list reads (from its index) and whose cycles do
    // not: the first page of the surfacings' table damaged.
    const Ran cycles = tolvane({QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("cycles-damaged.sqlite"), listing.fileName()});
    QVERIFY2(cycles.status == 0, cycles.err.constData());
    qint64 root = 0, pageSize = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        db.setDatabaseName(dir_.filePath(QStringLiteral("cycles-damaged.sqlite")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'surfacings'")) && q.next());
        root = q.value(0).toLongLong();
        QVERIFY(q.exec(QStringLiteral("PRAGMA page_size")) && q.next());
        pageSize = q.value(0).toLongLong();
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));
    QFile cyclesDamaged(dir_.filePath(QStringLiteral("cycles-damaged.sqlite")));
    QVERIFY(root > 1 && pageSize > 0 && cyclesDamaged.open(QIODevice::ReadWrite) && cyclesDamaged.seek((root - 1) * pageSize));
    QVERIFY(cyclesDamaged.write(QByteArray(1, '\0')) == 1); // no kind of page
    cyclesDamaged.close();
    QString why;
    if (!pg_.start(&why))
        qWarning("PostgreSQL could not be started: %s", qPrintable(why));
}

void TestCli::cleanupTestCase()
{
    if (pgSkipped_)
        std::printf("PostgreSQL not available: 1 check not run\n");
}

Ran TestCli::tolvane(const QStringList &args, const QByteArray &input, const QString &dir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVANE_WORK_DIR"), dir_.filePath(QStringLiteral("work")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("TOLVANE_DB"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.isEmpty() ? dir_.path() : dir);
    p.start(QStringLiteral(TOLVANE_LAUNCHER), args);
    p.write(input);
    p.closeWriteChannel();
    Ran r;
    if (!p.waitForFinished(120000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void TestCli::importFloatsExport_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite") << false;
    if (pg_.isRunning())
        QTest::newRow("postgresql") << true;
    else
        pgSkipped_ = true;
}

void TestCli::importFloatsExport()
{
    QFETCH(bool, server);
    QString why;
    const QString db = server ? pg_.newDatabaseUrl(QStringLiteral("cli"), &why) : QStringLiteral("history.sqlite");
    QVERIFY2(!db.isEmpty(), qPrintable(why));
    const QByteArray listing = spread(fixtureListing("apex_v1_ten_passes.txt"));
    // A listing in two halves, one on standard input, the other in a folder
    // named relative to where the command was called.
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("daily")));
    QFile half(dir_.filePath(QStringLiteral("daily/half.txt")));
    QVERIFY(half.open(QIODevice::WriteOnly));
    half.write(listingPasses(listing, 1) + spread(fixtureListing("provor_ten_passes.txt")));
    half.close();

    Ran r = tolvane({QStringLiteral("import"), QStringLiteral("--db"), db, QStringLiteral("--type"), QStringLiteral("auto"),
                     QStringLiteral("-")}, listingPasses(listing, 0, 1));
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith("40000: surfacing 2009-10-31 recorded, 1 pass, "), r.out.constData());
    r = tolvane({QStringLiteral("import"), QStringLiteral("--db"), db, QStringLiteral("daily")});
    QVERIFY2(r.status == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("40000: surfacing 2009-10-31, 9 new passes, now 18 of 18 messages\n"
                               "60000: surfacing 2009-10-31 recorded, 10 passes, 8 of 8 messages\n"));
    if (!server)
        QVERIFY2(QFile::exists(dir_.filePath(QStringLiteral("history.sqlite"))), "the store is where it was called");

    r = tolvane({QStringLiteral("floats"), QStringLiteral("--db"), db});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QByteArray("40000\tAPEX V1\t100\t1 surfacing\t2009-10-31T20:40:00Z -59.910 20.180 2\n"
                               "60000\tPROVOR SBE STANDARD\t-\t1 surfacing\t2009-10-31T20:40:00Z -59.910 20.180 2\n"));

    // Each export parsed back: 10 fixes a float.
    r = tolvane({QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--format"), QStringLiteral("geojson")});
    QCOMPARE(r.status, 0);
    const QJsonObject geo = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(geo.value(QLatin1String("type")).toString(), QStringLiteral("FeatureCollection"));
    int points = 0, lines = 0;
    for (const QJsonValue &f : geo.value(QLatin1String("features")).toArray()) {
        const QJsonObject g = f.toObject().value(QLatin1String("geometry")).toObject();
        if (g.value(QLatin1String("type")).toString() != QLatin1String("Point")) {
            ++lines;
            continue;
        }
        ++points;
        const QJsonArray at = g.value(QLatin1String("coordinates")).toArray();
        QVERIFY2(at[0].toDouble() >= 20 && at[0].toDouble() < 22 && at[1].toDouble() >= -60 && at[1].toDouble() < -59,
                 "[longitude, latitude]");
        const QJsonObject props = f.toObject().value(QLatin1String("properties")).toObject();
        QVERIFY(QStringList({QStringLiteral("40000"), QStringLiteral("60000")}).contains(props.value(QLatin1String("argos_id")).toString()));
        QVERIFY(QDateTime::fromString(props.value(QLatin1String("time")).toString(), Qt::ISODate).isValid());
    }
    QCOMPARE(points, 20);
    QCOMPARE(lines, 2);

    const struct {
        const char *format;
        const char *element;
        int count;
    } xml[] = {{"kml", "Placemark", 20}, {"gpx", "trkpt", 20}};
    for (const auto &x : xml) {
        r = tolvane({QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--format"),
                     QLatin1String(x.format), QStringLiteral("-o"), QStringLiteral("out.xml")});
        QCOMPARE(r.status, 0);
        QFile f(dir_.filePath(QStringLiteral("out.xml")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QXmlStreamReader reader(&f);
        int n = 0;
        while (!reader.atEnd())
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String(x.element))
                ++n;
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QVERIFY2(n >= x.count, x.format);
    }

    const struct {
        const char *format;
        const char *header;
        int rows;
    } csv[] = {{"fixes-csv", "argos_id,time_utc,latitude,longitude,location_class,satellite,position_qc", 10},
               {"profiles-csv", "argos_id,float_id,profile_number,surfacing_utc,kind,pres_dbar,temp_degc,psal_psu,pres_qc,temp_qc,psal_qc", 10},
               {"cycles-csv", nullptr, 1}};
    for (const auto &c : csv) {
        r = tolvane({QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--float"), QStringLiteral("40000"),
                     QStringLiteral("--format"), QLatin1String(c.format)});
        QCOMPARE(r.status, 0);
        const QStringList rows = QString::fromUtf8(r.out).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY2(rows.size() > c.rows, c.format);
        if (c.header)
            QCOMPARE(rows[0], QLatin1String(c.header));
        const qsizetype columns = csvFields(rows[0]).size();
        for (const QString &row : rows) {
            QCOMPARE(csvFields(row).size(), columns);
            if (row != rows[0])
                QCOMPARE(csvFields(row)[0], QStringLiteral("40000"));
        }
    }

    // A float taken out; one the store does not hold is said, the others go.
    r = tolvane({QStringLiteral("remove"), QStringLiteral("--db"), db, QStringLiteral("--float"), QStringLiteral("60000"),
                 QStringLiteral("--float"), QStringLiteral("99999")});
    QCOMPARE(r.status, 4);
    QCOMPARE(r.out, QByteArray("60000: removed, 1 surfacing\n"));
    QVERIFY2(r.err.startsWith("tolvane: no float with Argos ID 99999 in the history store "), r.err.constData());
    r = tolvane({QStringLiteral("floats"), QStringLiteral("--db"), db});
    QVERIFY2(r.out.startsWith("40000\t") && !r.out.contains("60000"), r.out.constData());
}

// An APEX V2 float after an APEX V1 one: both layouts read all its
// messages, and only the V1 decode says they look like V2's.
void TestCli::autoTypePerFloat()
{
    const QByteArray v2 = fixtureListing("apex_v2_three_floats_typical.txt").replace("01234 40000 ", "01234 40002 ");
    Ran r = tolvane({QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("auto.sqlite"), QStringLiteral("-")},
                    fixtureListing("provor_ten_passes.txt") + fixtureListing("apex_v1_ten_passes.txt") + v2);
    QVERIFY2(r.status == 0, r.err.constData());
    QVERIFY2(r.out.contains("40002: surfacing 2009-10-31 recorded, 10 passes, 17 of 17 messages\n"), r.out.constData());
    r = tolvane({QStringLiteral("floats"), QStringLiteral("--db"), QStringLiteral("auto.sqlite")});
    QVERIFY(r.out.contains("40000\tAPEX V1\t"));
    QVERIFY(r.out.contains("40002\tAPEX V2\t"));
    QVERIFY(r.out.contains("60000\tPROVOR SBE STANDARD\t"));
}

void TestCli::autoTypeTakesTheDecodersHint_data()
{
    // Per script: the float type, then each surfacing's good messages and
    // the type its messages look like, if another.
    QTest::addColumn<QByteArray>("decodes");
    QTest::addColumn<QByteArray>("taken");
    QTest::newRow("a hint beats more good messages")
        << QByteArray("v1 => ['APEX V1', [5, 'PROVOR SBE STANDARD']], v2 => ['APEX V2', [9]], provor => ['PROVOR SBE STANDARD', [1]]")
        << QByteArray("PROVOR SBE STANDARD\t-\t1 surfacing\t");
    QTest::newRow("one damaged surfacing of three decides nothing")
        << QByteArray("v1 => ['APEX V1', [5], [5], [1, 'APEX V2']], v2 => ['APEX V2', [3], [3], [3]], provor => ['PROVOR SBE STANDARD', [0], [0], [0]]")
        << QByteArray("APEX V1\t-\t3 surfacings\t");
}

// Stand-in decoders, each reading one float, 11111, as the row says.
void TestCli::autoTypeTakesTheDecodersHint()
{
    QFETCH(QByteArray, decodes);
    QFETCH(QByteArray, taken);
    const QString fake = dir_.filePath(QStringLiteral("fake-decoders"));
    QVERIFY(QDir().mkpath(fake));
    const QByteArray body = "use v5.36;\nmy %type = (" + decodes + ");\n" + R"perl(
my ($name, @surfacings) = @{ $type{ {'APEXreader-v1.pl' => 'v1', 'APEXreader-v2.pl' => 'v2'}->{ $0 =~ s{.*/}{}r } // 'provor' } };
open my $s, '>', 'summary.txt' or die;
print $s "Position Information Summary
Date
No location fix

Service Argos ID
Argos ID
11111

";
my $day = 0;
my @json = map {
    my ($good, $hint) = @$_;
    $day++;
    qq({"first_message":"2010-01-0${day}T00:00:00Z","message_counts":{"expected":9,"received":$good,"good":$good,)
  . qq("repaired":0,"missing":0},"passes":[{"start":"2010-01-0${day}T00:00:00Z","end":"2010-01-0${day}T00:00:00Z",)
  . qq("text":"01234 11111 1 31 M 2 2010-01-0$day 00:00:00 10.000 20.000\n"}])
  . ($hint ? qq(,"suggested_float_type":"$hint") : '') . '}'
} @surfacings;
open my $j, '>', '11111.json' or die;
print $j qq({"schema_version":1,"argos_id":"11111","float_type":"$name","float_id":null,"surfacings":[)
       . join(',', @json) . "]}\n";
)perl";
    for (const char *script : {"APEXreader-v1.pl", "APEXreader-v2.pl", "PROVORreader-SBE-standard.pl"}) {
        QFile f(fake + QLatin1Char('/') + QLatin1String(script));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body);
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVANE_DECODERS_DIR"), fake);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_.path());
    const QString store = QStringLiteral("hint-%1.sqlite").arg(QString::fromLatin1(QTest::currentDataTag()).size());
    p.start(QStringLiteral(TOLVANE_PROGRAM), {QStringLiteral("import"), QStringLiteral("--db"), store, QStringLiteral("-")});
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const Ran r = tolvane({QStringLiteral("floats"), QStringLiteral("--db"), store});
    QVERIFY2(r.out.startsWith("11111\t" + taken), r.out.constData());
}

void TestCli::badInputSaysWhy_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString db = QStringLiteral("bad.sqlite");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("floats"), QStringLiteral("--colour")} << 2
                                    << QStringLiteral("tolvane: Unknown option 'colour'.");
    QTest::newRow("unknown type") << QStringList{QStringLiteral("import"), QStringLiteral("--type"), QStringLiteral("SOLO"),
                                                 QStringLiteral("x")} << 2
                                  << QStringLiteral("tolvane: unknown float type SOLO (APEX1, APEX2, PROVORSBES or auto)");
    QTest::newRow("unreadable file") << QStringList{QStringLiteral("import"), QStringLiteral("--db"), db,
                                                    QStringLiteral("missing.txt")} << 1
                                     << QStringLiteral("tolvane: cannot read missing.txt: No such file or directory");
    QTest::newRow("a folder without files") << QStringList{QStringLiteral("import"), QStringLiteral("--db"), db,
                                                           QStringLiteral("nothing-here")} << 1
                                            << QStringLiteral("tolvane: cannot read nothing-here: the folder holds no files");
    // Which Qt would leave out of the folder's files without a word.
    QTest::newRow("a file name that is not UTF-8")
        << QStringList{QStringLiteral("import"), QStringLiteral("--db"), db, QStringLiteral("latin1")} << 1
        << QStringLiteral("tolvane: cannot read latin1/caf%1.txt: No such file or directory (its name is not UTF-8")
               .arg(QChar(QChar::ReplacementCharacter));
    QTest::newRow("store that cannot be made")
        << QStringList{QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("/proc/none/h.sqlite"), QStringLiteral("day.txt")}
        << 3 << QStringLiteral("tolvane: cannot open the history store /proc/none/h.sqlite: cannot create the directory /proc/none");
    // Reading a store that is not there makes none: a mistyped name is no empty history.
    const QString absent = QStringLiteral("tolvane: cannot open the history store /proc/none/h.sqlite: there is no such file");
    QTest::newRow("floats of a store that is not there")
        << QStringList{QStringLiteral("floats"), QStringLiteral("--db"), QStringLiteral("/proc/none/h.sqlite")} << 3 << absent;
    QTest::newRow("export of a store that is not there")
        << QStringList{QStringLiteral("export"), QStringLiteral("--db"), QStringLiteral("/proc/none/h.sqlite"),
                       QStringLiteral("--format"), QStringLiteral("gpx")} << 3 << absent;
    QTest::newRow("remove from a store that is not there")
        << QStringList{QStringLiteral("remove"), QStringLiteral("--db"), QStringLiteral("/proc/none/h.sqlite"),
                       QStringLiteral("--float"), QStringLiteral("1")} << 3 << absent;
    // Nor does it give a file or a database the store's tables.
    QTest::newRow("a file without a history")
        << QStringList{QStringLiteral("export"), QStringLiteral("--db"), QStringLiteral("empty.sqlite"), QStringLiteral("--format"),
                       QStringLiteral("kml")} << 3 << QStringLiteral("tolvane: cannot open the history store %1: it holds no Tolvane history")
                                                         .arg(dir_.filePath(QStringLiteral("empty.sqlite")));
    // A store that cannot be read is not one without a history: said as the import says it.
    const QString damaged = QStringLiteral("tolvane: cannot open the history store %1: database disk image is malformed")
                                .arg(dir_.filePath(QStringLiteral("damaged.sqlite")));
    QTest::newRow("floats of a damaged store")
        << QStringList{QStringLiteral("floats"), QStringLiteral("--db"), QStringLiteral("damaged.sqlite")} << 3 << damaged;
    QTest::newRow("export of a damaged store")
        << QStringList{QStringLiteral("export"), QStringLiteral("--db"), QStringLiteral("damaged.sqlite"), QStringLiteral("--format"),
                       QStringLiteral("geojson")} << 3 << damaged;
    // Nor is one whose cycles cannot be read exported as a fleet without them.
    QTest::newRow("export of a store whose cycles cannot be read")
        << QStringList{QStringLiteral("export"), QStringLiteral("--db"), QStringLiteral("cycles-damaged.sqlite"), QStringLiteral("--format"),
                       QStringLiteral("fixes-csv")} << 3
        << QStringLiteral("tolvane: cannot read the history store %1: database disk image is malformed")
               .arg(dir_.filePath(QStringLiteral("cycles-damaged.sqlite")));
    QTest::newRow("import into a damaged store")
        << QStringList{QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("damaged.sqlite"), QStringLiteral("damaged.txt")}
        << 3 << damaged;
    QTest::newRow("a store URL of another kind")
        << QStringList{QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("sqlite:///tmp/h.sqlite"), QStringLiteral("day.txt")}
        << 3 << QStringLiteral("tolvane: cannot open the history store sqlite:///tmp/h.sqlite: a store is a file or postgresql://");
    // A script that imports what it was given learns that a file was no listing.
    QTest::newRow("a file that is not text")
        << QStringList{QStringLiteral("import"), QStringLiteral("--db"), db, QStringLiteral("float.png")} << 1
        << QStringLiteral("tolvane: float.png: not a listing: it holds binary data, not text");
    // Most often a shell variable that was not set: no export to where none was asked for.
    QTest::newRow("an empty output name")
        << QStringList{QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--format"), QStringLiteral("gpx"),
                       QStringLiteral("-o"), QString()} << 2
        << QStringLiteral("tolvane: -o names no file (- for standard output)\nusage: tolvane export");
    QTest::newRow("remove without a float") << QStringList{QStringLiteral("remove"), QStringLiteral("--db"), db} << 2
                                            << QStringLiteral("tolvane: no --float given\nusage: tolvane remove");
    QTest::newRow("unknown Argos ID") << QStringList{QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--float"),
                                                     QStringLiteral("99999"), QStringLiteral("--format"), QStringLiteral("gpx")}
                                      << 4 << QStringLiteral("tolvane: no float with Argos ID 99999 in the history store ");
    QTest::newRow("unknown format") << QStringList{QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("shp")} << 2
                                    << QStringLiteral("tolvane: unknown format shp (geojson, kml, gpx, fixes-csv, profiles-csv, cycles-csv)");
    // A mistyped command, not a window that a display-less shell cannot show.
    QTest::newRow("unknown command") << QStringList{QStringLiteral("improt"), QStringLiteral("day.txt")} << 2
                                     << QStringLiteral("tolvane: unknown command \"improt\"\nusage: tolvane");
}

void TestCli::badInputSaysWhy()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    const Ran r = tolvane(args);
    QCOMPARE(r.status, status);
    QVERIFY2(QString::fromUtf8(r.err).startsWith(message), r.err.constData());
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    QCOMPARE(QFileInfo(dir_.filePath(QStringLiteral("empty.sqlite"))).size(), 0);
}

void TestCli::helpShowsTheCommands_data()
{
    QTest::addColumn<QStringList>("ask");
    QTest::addColumn<QStringList>("shown");
    const QString formats = QStringLiteral("--format geojson|kml|gpx|fixes-csv|profiles-csv|cycles-csv");
    // As each command's own help takes them; without a display, a window would abort.
    for (const char *ask : {"help", "--help", "-h", "-?"})
        QTest::newRow(ask) << QStringList{QString::fromLatin1(ask)}
                           << QStringList{QStringLiteral("usage: tolvane                 (the window)\n"),
                                          QStringLiteral("tolvane export [--db URL] [--float ID]... ") + formats,
                                          QStringLiteral("\nExit status: 0 done; 1 ")};
    // A command's help says what its options mean, not only their names.
    QTest::newRow("import") << QStringList{QStringLiteral("import"), QStringLiteral("--help")}
                            << QStringList{QStringLiteral("usage: tolvane import [--db URL]"),
                                           QStringLiteral("  --type <TYPE>  The float type, or auto (the default).\n"),
                                           QStringLiteral("  FILE           Listings to import; - for standard input.")};
    QTest::newRow("floats") << QStringList{QStringLiteral("floats"), QStringLiteral("-h")}
                            << QStringList{QStringLiteral("usage: tolvane floats [--db URL]\n\nLists the floats"),
                                           QStringLiteral("  --db <URL>  The history store: a file, or postgresql://")};
    QTest::newRow("export") << QStringList{QStringLiteral("export"), QStringLiteral("--help")}
                            << QStringList{QStringLiteral("usage: tolvane export [--db URL] [--float ID]... ") + formats,
                                           QStringLiteral("  -o, --output <FILE>  The file to write; - (the default) for standard output.")};
    QTest::newRow("remove") << QStringList{QStringLiteral("remove"), QStringLiteral("--help")}
                            << QStringList{QStringLiteral("usage: tolvane remove [--db URL] --float ID...\n\nTakes floats"),
                                           QStringLiteral("  --float <ID>  The float to remove (Argos ID); may be repeated.")};
}

void TestCli::helpShowsTheCommands()
{
    QFETCH(QStringList, ask);
    QFETCH(QStringList, shown);
    const Ran r = tolvane(ask);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith(shown.first().toUtf8()), r.out.constData());
    for (const QString &part : std::as_const(shown))
        QVERIFY2(r.out.contains(part.toUtf8()), qPrintable(part + QStringLiteral(" not in:\n") + QString::fromUtf8(r.out)));
    // Qt's own options are the window's.
    QVERIFY2(!r.out.contains("--help-all"), r.out.constData());
    QCOMPARE(r.err, QByteArray());
}

// A search path without perl, as a stripped-down shell or a cron job may
// give: said in words, and the listing's store is left as it was.
void TestCli::noPerlSaysSo()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), empty.path());
    env.remove(QStringLiteral("TOLVANE_DB"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_.path());
    p.start(QStringLiteral(TOLVANE_PROGRAM), {QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("noperl.sqlite"),
                                              QStringLiteral(TOLVANE_FIXTURES "/ds_apex_v1.txt")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("there is no program \"perl\" on the search path"), err.constData());
    const Ran r = tolvane({QStringLiteral("floats"), QStringLiteral("--db"), QStringLiteral("noperl.sqlite")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QByteArray());
}

// tolvane import killed outright while its decoder works: the decoder goes
// with it, rather than working on for no one.
void TestCli::killedImportLeavesNoDecoder()
{
    QTemporaryDir fake;
    QVERIFY(fake.isValid());
    const QString pidFile = fake.filePath(QStringLiteral("decoder.pid"));
    QFile script(fake.filePath(QStringLiteral("APEXreader-v1.pl")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("open my $f, '>', '" + QFile::encodeName(pidFile) + "' or die; print $f $$; close $f; sleep 30;\n");
    script.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVANE_DECODERS_DIR"), fake.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_.path());
    p.start(QStringLiteral(TOLVANE_PROGRAM), {QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("killed.sqlite"),
                                              QStringLiteral("--type"), QStringLiteral("APEX1"),
                                              QStringLiteral(TOLVANE_FIXTURES "/ds_apex_v1.txt")});
    QVERIFY(p.waitForStarted());
    QFile written(pidFile);
    QTRY_VERIFY_WITH_TIMEOUT(written.size() > 0, 20000);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray decoder = written.readAll().trimmed();
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished());
    // Gone, or ended and waiting to be reaped by whoever took it in.
    auto running = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(decoder)));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    };
    QTRY_VERIFY_WITH_TIMEOUT(!running(), 10000);
}

// The operator's tolvane-limits.txt in the working directory amends the
// decoders' limits for imports as for the window's runs.
void TestCli::ownLimitsWarnAsInTheWindow()
{
    auto warnings = [&](const QString &db) {
        const Ran imported = tolvane({QStringLiteral("import"), QStringLiteral("--db"), db,
                                      QStringLiteral(TOLVANE_FIXTURES "/ds_apex_v1.txt")});
        const Ran r = tolvane({QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--format"),
                               QStringLiteral("cycles-csv")});
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        if (imported.status != 0 || r.status != 0 || lines.size() != 2)
            return -1;
        return csvFields(lines[1]).value(csvFields(lines[0]).indexOf(QStringLiteral("warnings"))).toInt();
    };
    const int usual = warnings(QStringLiteral("limits-usual.sqlite"));
    QVERIFY(usual >= 0);
    QFile own(dir_.filePath(QStringLiteral("work/tolvane-limits.txt")));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write("APEX quiescent_voltage >= 15.5 V the test's own limit | judgement\n");
    own.close();
    const int mine = warnings(QStringLiteral("limits-own.sqlite"));
    own.remove();
    QCOMPARE(mine, usual + 1);
}

// Standard output that takes nothing more is a failure, not a cut-off
// success; a pipe named by -o is written to, not replaced by a file.
void TestCli::outputGoesWhereItIsSent()
{
    const QString db = QStringLiteral("sent.sqlite");
    QFile listing(dir_.filePath(QStringLiteral("sent.txt")));
    QVERIFY(listing.open(QIODevice::WriteOnly));
    listing.write(fixtureListing("apex_v1_ten_passes.txt"));
    listing.close();
    QCOMPARE(tolvane({QStringLiteral("import"), QStringLiteral("--db"), db, listing.fileName()}).status, 0);
    const QStringList kml{QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--format"), QStringLiteral("kml")};
    const Ran whole = tolvane(kml);
    QCOMPARE(whole.status, 0);
    QVERIFY(whole.out.contains("<coordinates>"));

    for (const QStringList &args : {kml, QStringList{QStringLiteral("floats"), QStringLiteral("--db"), db}}) {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(TOLVANE_PROGRAM), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(p.readAllStandardError(), QByteArray("tolvane: cannot write to standard output: No space left on device\n"));
    }

    // A file that the system lets grow no more (a full disk, a quota, here
    // a size limit) says the system's reason, and an export to a file leaves
    // none, not even half of one.
    for (const QString &output : {QStringLiteral("limited.kml"), QStringLiteral("/dev/stdout")}) {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setStandardOutputFile(dir_.filePath(QStringLiteral("limited-stdout.kml")));
        const rlim_t limit = rlim_t(whole.out.size() / 2);
        p.setChildProcessModifier([limit] {
            ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
            const rlimit size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
        p.start(QStringLiteral(TOLVANE_PROGRAM), kml + QStringList{QStringLiteral("-o"), output});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        const QString path = output.startsWith(u'/') ? output : dir_.filePath(output);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()),
                 QStringLiteral("tolvane: cannot write %1: %2\n").arg(path, QString::fromLocal8Bit(std::strerror(EFBIG))));
    }
    QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("limited.kml*")}, QDir::Files | QDir::Hidden), QStringList());

    QCOMPARE(tolvane(kml + QStringList{QStringLiteral("-o"), QStringLiteral("-")}).out, whole.out);
    // -o /dev/stdout with standard output appending to a file: appended to, not replaced.
    const QString appended = dir_.filePath(QStringLiteral("appended.kml"));
    QFile before(appended);
    QVERIFY(before.open(QIODevice::WriteOnly) && before.write("hello\n") == 6);
    before.close();
    struct stat was {};
    QCOMPARE(::stat(QFile::encodeName(appended).constData(), &was), 0);
    {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setStandardOutputFile(appended, QIODevice::Append);
        p.start(QStringLiteral(TOLVANE_PROGRAM), kml + QStringList{QStringLiteral("-o"), QStringLiteral("/dev/stdout")});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }
    QFile after(appended);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), "hello\n" + whole.out);
    struct stat is {};
    QCOMPARE(::stat(QFile::encodeName(appended).constData(), &is), 0);
    QCOMPARE(is.st_ino, was.st_ino);

    const QByteArray fifo = QFile::encodeName(dir_.filePath(QStringLiteral("fifo")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Open for reading first, so that the writer's open does not wait.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const Ran r = tolvane(kml + QStringList{QStringLiteral("-o"), QString::fromLocal8Bit(fifo)});
    QVERIFY2(r.status == 0, r.err.constData());
    QByteArray received(whole.out.size() + 1, '\0');
    const ssize_t n = ::read(reader, received.data(), received.size());
    ::close(reader);
    QCOMPARE(received.left(qMax<ssize_t>(n, 0)), whole.out);
    struct stat st {};
    QCOMPARE(::stat(fifo.constData(), &st), 0);
    QVERIFY2(S_ISFIFO(st.st_mode), "the pipe is still a pipe");
}

// A day's listing may have no pass in it, which a cron job takes as done; a
// file that is not text fails the import, and the listings beside it are
// recorded all the same.
void TestCli::filesWithoutPasses()
{
    const QString db = QStringLiteral("without-passes.sqlite");
    const Ran notes = tolvane({QStringLiteral("import"), QStringLiteral("--db"), db, QStringLiteral("notes.txt")});
    QCOMPARE(notes.status, 0);
    QCOMPARE(notes.out, QByteArray("notes.txt: no Argos pass found\n"));
    QCOMPARE(notes.err, QByteArray());

    const Ran mixed = tolvane({QStringLiteral("import"), QStringLiteral("--db"), db, QStringLiteral("float.png"),
                               QStringLiteral("damaged.txt"), QStringLiteral("notes.txt")});
    QCOMPARE(mixed.status, 1);
    QCOMPARE(mixed.err, QByteArray("tolvane: float.png: not a listing: it holds binary data, not text\n"));
    QVERIFY2(mixed.out.endsWith("notes.txt: no Argos pass found\n"), mixed.out.constData());
    const Ran floats = tolvane({QStringLiteral("floats"), QStringLiteral("--db"), db});
    QCOMPARE(floats.status, 0);
    QCOMPARE(floats.out.count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
