#include "decoder_kit.h"
#include "file_size_limit.h"
#include "importer.h"
#include "pg_server.h"
#include "store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include "listings.h"

#include <QtTest>

#include <cstdio>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace history;

namespace {

QList<QByteArray> decoded(const QByteArray &listing, const char *type = "APEX V1")
{
    return DecoderKit().decode(listing, QLatin1String(type)).jsons;
}

// A connection of its own to the store at `location`, a file or a
// postgresql:// address, past the Store class.
QSqlDatabase openBehind(const QString &location, bool server, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    if (server) {
        const QUrl url(location);
        db.setHostName(QUrlQuery(url).queryItemValue(QStringLiteral("host")));
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
    } else {
        db.setDatabaseName(location);
    }
    db.open();
    return db;
}

} // namespace

// The store on SQLite and, when one can be started, on a PostgreSQL server
// of the test's own: every case runs on both.
class TestStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void recordsASurfacing_data() { backends(); }
    void recordsASurfacing();
    void sameListingTwiceChangesNothing_data() { backends(); }
    void sameListingTwiceChangesNothing();
    void aNewDecodeOfTheSamePassesReplacesTheOld_data() { backends(); }
    void aNewDecodeOfTheSamePassesReplacesTheOld();
    void anotherTypeReplacesTheDecode_data() { backends(); }
    void anotherTypeReplacesTheDecode();
    void aDayThatTellsNoTypeLeavesTheFloatsType_data() { backends(); }
    void aDayThatTellsNoTypeLeavesTheFloatsType();
    void secondPasteCompletesTheSurfacing_data() { backends(); }
    void secondPasteCompletesTheSurfacing();
    void anArgosIdWithOrWithoutItsZerosIsOneFloat_data() { backends(); }
    void anArgosIdWithOrWithoutItsZerosIsOneFloat();
    void surfacingIdsAreNeverGivenAgain_data() { backends(); }
    void surfacingIdsAreNeverGivenAgain();
    void passesWithoutCountsOrArgosId_data() { backends(); }
    void passesWithoutCountsOrArgosId();
    void removedFloatsGoWhole_data() { backends(); }
    void removedFloatsGoWhole();
    void newStoreOpenedAtOnce_data() { backends(); }
    void newStoreOpenedAtOnce();
    void upgradesTheEarlierSchema_data() { backends(); }
    void upgradesTheEarlierSchema();
    void readsTheEarlierSchemaThatItCannotUpgrade_data() { backends(); }
    void readsTheEarlierSchemaThatItCannotUpgrade();
    void killedWriteLeavesTheStoreWhole_data() { backends(); }
    void killedWriteLeavesTheStoreWhole();
    void aFailedWriteSaysNothingOfItsFloatAsRecorded_data() { backends(); }
    void aFailedWriteSaysNothingOfItsFloatAsRecorded();
    void unusableStoresSayWhy();
    void lockedOrDamagedStoresSayWhy();
    void importsOnAfterTheServerRestarts();
    void aStoreInPublicBesideTheUsersOwnSchema();

private:
    void backends();
    QString newStore();
    void downgrade(const QString &location);
    // Runs SQL on the store over a connection of its own, as another program would.
    void runOn(const QString &location, const QStringList &statements);

    QTemporaryDir dir_;
    PgServer pg_;
    int databases_ = 0;
    int pgSkipped_ = 0;
};

void TestStore::initTestCase()
{
    QVERIFY(dir_.isValid());
    QString why;
    if (!pg_.start(&why))
        qWarning("PostgreSQL could not be started: %s", qPrintable(why));
}

void TestStore::cleanupTestCase()
{
    if (!pg_.isRunning())
        std::printf("PostgreSQL not available: %d checks not run\n", pgSkipped_);
}

void TestStore::backends()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite") << false;
    if (pg_.isRunning())
        QTest::newRow("postgresql") << true;
    else
        ++pgSkipped_;
}

QString TestStore::newStore()
{
    QFETCH(bool, server);
    const QString name = QStringLiteral("t%1").arg(++databases_);
    if (!server)
        return dir_.filePath(name + QStringLiteral(".sqlite"));
    QString why;
    const QString url = pg_.newDatabaseUrl(name, &why);
    if (url.isEmpty())
        qWarning("cannot create a database: %s", qPrintable(why));
    return url;
}

void TestStore::recordsASurfacing()
{
    const QString location = newStore();
    QString error;
    auto store = Store::open(location, &error);
    QVERIFY2(store, qPrintable(error));
    QSignalSpy changed(store.get(), &Store::changed);
    RecordReport report;
    QVERIFY2(store->record(decoded(fixtureListing("apex_v1_ten_passes.txt")), DecoderKit(), &report, &error), qPrintable(error));
    QCOMPARE(report.lines, QStringList{QStringLiteral("40000: surfacing 2009-10-31 recorded, 10 passes, 18 of 18 messages")});
    QCOMPARE(changed.size(), 1);

    const QList<FloatSummary> floats = store->floats();
    QCOMPARE(floats.size(), 1);
    QCOMPARE(floats[0].argosId, QStringLiteral("40000"));
    QCOMPARE(floats[0].floatType, QStringLiteral("APEX V1"));
    QCOMPARE(floats[0].floatId, QStringLiteral("100"));
    QCOMPARE(floats[0].surfacings, 1);
    QVERIFY(floats[0].lastFix);
    QCOMPARE(floats[0].lastFix->time, QDateTime(QDate(2009, 10, 31), QTime(20, 40), Qt::UTC));
    QCOMPARE(floats[0].lastFix->latitude, -60.0);
    QCOMPARE(floats[0].lastReport, QDateTime(QDate(2009, 10, 31), QTime(20, 53), Qt::UTC));

    const QList<Surfacing> s = store->surfacings(QStringLiteral("40000"));
    QCOMPARE(s.size(), 1);
    QCOMPARE(s[0].fixes.size(), 10);
    QCOMPARE(s[0].counts.expected, 18);
    QCOMPARE(s[0].counts.received, 18);
    QCOMPARE(s[0].profileNumber, std::optional<int>(0));
    QVERIFY(s[0].property(QStringLiteral("float_id")));
    QCOMPARE(s[0].profiles.size(), 1);
    QCOMPARE(s[0].profiles[0].kind, QStringLiteral("ascent"));
    QVERIFY(s[0].profiles[0].samples.size() > 10);
    QVERIFY(std::any_of(s[0].properties.begin(), s[0].properties.end(),
                        [](const Property &p) { return p.value && !p.unit.isEmpty(); }));
    // The stored pass texts decode to the same surfacing.
    const QStringList texts = store->passTexts(s[0].id);
    QCOMPARE(texts.size(), 10);
    const QList<QByteArray> again = decoded(texts.join(QString()).toUtf8());
    QCOMPARE(again.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(again[0]), QJsonDocument::fromJson(decoded(fixtureListing("apex_v1_ten_passes.txt"))[0]));
}

void TestStore::sameListingTwiceChangesNothing()
{
    QString error;
    auto store = Store::open(newStore(), &error);
    QVERIFY2(store, qPrintable(error));
    const QList<QByteArray> jsons = decoded(fixtureListing("apex_v1_ten_passes.txt") + fixtureListing("provor_ten_passes.txt"));
    QVERIFY(store->record(jsons, DecoderKit(), nullptr, &error));
    const qint64 revision = store->revision();
    const qint64 id = store->surfacings(QStringLiteral("40000")).value(0).id;
    RecordReport report;
    QVERIFY(store->record(jsons, DecoderKit(), &report, &error));
    QCOMPARE(report.unchanged, 2);
    QCOMPARE(report.lines, (QStringList{QStringLiteral("40000: nothing new"), QStringLiteral("60000: nothing new")}));
    QCOMPARE(store->revision(), revision);
    QCOMPARE(store->surfacings(QStringLiteral("40000")).value(0).id, id);
    QCOMPARE(store->floats().size(), 2);
}

// The decoders (or the operator's limits) changed since a surfacing was
// recorded: its passes decoded again replace what the history keeps of it,
// and only all of them do.
void TestStore::aNewDecodeOfTheSamePassesReplacesTheOld()
{
    QString error;
    auto store = Store::open(newStore(), &error);
    QVERIFY2(store, qPrintable(error));
    const QByteArray listing = fixtureListing("apex_v1_ten_passes.txt");
    QVERIFY(store->record(decoded(listing), DecoderKit(), nullptr, &error));
    const Surfacing before = store->surfacings(QStringLiteral("40000")).value(0);

    // As a later decoder would write it: a warning more.
    auto warned = [](const QByteArray &json) {
        QJsonObject doc = QJsonDocument::fromJson(json).object();
        QJsonArray surfacings = doc.value(QLatin1String("surfacings")).toArray();
        QJsonObject s = surfacings[0].toObject();
        QJsonArray warnings = s.value(QLatin1String("warnings")).toArray();
        warnings.append(QStringLiteral("a warning the decoders give now"));
        s.insert(QLatin1String("warnings"), warnings);
        surfacings[0] = s;
        doc.insert(QLatin1String("surfacings"), surfacings);
        return QJsonDocument(doc).toJson();
    };
    // Some of its passes, decoded anew, leave it as it is.
    RecordReport some;
    QVERIFY(store->record({warned(decoded(listingPasses(listing, 0, 5)).value(0))}, DecoderKit(), &some, &error));
    QCOMPARE(some.lines, QStringList{QStringLiteral("40000: nothing new")});

    const qint64 revision = store->revision();
    RecordReport all;
    QVERIFY2(store->record({warned(decoded(listing).value(0))}, DecoderKit(), &all, &error), qPrintable(error));
    QCOMPARE(all.lines, QStringList{QStringLiteral("40000: surfacing 2009-10-31 decoded again as APEX V1, 18 of 18 messages")});
    QCOMPARE(all.updated, 1);
    QVERIFY(store->revision() != revision);
    const QList<Surfacing> after = store->surfacings(QStringLiteral("40000"));
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].warnings, before.warnings + QStringList{QStringLiteral("a warning the decoders give now")});
    QCOMPARE(store->passTexts(after[0].id).size(), 10);

    RecordReport again;
    QVERIFY(store->record({warned(decoded(listing).value(0))}, DecoderKit(), &again, &error));
    QCOMPARE(again.lines, QStringList{QStringLiteral("40000: nothing new")});
}

// A listing decoded first as the wrong type, then as the right one.
void TestStore::anotherTypeReplacesTheDecode()
{
    QString error;
    auto store = Store::open(newStore(), &error);
    QVERIFY2(store, qPrintable(error));
    const QByteArray listing = fixtureListing("apex_v1_ten_passes.txt");
    QVERIFY(store->record(decoded(listing, "PROVOR SBE STANDARD"), DecoderKit(), nullptr, &error));
    QCOMPARE(store->floats().value(0).floatType, QStringLiteral("PROVOR SBE STANDARD"));
    RecordReport report;
    QVERIFY(store->record(decoded(listing), DecoderKit(), &report, &error));
    QCOMPARE(report.lines, QStringList{QStringLiteral("40000: surfacing 2009-10-31 decoded again as APEX V1, 18 of 18 messages")});
    QCOMPARE(store->floats().value(0).floatType, QStringLiteral("APEX V1"));
    const QList<Surfacing> s = store->surfacings(QStringLiteral("40000"));
    QCOMPARE(s.size(), 1);
    QCOMPARE(s[0].counts.good, 18);

    // A float of two surfacings whose later one, which does not name the
    // float, is pasted as another type: both are that type's decode, and
    // so is the float ID, which the earlier surfacing gives again once the
    // float is APEX once more.
    QString text = QString::fromLatin1(fixtureListing("apex_v1_two_surfacings.txt"));
    text.replace(QRegularExpression(QStringLiteral("^\\s+2009-11-05 17:(00|21):00 .*\\n(\\s+[0-9A-F ]+\\n)*"),
                                    QRegularExpression::MultilineOption),
                 QString());
    const QByteArray two = text.toLatin1(), later = listingPasses(two, 2);
    QVERIFY2(store->record(decoded(two), DecoderKit(), nullptr, &error), qPrintable(error));
    auto float18862 = [&] {
        for (const FloatSummary &f : store->floats())
            if (f.argosId == QLatin1String("18862"))
                return f;
        return FloatSummary();
    };
    QCOMPARE(float18862().floatId, QStringLiteral("4321"));
    RecordReport retyped;
    QVERIFY2(store->record(decoded(later, "PROVOR SBE STANDARD"), DecoderKit(), &retyped, &error), qPrintable(error));
    QCOMPARE(retyped.lines,
             (QStringList{QStringLiteral("18862: surfacing 2009-10-31 decoded again as PROVOR SBE STANDARD, 0 of 1 messages"),
                          QStringLiteral("18862: surfacing 2009-11-05 decoded again as PROVOR SBE STANDARD, 0 of 1 messages")}));
    FloatSummary f = float18862();
    QCOMPARE(f.floatType, QStringLiteral("PROVOR SBE STANDARD"));
    QCOMPARE(f.floatId, QString());
    QVERIFY2(store->record(decoded(later), DecoderKit(), nullptr, &error), qPrintable(error));
    f = float18862();
    QCOMPARE(f.floatType, QStringLiteral("APEX V1"));
    QCOMPARE(f.floatId, QStringLiteral("4321"));
    for (const Surfacing &t : store->surfacings(QStringLiteral("18862")))
        QVERIFY(t.counts.expected > 1);
}

// Daily listings imported with the type told from each: the next day's
// listing brings the last pass of an APEX V2 surfacing, without message 1
// or 2, which reads alike as APEX V1. The float stays APEX V2, its
// surfacing completed; it had been taken for V1 and every surfacing of it
// decoded again so (a sample lost from each profile, the rest flagged bad).
void TestStore::aDayThatTellsNoTypeLeavesTheFloatsType()
{
    QString error;
    auto store = Store::open(newStore(), &error);
    QVERIFY2(store, qPrintable(error));
    const DecoderKit kit;
    const QByteArray listing = fixtureListing("apex_v2_three_floats_typical.txt");
    RecordReport report;
    QCOMPARE(importListing(*store, kit, listingPasses(listing, 0, 9), QString(), &report, &error), ImportOutcome::Recorded);
    QCOMPARE(store->floatType(QStringLiteral("40000")), QStringLiteral("APEX V2"));
    const QList<Sample> before = store->surfacings(QStringLiteral("40000")).value(0).profiles.value(0).samples;

    // Its last pass, heard after midnight, without its copies of messages 1 and 2 (20:50 and 20:51).
    QString late = QString::fromLatin1(listingPasses(listing, 9));
    late.remove(QRegularExpression(QStringLiteral("^\\s+2009-10-31 20:5[01]:00 .*\\n(\\s+[0-9A-F ]+\\n)*"),
                                   QRegularExpression::MultilineOption));
    late.replace(QStringLiteral("2009-10-31 2"), QStringLiteral("2009-11-01 0"));
    QVERIFY(!late.contains(QStringLiteral("2009-10-31")));
    // On the server, a restart comes between: the type that the store
    // holds is read again once the connection is made anew.
    QFETCH(bool, server);
    if (server)
        QVERIFY2(pg_.restart(&error), qPrintable(error));
    report = RecordReport();
    QCOMPARE(importListing(*store, kit, late.toLatin1(), QString(), &report, &error), ImportOutcome::Recorded);
    QCOMPARE(report.lines, QStringList{QStringLiteral("40000: surfacing 2009-10-31, 1 new pass, now 17 of 17 messages")});
    QCOMPARE(store->floatType(QStringLiteral("40000")), QStringLiteral("APEX V2"));
    const QList<Surfacing> after = store->surfacings(QStringLiteral("40000"));
    QCOMPARE(after.size(), 1);
    const QList<Sample> samples = after[0].profiles.value(0).samples;
    QCOMPARE(samples.size(), before.size());
    QVERIFY(!samples.isEmpty());
    QCOMPARE(samples.first().pressure, before.first().pressure);
    QCOMPARE(samples.first().pressureQc, before.first().pressureQc);
}

void TestStore::removedFloatsGoWhole()
{
    QString error;
    auto store = Store::open(newStore(), &error);
    QVERIFY2(store, qPrintable(error));
    const QList<QByteArray> jsons = decoded(fixtureListing("apex_v1_ten_passes.txt") + fixtureListing("provor_ten_passes.txt"));
    QVERIFY(store->record(jsons, DecoderKit(), nullptr, &error));
    const qint64 id = store->surfacings(QStringLiteral("40000")).value(0).id;
    QVERIFY(!store->passTexts(id).isEmpty());
    const qint64 revision = store->revision();

    QList<QPair<QString, int>> removed;
    QVERIFY2(store->removeFloats({QStringLiteral("40000"), QStringLiteral("99999")}, &removed, &error), qPrintable(error));
    QCOMPARE(removed, (QList<QPair<QString, int>>{{QStringLiteral("40000"), 1}}));
    QCOMPARE(store->floats().size(), 1);
    QCOMPARE(store->floats().value(0).argosId, QStringLiteral("60000"));
    QVERIFY(store->surfacings(QStringLiteral("40000")).isEmpty());
    QVERIFY(store->passTexts(id).isEmpty());
    QVERIFY(store->revision() > revision);

    // Nothing left to remove writes nothing; recorded again, it is whole.
    const qint64 after = store->revision();
    QVERIFY(store->removeFloats({QStringLiteral("40000")}, &removed, &error));
    QVERIFY(removed.isEmpty());
    QCOMPARE(store->revision(), after);
    RecordReport report;
    QVERIFY(store->record(jsons, DecoderKit(), &report, &error));
    QCOMPARE(report.recorded, 1);
    QCOMPARE(store->surfacings(QStringLiteral("40000")).value(0).counts.good, 18);
}

// A DS listing writes an Argos ID with its leading zeros, the web service
// without them: one platform, one float in the history, which keeps the
// ID as it first came.
void TestStore::anArgosIdWithOrWithoutItsZerosIsOneFloat()
{
    QString error;
    auto store = Store::open(newStore(), &error);
    QVERIFY2(store, qPrintable(error));
    const QByteArray listing = fixtureListing("apex_v1_ten_passes.txt");
    auto as = [](QByteArray text, const QByteArray &id) { return text.replace(" 40000 ", " " + id + " "); };
    QVERIFY(store->record(decoded(as(listingPasses(listing, 0, 5), "049887")), DecoderKit(), nullptr, &error));
    RecordReport report;
    QVERIFY2(store->record(decoded(as(listingPasses(listing, 5), "49887")), DecoderKit(), &report, &error), qPrintable(error));
    QCOMPARE(report.lines, QStringList{QStringLiteral("049887: surfacing 2009-10-31, 5 new passes, now 18 of 18 messages")});
    QCOMPARE(report.argosIds, QStringList{QStringLiteral("049887")});
    const QList<FloatSummary> floats = store->floats();
    QCOMPARE(floats.size(), 1);
    QCOMPARE(floats[0].argosId, QStringLiteral("049887"));
    const QList<Surfacing> s = store->surfacings(QStringLiteral("049887"));
    QCOMPARE(s.size(), 1);
    QCOMPARE(store->passTexts(s[0].id).size(), 10);
    QCOMPARE(s[0].fixes.size(), 10); // decoded from all its passes, both spellings
    QCOMPARE(store->floatType(QStringLiteral("49887")), QStringLiteral("APEX V1"));
    QCOMPARE(store->heldId(QStringLiteral("49887")), QStringLiteral("049887"));
    // Other numbers stay other floats.
    QVERIFY(store->record(decoded(as(listing, "498870")), DecoderKit(), nullptr, &error));
    QCOMPARE(store->floats().size(), 2);
}

void TestStore::secondPasteCompletesTheSurfacing()
{
    QString error;
    auto store = Store::open(newStore(), &error);
    QVERIFY2(store, qPrintable(error));
    const QByteArray listing = fixtureListing("apex_v1_ten_passes.txt");
    RecordReport first;
    QVERIFY(store->record(decoded(listingPasses(listing, 0, 1)), DecoderKit(), &first, &error));
    QCOMPARE(first.recorded, 1);
    const Surfacing partial = store->surfacings(QStringLiteral("40000")).value(0);
    QVERIFY2(partial.counts.missing > 0, "one pass misses messages");

    // The rest, with a repeat of the first pass and a later surfacing of
    // the same float (its passes a fortnight on) in the same paste.
    QByteArray later = listingPasses(listing, 0, 3);
    later.replace("2009-10-31", "2009-11-14");
    RecordReport second;
    QVERIFY2(store->record(decoded(listingPasses(listing, 0) + later), DecoderKit(), &second, &error), qPrintable(error));
    QCOMPARE(second.lines, (QStringList{QStringLiteral("40000: surfacing 2009-10-31, 9 new passes, now 18 of 18 messages"),
                                        QStringLiteral("40000: surfacing 2009-11-14 recorded, 3 passes, 18 of 18 messages")}));
    const QList<Surfacing> all = store->surfacings(QStringLiteral("40000"));
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].counts.missing, 0);
    QVERIFY(all[0].counts.counted);
    QCOMPARE(all[0].fixes.size(), 10);
    QCOMPARE(store->passTexts(all[0].id).size(), 10);
    QCOMPARE(store->floats().value(0).surfacings, 2);

    // Passes of a surfacing that arrive alone are told to it by the 48-hour
    // rule over the stored passes, not by the paste: decoded again from all.
    RecordReport third;
    QByteArray last = listingPasses(listing, 3, 6);
    last.replace("2009-10-31", "2009-11-14");
    QVERIFY2(store->record(decoded(last), DecoderKit(), &third, &error), qPrintable(error));
    QCOMPARE(third.lines, QStringList{QStringLiteral("40000: surfacing 2009-11-14, 3 new passes, now 18 of 18 messages")});
    QCOMPARE(store->surfacings(QStringLiteral("40000")).size(), 2);
    QCOMPARE(store->surfacings(QStringLiteral("40000")).value(1).fixes.size(), 6);
    QList<QDateTime> firsts;
    for (const Surfacing &s : store->surfacings(QStringLiteral("40000")))
        firsts << s.firstMessage;
    QCOMPARE(store->surfacingTimes(QStringLiteral("40000")), firsts);
}

// A reader holds the IDs it read (the Float History window's "decode
// again"): after a removal, or a surfacing decoded again, an ID names no
// surfacing or the one it named, never another float's. Stores that
// earlier versions made keep no last ID: their highest stands for it.
void TestStore::surfacingIdsAreNeverGivenAgain()
{
    const QString location = newStore();
    QString error;
    auto store = Store::open(location, &error);
    QVERIFY2(store, qPrintable(error));
    const QByteArray apex = fixtureListing("apex_v1_ten_passes.txt"), provor = fixtureListing("provor_ten_passes.txt");
    auto idsOf = [&](const char *argosId) {
        QList<qint64> ids;
        for (const Surfacing &s : store->surfacings(QLatin1String(argosId)))
            ids << s.id;
        return ids;
    };

    // A surfacing completed by a later paste is recorded anew.
    QVERIFY2(store->record(decoded(listingPasses(apex, 0, 1)), DecoderKit(), nullptr, &error), qPrintable(error));
    const qint64 partial = idsOf("40000").value(0);
    QVERIFY2(store->record(decoded(apex), DecoderKit(), nullptr, &error), qPrintable(error));
    QCOMPARE(idsOf("40000").size(), 1);
    QVERIFY(idsOf("40000").value(0) != partial);
    QVERIFY(store->passTexts(partial).isEmpty());

    // The float recorded last (it has the highest ID) removed, another recorded.
    for (const char *day : {"2009-11-14", "2009-12-14"}) {
        const bool earlier = day == QLatin1String("2009-12-14");
        QVERIFY2(store->record(decoded(provor, "PROVOR SBE STANDARD"), DecoderKit(), nullptr, &error), qPrintable(error));
        const qint64 removedId = idsOf("60000").value(0);
        if (earlier)
            runOn(location, {QStringLiteral("DELETE FROM store_info WHERE name = 'last_surfacing_id'")});
        QList<QPair<QString, int>> removed;
        QVERIFY2(store->removeFloats({QStringLiteral("60000")}, &removed, &error), qPrintable(error));
        QByteArray later = listingPasses(apex, 0, 3);
        later.replace("2009-10-31", day);
        QVERIFY2(store->record(decoded(later), DecoderKit(), nullptr, &error), qPrintable(error));
        QVERIFY2(!idsOf("40000").contains(removedId), day);
        QVERIFY2(store->passTexts(removedId).isEmpty(), day);
    }
    QCOMPARE(idsOf("40000").size(), 3);
}

// Peers, or a window's threads, that open a new store at the same moment
// each get it: the schema is made once.
void TestStore::newStoreOpenedAtOnce()
{
    for (int round = 0; round < 5; ++round) {
        const QString location = newStore();
        QStringList errors(4);
        std::vector<std::thread> openers;
        for (int i = 0; i < 4; ++i)
            openers.emplace_back([&, i] {
                QString error;
                if (!Store::open(location, &error))
                    errors[i] = error.isEmpty() ? QStringLiteral("not opened") : error;
            });
        for (std::thread &t : openers)
            t.join();
        for (const QString &e : std::as_const(errors))
            QVERIFY2(e.isEmpty(), qPrintable(e));
    }
}

void TestStore::passesWithoutCountsOrArgosId()
{
    QString error;
    auto store = Store::open(newStore(), &error);
    QVERIFY2(store, qPrintable(error));
    // A pass without messages added to a surfacing of such passes: no count to give.
    const QByteArray header = "01234 50000  1 31 M 1 2009-10-31 14:40:00 -60.000   20.000  0.000 401650578\n";
    QVERIFY2(store->record(decoded(header), DecoderKit(), nullptr, &error), qPrintable(error));
    RecordReport added;
    QVERIFY2(store->record(decoded(QByteArray(header).replace("14:40:00", "15:40:00")), DecoderKit(), &added, &error),
             qPrintable(error));
    QCOMPARE(added.lines, QStringList{QStringLiteral("50000: surfacing 2009-10-31, 1 new pass, messages not counted")});
    QVERIFY(!store->surfacings(QStringLiteral("50000")).value(0).counts.counted);

    // Passes that name no Argos ID are no float's.
    RecordReport nameless;
    QVERIFY2(store->record(decoded(fixtureListing("csv_apex_v1.csv").replace("\"18862\"", "\"\"")), DecoderKit(), &nameless,
                           &error),
             qPrintable(error));
    QCOMPARE(nameless.lines, QStringList{QStringLiteral("unknown: not recorded: its passes name no Argos ID")});
    QVERIFY(store->heldId(QStringLiteral("unknown")).isEmpty());

    // Nor are message copies pasted without their passes, which leave no
    // pass text to decode again.
    RecordReport passless;
    QVERIFY2(store->record(decoded(fixtureListing("hex_apex_v2.txt"), "APEX V2"), DecoderKit(), &passless, &error),
             qPrintable(error));
    QCOMPARE(passless.lines, QStringList{QStringLiteral("hex-4321: not recorded: its messages came without an Argos pass")});
    QVERIFY(store->heldId(QStringLiteral("hex-4321")).isEmpty());
}

// Takes the store back to version 1 of the schema: the same without the
// columns and the index that version 2 added for the float list.
void TestStore::runOn(const QString &location, const QStringList &statements)
{
    {
        QFETCH(bool, server);
        QSqlDatabase db = openBehind(location, server, QStringLiteral("behind"));
        QVERIFY(db.isOpen());
        QSqlQuery q(db);
        for (const QString &sql : statements)
            QVERIFY2(q.exec(sql), qPrintable(sql + u' ' + q.lastError().text()));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("behind"));
}

void TestStore::downgrade(const QString &location)
{
    QStringList sql{QStringLiteral("DROP INDEX surfacings_listing")};
    for (const char *column : {"warnings", "fix_time", "fix_lat", "fix_lon", "fix_class"})
        sql << QStringLiteral("ALTER TABLE surfacings DROP COLUMN %1").arg(QLatin1String(column));
    sql << QStringLiteral("UPDATE store_info SET value = '1' WHERE name = 'schema_version'")
        << QStringLiteral("DELETE FROM store_info WHERE name = 'last_surfacing_id'");
    runOn(location, sql);
}

void TestStore::upgradesTheEarlierSchema()
{
    const QString location = newStore();
    QString error;
    {
        auto store = Store::open(location, &error);
        QVERIFY2(store, qPrintable(error));
        QVERIFY(store->record(decoded(fixtureListing("apex_v1_ten_passes.txt")), DecoderKit(), nullptr, &error));
    }
    downgrade(location);

    auto store = Store::open(location, &error);
    QVERIFY2(store, qPrintable(error));
    const QList<FloatSummary> floats = store->floats(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(floats.size(), 1);
    QVERIFY(floats[0].lastFix);
    QCOMPARE(floats[0].lastFix->time, QDateTime(QDate(2009, 10, 31), QTime(20, 40), Qt::UTC));
    QCOMPARE(floats[0].lastFix->locationClass, QStringLiteral("2"));
    QCOMPARE(store->surfacings(QStringLiteral("40000")).size(), 1);
    store.reset();
    // Opened again: nothing left to upgrade.
    QVERIFY(Store::open(location, &error));
}

// A store of the earlier schema that this program may not upgrade now (a
// server role that may only read it; another program's write under way on
// a file) is read all the same; a write upgrades it first, or says why not.
void TestStore::readsTheEarlierSchemaThatItCannotUpgrade()
{
    QFETCH(bool, server);
    const QString location = newStore();
    QString error;
    QList<FloatSummary> upgraded; // as the current schema lists them
    {
        auto store = Store::open(location, &error);
        QVERIFY2(store, qPrintable(error));
        QVERIFY(store->record(decoded(fixtureListing("apex_v1_ten_passes.txt")), DecoderKit(), nullptr, &error));
        upgraded = store->floats(&error);
        QCOMPARE(upgraded.size(), 1);
        QVERIFY(upgraded[0].lastFix);
    }
    downgrade(location);

    const QString admin = QStringLiteral("held");
    QString reader = location;
    {
        QSqlDatabase db = openBehind(location, server, admin);
        QVERIFY(db.isOpen());
    }
    QSqlQuery hold(QSqlDatabase::database(admin));
    if (server) {
        for (const char *sql : {"CREATE ROLE reader LOGIN", "GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader"})
            QVERIFY2(hold.exec(QLatin1String(sql)) || hold.lastError().text().contains(u"already exists"),
                     qPrintable(hold.lastError().text()));
        reader.replace(QStringLiteral("//") + QUrl(location).userName() + u'@', QStringLiteral("//reader@"));
    } else {
        QVERIFY2(hold.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(hold.lastError().text()));
    }

    auto store = Store::open(reader, &error, Store::Missing::Fail, 200);
    QVERIFY2(store, qPrintable(error));
    const QList<FloatSummary> floats = store->floats(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(floats.size(), 1);
    QCOMPARE(floats[0].surfacings, 1);
    QCOMPARE(floats[0].lastReport, upgraded[0].lastReport);
    QCOMPARE(floats[0].health, upgraded[0].health);
    QVERIFY(floats[0].lastFix);
    QCOMPARE(floats[0].lastFix->time, upgraded[0].lastFix->time);
    QCOMPARE(floats[0].lastFix->latitude, upgraded[0].lastFix->latitude);
    QCOMPARE(floats[0].lastFix->longitude, upgraded[0].lastFix->longitude);
    QCOMPARE(floats[0].lastFix->locationClass, upgraded[0].lastFix->locationClass);
    QCOMPARE(store->surfacings(QStringLiteral("40000")).size(), 1);

    const QList<QByteArray> more = decoded(fixtureListing("apex_v1_two_surfacings.txt"));
    QVERIFY(!store->record(more, DecoderKit(), nullptr, &error));
    QVERIFY2(error.startsWith(QStringLiteral("its schema version 1 cannot be upgraded to 2: ")), qPrintable(error));
    store.reset();

    if (!server)
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    hold = QSqlQuery();
    QSqlDatabase::database(admin).close();
    QSqlDatabase::removeDatabase(admin);
    // Free to, it upgrades the store as it writes.
    error.clear();
    store = Store::open(location, &error, Store::Missing::Fail);
    QVERIFY2(store, qPrintable(error));
    QVERIFY2(store->record(more, DecoderKit(), nullptr, &error), qPrintable(error));
    QCOMPARE(store->floats(&error).size(), 2);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestStore::killedWriteLeavesTheStoreWhole()
{
    const QString location = newStore();
    QString error;
    const QByteArray listing = fixtureListing("apex_v1_ten_passes.txt");
    {
        auto store = Store::open(location, &error);
        QVERIFY2(store, qPrintable(error));
        QVERIFY(store->record(decoded(listingPasses(listing, 0, 1)), DecoderKit(), nullptr, &error));
    }
    QFile rest(dir_.filePath(QStringLiteral("rest-%1.json").arg(databases_)));
    QVERIFY(rest.open(QIODevice::WriteOnly));
    rest.write(decoded(listingPasses(listing, 1)).value(0));
    rest.close();

    // A child records the rest and is killed inside its write transaction.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hang-in-write"), location, rest.fileName()});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    while (!said.contains("in transaction") && child.waitForReadyRead(60000))
        said += child.readAllStandardOutput();
    QVERIFY2(said.contains("in transaction"), said.constData());
    child.kill();
    QVERIFY(child.waitForFinished());

    auto store = Store::open(location, &error);
    QVERIFY2(store, qPrintable(error));
    QList<Surfacing> s = store->surfacings(QStringLiteral("40000"));
    QCOMPARE(s.size(), 1);
    QVERIFY(s[0].counts.missing > 0);
    QCOMPARE(store->passTexts(s[0].id).size(), 1);
    // And it takes the same write again.
    RecordReport report;
    QVERIFY2(store->record(decoded(listingPasses(listing, 1)), DecoderKit(), &report, &error), qPrintable(error));
    QCOMPARE(report.updated, 1);
    QCOMPARE(store->surfacings(QStringLiteral("40000")).value(0).counts.missing, 0);
}

// A listing of two floats whose second write fails as it commits, the
// disk full or the server's connection lost: the first float is recorded
// and said so; the second is not, and no line says that it was, nor does
// the count of surfacings recorded take it in.
void TestStore::aFailedWriteSaysNothingOfItsFloatAsRecorded()
{
    QFETCH(bool, server);
    const QString location = newStore();
    QString error;
    auto store = Store::open(location, &error);
    QVERIFY2(store, qPrintable(error));
    const QList<QByteArray> jsons = decoded(fixtureListing("apex_v1_ten_passes.txt"))
        + decoded(fixtureListing("provor_ten_passes.txt"), "PROVOR SBE STANDARD");
    QCOMPARE(jsons.size(), 2);
    std::optional<FileSizeLimit> full;
    int writes = 0;
    store->setWriteHook([&] {
        if (++writes < 2)
            return;
        if (!server) {
            full.emplace(rlim_t(QFileInfo(location).size()));
            return;
        }
        QSqlDatabase other = openBehind(location, true, QStringLiteral("terminator"));
        QSqlQuery q(other);
        QVERIFY2(q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                       " WHERE datname = current_database() AND pid <> pg_backend_pid()")),
                 qPrintable(q.lastError().text()));
        q.finish();
        other.close();
    });
    RecordReport report;
    const bool recorded = store->record(jsons, DecoderKit(), &report, &error);
    full.reset();
    QSqlDatabase::removeDatabase(QStringLiteral("terminator"));
    QVERIFY(!recorded);
    QVERIFY(!error.isEmpty());
    QCOMPARE(report.lines, QStringList{QStringLiteral("40000: surfacing 2009-10-31 recorded, 10 passes, 18 of 18 messages")});
    QCOMPARE(report.recorded, 1);
    QCOMPARE(report.argosIds, QStringList{QStringLiteral("40000")});

    auto reread = Store::open(location, &error);
    QVERIFY2(reread, qPrintable(error));
    const QList<FloatSummary> floats = reread->floats(&error);
    QCOMPARE(floats.size(), 1);
    QCOMPARE(floats[0].argosId, QStringLiteral("40000"));
}

void TestStore::unusableStoresSayWhy()
{
    // A server that takes connections and never answers: a socket that
    // listens and never accepts, whose handshakes the kernel completes.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(silent >= 0 && ::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(silent, 8) == 0 && ::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const auto closeSilent = qScopeGuard([silent] { ::close(silent); });
    QString error;
    QFile other(dir_.filePath(QStringLiteral("other.sqlite")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not a database, only some text that is long enough to be read as a header of one\n");
    other.close();
    const struct {
        QString location;
        const char *why;
    } cases[] = {
        {dir_.path(), "it is a directory"},
        {other.fileName(), "not a database"},
        {QStringLiteral("postgresql://nobody@/none?host=%1").arg(dir_.path()), "none"},
        {QStringLiteral("postgresql://host-only"), "expected postgresql://user@host/dbname"},
        {QStringLiteral("postgresql://nobody@127.0.0.1:%1/none?connect_timeout=2").arg(ntohs(address.sin_port)), "timeout"},
    };
    for (const auto &c : cases) {
        error.clear();
        QVERIFY(!Store::open(c.location, &error));
        QVERIFY2(error.startsWith(QStringLiteral("cannot open the history store ")) && error.contains(QLatin1String(c.why)),
                 qPrintable(error));
    }
}

// A store file that another program holds locked, or one cut short,
// cannot be read: said so, whether the store may be made or not, and never
// taken for a file without a history. The wait for a lock is the caller's.
void TestStore::lockedOrDamagedStoresSayWhy()
{
    const QString locked = dir_.filePath(QStringLiteral("locked.sqlite"));
    const QString damaged = dir_.filePath(QStringLiteral("damaged.sqlite"));
    QString error;
    {
        auto store = Store::open(locked, &error);
        QVERIFY2(store, qPrintable(error));
        QVERIFY2(store->record(decoded(fixtureListing("apex_v1_ten_passes.txt")), DecoderKit(), nullptr, &error), qPrintable(error));
    }
    QVERIFY(QFile::copy(locked, damaged));
    QFile cut(damaged);
    QVERIFY(cut.size() > 4 * 4096 && cut.resize(cut.size() / 2));

    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    holder.setDatabaseName(locked);
    QVERIFY(holder.open());
    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    const struct {
        QString location;
        const char *why;
    } cases[] = {
        {locked, "database is locked"},
        {damaged, "database disk image is malformed"},
    };
    for (const auto &c : cases) {
        for (Store::Missing missing : {Store::Missing::Fail, Store::Missing::Create}) {
            error.clear();
            QVERIFY(!Store::open(c.location, &error, missing, 100));
            QVERIFY2(error.startsWith(QStringLiteral("cannot open the history store %1: %2").arg(c.location, QLatin1String(c.why))),
                     qPrintable(error));
        }
    }
    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("ROLLBACK")));
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    auto store = Store::open(locked, &error, Store::Missing::Fail, 100);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->surfacings(QStringLiteral("40000")).size(), 1);
}

// A long import on a team's server that restarts for maintenance: the
// listing after the restart is recorded on a connection made anew, not
// refused, nor are all the rest.
void TestStore::importsOnAfterTheServerRestarts()
{
    if (!pg_.isRunning())
        QSKIP("PostgreSQL not available");
    QString why;
    const QString url = pg_.newDatabaseUrl(QStringLiteral("restarted_import"), &why);
    QVERIFY2(!url.isEmpty(), qPrintable(why));
    auto store = Store::open(url, &why);
    QVERIFY2(store, qPrintable(why));
    const DecoderKit kit;
    const QByteArray listing = fixtureListing("apex_v1_ten_passes.txt");
    RecordReport report;
    QCOMPARE(importListing(*store, kit, listingPasses(listing, 0, 5), QStringLiteral("APEX V1"), &report, &why),
             ImportOutcome::Recorded);
    QVERIFY2(pg_.restart(&why), qPrintable(why));
    report = RecordReport();
    QCOMPARE(importListing(*store, kit, listingPasses(listing, 5), QStringLiteral("APEX V1"), &report, &why),
             ImportOutcome::Recorded);
    QCOMPARE(report.lines, QStringList{QStringLiteral("40000: surfacing 2009-10-31, 5 new passes, now 18 of 18 messages")});
}

// A team's store in the public schema, where the user has a schema of
// their own too, first on the search path: the store is still found, not
// made again empty in the user's schema.
void TestStore::aStoreInPublicBesideTheUsersOwnSchema()
{
    if (!pg_.isRunning())
        QSKIP("PostgreSQL not available");
    QString why;
    const QString url = pg_.newDatabaseUrl(QStringLiteral("own_schema"), &why);
    QVERIFY2(!url.isEmpty(), qPrintable(why));
    {
        auto store = Store::open(url, &why);
        QVERIFY2(store, qPrintable(why));
        QVERIFY2(store->record(decoded(fixtureListing("apex_v1_ten_passes.txt")), DecoderKit(), nullptr, &why), qPrintable(why));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("own schema"));
        db.setHostName(QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("host")));
        db.setUserName(QStringLiteral("tolvane"));
        db.setDatabaseName(QStringLiteral("own_schema"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE SCHEMA tolvane")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("own schema"));
    auto store = Store::open(url, &why, Store::Missing::Fail);
    QVERIFY2(store, qPrintable(why));
    QCOMPARE(store->floats().size(), 1);
}

// The child of killedWriteLeavesTheStoreWhole: records a float's JSON and
// stops inside the transaction until it is killed.
static int hangInWrite(const QString &location, const QString &jsonFile)
{
    QString error;
    auto store = Store::open(location, &error);
    QFile f(jsonFile);
    if (!store || !f.open(QIODevice::ReadOnly))
        return 1;
    store->setWriteHook([] {
        std::printf("in transaction\n");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    store->record({f.readAll()}, DecoderKit(), nullptr, &error);
    return 1;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--hang-in-write") == 0)
        return hangInWrite(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
