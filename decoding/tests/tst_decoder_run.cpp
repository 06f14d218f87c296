#include "decoder_run.h"
#include "fake_controls.h"
#include "scratch.h"

#include <QtTest>

class TestDecoderRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void choosesTheDecoderOfTheFloatType_data();
    void choosesTheDecoderOfTheFloatType();
    void stagesTheInputByteForByte_data();
    void stagesTheInputByteForByte();
    void replacesPanelsAndKeepsAnOlderArgosId();
    void failuresLeaveEverythingAsItWas_data();
    void failuresLeaveEverythingAsItWas();
    void showsTheSummaryOfAFailingDecoder_data();
    void showsTheSummaryOfAFailingDecoder();
    void cancelStopsTheDecoder_data();
    void cancelStopsTheDecoder();
    void ignoresGoWhileRunning();

private:
    // Writes all three decoders with the same Perl body.
    void writeDecoders(const QByteArray &perlBody);
    RunResult run(FakeControls &controls, int timeoutMs = 20000);

    std::unique_ptr<Scratch> scratch_;
};

namespace {

// A decoder that records how it was called and what it was given, and
// writes a summary that names it.
const QByteArray recordingDecoder = R"perl(
    open my $c, '>', 'called.txt' or die; print $c join(' ', $0, @ARGV); close $c;
    open my $in, '<:raw', $ARGV[0] or die; local $/; my $seen = <$in>; close $in;
    open my $s, '>:raw', 'seen.txt' or die; print $s $seen; close $s;
    open my $o, '>', 'summary.txt' or die;
    print $o "Message Counts\ncolumns\n$0 @ARGV\n\nService Argos ID\ncolumns\n18862\n\n";
    close $o;
)perl";

} // namespace

void TestDecoderRun::init()
{
    scratch_ = std::make_unique<Scratch>();
    QVERIFY(scratch_->isValid());
}

void TestDecoderRun::cleanup()
{
    scratch_.reset(); // gives the search path back before the next test makes its own
}

void TestDecoderRun::writeDecoders(const QByteArray &perlBody)
{
    for (const char *name : {"APEXreader-v1.pl", "APEXreader-v2.pl", "PROVORreader-SBE-standard.pl"})
        QVERIFY(scratch_->write(QString::fromLatin1(name), "use strict; use warnings;\n" + perlBody));
}

RunResult TestDecoderRun::run(FakeControls &controls, int timeoutMs)
{
    DecoderRun decoderRun(controls, scratch_->work().path());
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);
    decoderRun.start();
    if (finished.isEmpty() && !finished.wait(timeoutMs))
        return {RunResult::Outcome::Failed, QStringLiteral("the run did not end"), {}, {}};
    return finished.takeFirst().at(0).value<RunResult>();
}

void TestDecoderRun::choosesTheDecoderOfTheFloatType_data()
{
    QTest::addColumn<FloatType>("type");
    QTest::addColumn<QString>("commandLine");
    QTest::newRow("APEX V1") << FloatType::ApexV1 << "APEXreader-v1.pl temp.txt";
    QTest::newRow("APEX V2") << FloatType::ApexV2 << "APEXreader-v2.pl temp.txt";
    QTest::newRow("PROVOR") << FloatType::ProvorSbeStandard << "PROVORreader-SBE-standard.pl temp.txt";
}

void TestDecoderRun::choosesTheDecoderOfTheFloatType()
{
    QFETCH(FloatType, type);
    QFETCH(QString, commandLine);
    writeDecoders(recordingDecoder);
    FakeControls controls;
    controls.selected = type;
    controls.svgEnabled = false;

    const RunResult result = run(controls);

    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.commandLine, "perl " + commandLine);
    QCOMPARE(scratch_->read("called.txt"), commandLine.toUtf8());
    QCOMPARE(controls.boxes[OutputBox::MC], commandLine + '\n');
    QCOMPARE(controls.boxes[OutputBox::argosid], QStringLiteral("18862"));
    QCOMPARE(controls.startStates, (QList<bool>{false, true}));
    QVERIFY(controls.svgEnabled);
    QVERIFY(result.decoderTrouble().isEmpty());
}

void TestDecoderRun::stagesTheInputByteForByte_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("empty") << QString();
    QTest::newRow("CR LF lines, no final break") << "01155 18862  73 32 M\r\n  2009-10-31 17:01:29  1  98";
    QTest::newRow("final break kept") << "one\ntwo\n";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Søren: 16.038 °C → ok");
}

void TestDecoderRun::stagesTheInputByteForByte()
{
    QFETCH(QString, input);
    writeDecoders(recordingDecoder);
    QVERIFY(scratch_->write("temp.txt", QByteArray(10000, 'x'))); // longer than any input: must be overwritten
    FakeControls controls;
    controls.input = input;

    QCOMPARE(run(controls).outcome, RunResult::Outcome::Completed);

    QCOMPARE(scratch_->read("seen.txt"), input.toUtf8());
    QVERIFY(!scratch_->exists("temp.txt"));
    QVERIFY(scratch_->exists("summary.txt"));
}

void TestDecoderRun::replacesPanelsAndKeepsAnOlderArgosId()
{
    // The decoder echoes its input as the summary.
    writeDecoders(R"perl(
        open my $in, '<', $ARGV[0] or die; local $/; my $text = <$in>;
        open my $o, '>', 'summary.txt' or die; print $o $text; close $o;
    )perl");
    FakeControls controls;
    controls.input = "Position Information Summary\nx\nfix 1\n\nMessage Counts\nx\n1 1 1\n\n"
                     "Service Argos ID\nx\n18862\n\n";
    QCOMPARE(run(controls).outcome, RunResult::Outcome::Completed);
    QCOMPARE(controls.boxes[OutputBox::DSLLQ], QStringLiteral("fix 1\n"));

    controls.input = "Message Counts\nx\n2 2 2\n\n";
    QCOMPARE(run(controls).outcome, RunResult::Outcome::Completed);
    QCOMPARE(controls.boxes[OutputBox::DSLLQ], QString());
    QCOMPARE(controls.boxes[OutputBox::MC], QStringLiteral("2 2 2\n"));
    QCOMPARE(controls.boxes[OutputBox::FSt], QString());
    QCOMPARE(controls.boxes[OutputBox::argosid], QStringLiteral("18862"));
}

void TestDecoderRun::failuresLeaveEverythingAsItWas_data()
{
    QTest::addColumn<QByteArray>("decoder");
    QTest::addColumn<QByteArray>("setUp"); // Perl run in the directory before the run
    QTest::addColumn<bool>("emptyPath");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("tempKept");

    QTest::newRow("no summary written") << QByteArray("1;") << QByteArray() << false
                                        << R"(Could not open "summary.txt": No such file or directory)" << true;
    QTest::newRow("failing decoder, no summary") << QByteArray("exit 2;") << QByteArray() << false
                                                 << R"(Could not open "summary.txt": No such file or directory )"
                                                    "(the decoder exited with status 2)." << true;
    QTest::newRow("only an old summary") << QByteArray("1;")
                                         << QByteArray("open my $o, '>', 'summary.txt'; print $o qq(Message Counts\\nx\\nold\\n\\n);")
                                         << false << "The decoder wrote no new summary.txt." << true;
    QTest::newRow("no perl") << QByteArray("1;") << QByteArray() << true
                             << R"(Could not start the decoder "perl APEXreader-v1.pl temp.txt": there is no program "perl" on the search path)" << true;
    QTest::newRow("staging file cannot be written") << recordingDecoder << QByteArray("mkdir 'temp.txt';") << false
                                                    << R"(Could not create "temp.txt": Filename refers to a directory)" << true;
    QTest::newRow("summary cannot be opened") << QByteArray("mkdir 'summary.txt';") << QByteArray() << false
                                              << R"(Could not open "summary.txt")" << true;
    QTest::newRow("staging file cannot be deleted")
        << QByteArray("unlink 'temp.txt'; mkdir 'temp.txt'; mkdir 'temp.txt/x';"
                      "open my $o, '>', 'summary.txt'; print $o qq(Message Counts\\nx\\nnew\\n\\n);")
        << QByteArray() << false << R"(Could not delete "temp.txt")" << true;
}

void TestDecoderRun::failuresLeaveEverythingAsItWas()
{
    QFETCH(QByteArray, decoder);
    QFETCH(QByteArray, setUp);
    QFETCH(bool, emptyPath);
    QFETCH(QString, error);
    QFETCH(bool, tempKept);

    writeDecoders(decoder);
    if (!setUp.isEmpty()) {
        QProcess perl;
        perl.setWorkingDirectory(scratch_->work().path());
        perl.start("perl", {"-e", QString::fromUtf8(setUp)});
        QVERIFY(perl.waitForFinished());
    }
    FakeControls controls;
    controls.input = "pasted messages";
    const QMap<OutputBox, QString> before{{OutputBox::DSLLQ, "a\n"}, {OutputBox::MC, "b\n"},
                                          {OutputBox::FSt, "c\n"}, {OutputBox::argosid, "d"}};
    controls.boxes = before;

    if (emptyPath)
        scratch_->hideSystemPrograms();
    const RunResult result = run(controls);

    QCOMPARE(result.outcome, RunResult::Outcome::Failed);
    QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
    QCOMPARE(controls.boxes, before);
    QCOMPARE(controls.input, QStringLiteral("pasted messages"));
    QCOMPARE(controls.startStates, (QList<bool>{false, true}));
    QCOMPARE(scratch_->exists("temp.txt"), tempKept);
    QVERIFY(!scratch_->exists("called.txt")); // the recording decoder never ran where it must not
}

void TestDecoderRun::showsTheSummaryOfAFailingDecoder_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<QString>("trouble");
    QTest::newRow("exit status") << QByteArray("exit 3;") << "decoder exited with status 3";
    QTest::newRow("killed") << QByteArray("kill 'KILL', $$;") << "decoder was killed by signal 9";
}

void TestDecoderRun::showsTheSummaryOfAFailingDecoder()
{
    QFETCH(QByteArray, ending);
    QFETCH(QString, trouble);
    writeDecoders("open my $o, '>', 'summary.txt'; print $o qq(Message Counts\\nx\\nfresh\\n\\n); close $o;\n"
                  + ending);
    FakeControls controls;

    const RunResult result = run(controls);

    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(controls.boxes[OutputBox::MC], QStringLiteral("fresh\n"));
    QCOMPARE(result.decoderTrouble(), trouble);
}

void TestDecoderRun::cancelStopsTheDecoder_data()
{
    QTest::addColumn<QByteArray>("decoder");
    QTest::newRow("stops when asked") << QByteArray("sleep 60;");
    QTest::newRow("ignores the request") << QByteArray("$SIG{TERM} = 'IGNORE'; sleep 60;");
}

void TestDecoderRun::cancelStopsTheDecoder()
{
    QFETCH(QByteArray, decoder);
    writeDecoders("open my $o, '>', 'started.txt'; close $o;\n" + decoder
                  + "open $o, '>', 'summary.txt'; print $o qq(Message Counts\\nx\\nlate\\n\\n);");
    FakeControls controls;
    controls.boxes[OutputBox::MC] = "kept\n";
    DecoderRun decoderRun(controls, scratch_->work().path());
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);

    decoderRun.start();
    QVERIFY(decoderRun.isRunning());
    QVERIFY(!controls.startEnabled);
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->exists("started.txt"), 10000);
    decoderRun.cancel();
    QVERIFY(finished.wait(SAW::Child::cancelGraceMs + 5000));

    QCOMPARE(finished.first().at(0).value<RunResult>().outcome, RunResult::Outcome::Cancelled);
    QVERIFY(!decoderRun.isRunning());
    QVERIFY(controls.startEnabled);
    QCOMPARE(controls.boxes[OutputBox::MC], QStringLiteral("kept\n"));
    QVERIFY(!scratch_->exists("summary.txt"));
}

void TestDecoderRun::ignoresGoWhileRunning()
{
    writeDecoders("open my $o, '>>', 'runs.txt'; print $o qq(run\\n); close $o; sleep 1;"
                  "open $o, '>', 'summary.txt'; close $o;");
    FakeControls controls;
    DecoderRun decoderRun(controls, scratch_->work().path());
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);
    decoderRun.start();
    decoderRun.start();
    QVERIFY(finished.wait(20000));
    QTest::qWait(200);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(scratch_->read("runs.txt"), QByteArray("run\n"));
}

QTEST_GUILESS_MAIN(TestDecoderRun)
#include "tst_decoder_run.moc"
