// The decoding run on the decoders that ship with Tolvane: every float type
// must turn each listing into a summary that the panels can show, through
// links in the working directory as the launcher lays them out. The
// listings committed beside this test always run; the real listings of the
// shared samples run as well when they are beside this checkout.
#include "decoder_run.h"

#include <QtTest>

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList listingsIn(const QString &directory)
{
    const QDir listings(directory);
    QStringList paths;
    for (const QString &name : listings.entryList({"*.txt"}, QDir::Files, QDir::Name))
        paths << listings.filePath(name);
    return paths;
}

// Runs the bundled decoder of `type` on the listing, and says what is wrong
// with the outcome ("" when nothing is).
QString decodeAndCheck(FloatType type, const QString &listing)
{
    QTemporaryDir work;
    const QDir decoders(QStringLiteral(TOLVANE_DECODERS_DIR));
    for (const char *script : {"APEXreader-v1.pl", "APEXreader-v2.pl", "PROVORreader-SBE-standard.pl", "runner.pl"})
        if (!QFile::link(decoders.filePath(QString::fromLatin1(script)), work.filePath(QString::fromLatin1(script))))
            return QStringLiteral("could not link %1").arg(QString::fromLatin1(script));

    const QString input = readText(listing);
    DecoderRun run(work.path());
    QSignalSpy finished(&run, &DecoderRun::finished);
    run.start(type, input);
    if (!finished.wait(60000))
        return QStringLiteral("the run did not end");
    const RunResult result = finished.first().at(0).value<RunResult>();
    if (result.outcome != RunResult::Outcome::Completed)
        return QStringLiteral("the run failed: ") + result.error;
    if (!result.decoderTrouble().isEmpty())
        return QStringLiteral("the ") + result.decoderTrouble();
    if (result.summary.messageCounts.isEmpty())
        return QStringLiteral("no message counts");

    // Every located pass of the listing shows up among the fixes.
    const QRegularExpression locatedHeader(QStringLiteral(
        R"(^\s*>?\s*\d{5}\s+\d+\s+\d+\s+\d+\s+\w\s+[G0-3ABZ]\s+(\d{4}-\d\d-\d\d)\s+(\d\d:\d\d:\d\d))"),
        QRegularExpression::MultilineOption);
    for (auto match = locatedHeader.globalMatch(input); match.hasNext();) {
        const auto header = match.next();
        const QString when = header.captured(1) + u' ' + header.captured(2);
        if (!result.summary.positions.contains(when))
            return QStringLiteral("no fix for ") + when;
    }
    for (const QString &id : result.summary.argosIds)
        for (const QString &file : {id + "-data.txt", id + ".svg"})
            if (!QFileInfo::exists(work.filePath(file)))
                return QStringLiteral("no ") + file;
    return {};
}

} // namespace

class TestBundledDecoders : public QObject
{
    Q_OBJECT
private slots:
    void decodesCommittedListings_data();
    void decodesCommittedListings();
    void decodesRealListings_data();
    void decodesRealListings();
};

void TestBundledDecoders::decodesCommittedListings_data()
{
    QTest::addColumn<FloatType>("type");
    QTest::addColumn<QString>("listing");
    const QStringList listings = listingsIn(QStringLiteral(TOLVANE_FIXTURE_LISTINGS_DIR));
    QVERIFY2(!listings.isEmpty(), "the committed listings are missing");
    for (const DecoderRow &row : decoderTable)
        for (const QString &listing : listings)
            QTest::addRow("%s %s", row.caption, qPrintable(QFileInfo(listing).fileName())) << row.type << listing;
}

void TestBundledDecoders::decodesCommittedListings()
{
    QFETCH(FloatType, type);
    QFETCH(QString, listing);
    const QString trouble = decodeAndCheck(type, listing);
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));
}

void TestBundledDecoders::decodesRealListings_data()
{
    // One check per float type, each over every real listing.
    QTest::addColumn<FloatType>("type");
    for (const DecoderRow &row : decoderTable)
        QTest::newRow(row.caption) << row.type;
}

void TestBundledDecoders::decodesRealListings()
{
    QFETCH(FloatType, type);
    // TOLVANE_REAL_LISTINGS names another folder of them.
    const QString directory =
        qEnvironmentVariable("TOLVANE_REAL_LISTINGS", QStringLiteral(TOLVANE_REAL_LISTINGS_DIR));
    const QStringList listings = listingsIn(directory);
    if (listings.isEmpty()) {
        // Said once, for all the float types' checks.
        if (type == decoderTable.front().type)
            qInfo("real listings not found: %d checks not run (no listings in %s)", int(decoderTable.size()),
                  qPrintable(directory));
        return;
    }
    for (const QString &listing : listings) {
        const QString trouble = decodeAndCheck(type, listing);
        QVERIFY2(trouble.isEmpty(), qPrintable(QFileInfo(listing).fileName() + ": " + trouble));
    }
}

QTEST_GUILESS_MAIN(TestBundledDecoders)
#include "tst_bundled_decoders.moc"
