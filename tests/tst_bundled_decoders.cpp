// The decoding run on the decoders that ship with Tolvane, fed the real
// listings of the shared samples: every float type must turn each of them
// into a summary that the panels can show, through links in the working
// directory as the launcher lays them out.
#include "decoder_run.h"
#include "fake_controls.h"

#include <QtTest>

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestBundledDecoders : public QObject
{
    Q_OBJECT
private slots:
    void decodesRealListings_data();
    void decodesRealListings();
};

void TestBundledDecoders::decodesRealListings_data()
{
    QTest::addColumn<FloatType>("type");
    QTest::addColumn<QString>("listing");

    const QDir listings(QStringLiteral(TOLVANE_LISTINGS_DIR));
    const QStringList names = listings.entryList({"*.txt"}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        QSKIP("the shared sample listings are not beside this checkout");
    for (const DecoderRow &row : decoderTable)
        for (const QString &name : names)
            QTest::addRow("%s %s", row.caption, qPrintable(name)) << row.type << listings.filePath(name);
}

void TestBundledDecoders::decodesRealListings()
{
    QFETCH(FloatType, type);
    QFETCH(QString, listing);

    QTemporaryDir work;
    const QDir decoders(QStringLiteral(TOLVANE_DECODERS_DIR));
    for (const char *script : {"APEXreader-v1.pl", "APEXreader-v2.pl", "PROVORreader-SBE-standard.pl", "runner.pl"})
        QVERIFY(QFile::link(decoders.filePath(QString::fromLatin1(script)), work.filePath(QString::fromLatin1(script))));

    FakeControls controls;
    controls.selected = type;
    controls.input = readText(listing);
    DecoderRun run(controls, work.path());
    QSignalSpy finished(&run, &DecoderRun::finished);
    run.start();
    QVERIFY(finished.wait(60000));
    const RunResult result = finished.first().at(0).value<RunResult>();

    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.decoderTrouble(), QString());
    QVERIFY2(!controls.boxes[OutputBox::MC].isEmpty(), "no message counts");

    // Every located pass of the listing shows up among the fixes.
    const QRegularExpression locatedHeader(QStringLiteral(
        R"(^\s*>?\s*\d{5}\s+\d+\s+\d+\s+\d+\s+\w\s+[G0-3ABZ]\s+(\d{4}-\d\d-\d\d)\s+(\d\d:\d\d:\d\d))"),
        QRegularExpression::MultilineOption);
    for (auto match = locatedHeader.globalMatch(controls.input); match.hasNext();) {
        const auto header = match.next();
        const QString when = header.captured(1) + u' ' + header.captured(2);
        QVERIFY2(controls.boxes[OutputBox::DSLLQ].contains(when), qPrintable("no fix for " + when));
    }
    if (controls.boxes.contains(OutputBox::argosid)) {
        const QString id = controls.boxes[OutputBox::argosid];
        QVERIFY2(QFileInfo::exists(work.filePath(id + "-data.txt")), qPrintable(id));
        QVERIFY2(QFileInfo::exists(work.filePath(id + ".svg")), qPrintable(id));
    }
}

QTEST_GUILESS_MAIN(TestBundledDecoders)
#include "tst_bundled_decoders.moc"
