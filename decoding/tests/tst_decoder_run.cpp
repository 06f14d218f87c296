#include "decoder_run.h"
#include "file_size_limit.h"
#include "scratch.h"

#include <QtTest>

#include <QScopeGuard>

#include <cerrno>
#include <csignal>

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
    void resultHoldsOnlyTheNewSummary();
    void failuresLeaveEverythingAsItWas_data();
    void failuresLeaveEverythingAsItWas();
    void failedWriteGivesTheSystemsReason();
    void goneWorkingDirectoryIsSaidToBeGone_data();
    void goneWorkingDirectoryIsSaidToBeGone();
    void folderGoneWhileTheDecoderRuns_data();
    void folderGoneWhileTheDecoderRuns();
    void folderPutBackAfterItsRunRunsAgain();
    void showsTheSummaryOfAFailingDecoder_data();
    void showsTheSummaryOfAFailingDecoder();
    void cancelStopsTheDecoder_data();
    void cancelStopsTheDecoder();
    void cancelBeforeTheStartIsKnown();
    void summaryIsReadOnceTheWholeGroupHasEnded();
    void secondRunWaitsForTheFirst();
    void waitingRunCanBeCancelled();
    void ignoresGoWhileRunning();
    void decodersLeftByAKilledTolvane();

private:
    // Writes all three decoders with the same Perl body.
    void writeDecoders(const QByteArray &perlBody);
    RunResult run(FloatType type, const QString &input, int timeoutMs = 20000);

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

// Waits for the file "release", then shows its input as the message counts.
const QByteArray echoOnRelease = R"perl(
    open my $r, '>>', 'runs.txt' or die; print $r "run\n"; close $r;
    select undef, undef, undef, 0.02 until -e 'release';
    open my $in, '<', $ARGV[0] or die; local $/; my $text = <$in>;
    open my $o, '>', 'summary.txt' or die; print $o "Message Counts\nx\n$text\n\n"; close $o;
)perl";

bool processGone(pid_t pid)
{
    errno = 0;
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Gone, or ended and not yet reaped by the process that took it on when its
// parent died (which may be slow to, or never, in a container).
bool processEnded(pid_t pid)
{
    if (processGone(pid))
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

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

RunResult TestDecoderRun::run(FloatType type, const QString &input, int timeoutMs)
{
    DecoderRun decoderRun(scratch_->work().path());
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);
    decoderRun.start(type, input);
    if (finished.isEmpty() && !finished.wait(timeoutMs))
        return {RunResult::Outcome::Failed, QStringLiteral("the run did not end"), {}, {}, {}, {}};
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

    const RunResult result = run(type, QString());

    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.commandLine, "perl " + commandLine);
    QCOMPARE(scratch_->read("called.txt"), commandLine.toUtf8());
    QCOMPARE(result.summary.messageCounts, commandLine + '\n');
    QCOMPARE(result.summary.argosIds, QStringList{"18862"});
    QVERIFY(result.decoderTrouble().isEmpty());
    QVERIFY(!scratch_->exists(runLockFileName)); // the directory is free again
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
    QVERIFY(QFile::setPermissions(scratch_->path("temp.txt"), QFileDevice::ReadOwner)); // even when read-only

    QCOMPARE(run(FloatType::ApexV1, input).outcome, RunResult::Outcome::Completed);

    QCOMPARE(scratch_->read("seen.txt"), input.toUtf8());
    QVERIFY(!scratch_->exists("temp.txt"));
    QVERIFY(scratch_->exists("summary.txt"));
}

void TestDecoderRun::resultHoldsOnlyTheNewSummary()
{
    // The decoder echoes its input as the summary.
    writeDecoders(R"perl(
        open my $in, '<', $ARGV[0] or die; local $/; my $text = <$in>;
        open my $o, '>', 'summary.txt' or die; print $o $text; close $o;
    )perl");
    RunResult result = run(FloatType::ApexV1, "Position Information Summary\nx\nfix 1\n\nMessage Counts\nx\n1 1 1\n\n"
                                              "Service Argos ID\nx\n18862\n\nService Argos ID\nx\n18863\n\n");
    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.summary.positions, QStringLiteral("fix 1\n"));
    QCOMPARE(result.summary.argosIds, (QStringList{"18862", "18863"}));

    result = run(FloatType::ApexV1, "Message Counts\nx\n2 2 2\n\n");
    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.summary, (Summary{{}, QStringLiteral("2 2 2\n"), {}, {}}));
}

void TestDecoderRun::failuresLeaveEverythingAsItWas_data()
{
    QTest::addColumn<QByteArray>("decoder");
    QTest::addColumn<QByteArray>("setUp"); // Perl run in the directory before the run
    QTest::addColumn<bool>("emptyPath");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("tempKept");

    QTest::newRow("no summary written") << QByteArray("1;") << QByteArray() << false
                                        << R"(Could not open "summary.txt": No such file or directory.)" << true;
    QTest::newRow("failing decoder, no summary") << QByteArray("exit 2;") << QByteArray() << false
                                                 << R"(Could not open "summary.txt": No such file or directory )"
                                                    "(the decoder exited with status 2)." << true;
    QTest::newRow("decoder's own reason shown")
        << QByteArray("print STDERR qq(noise\\n) x 400, qq(writing 18862.svg: No space left on device\\n\\n); exit 1;")
        << QByteArray() << false
        << "Could not open \"summary.txt\": No such file or directory (the decoder exited with status 1).\n\n"
           "The decoder reported:\n" + QString("noise\n").repeated(11) + "writing 18862.svg: No space left on device"
        << true;
    QTest::newRow("only an old summary") << QByteArray("1;")
                                         << QByteArray("open my $o, '>', 'summary.txt'; print $o qq(Message Counts\\nx\\nold\\n\\n);")
                                         << false << "The decoder wrote no new summary.txt." << true;
    QTest::newRow("no perl") << QByteArray("1;") << QByteArray() << true
                             << R"(Could not start the decoder "perl APEXreader-v1.pl temp.txt": there is no program "perl" on the search path)" << true;
    // As where a program started outside its launcher runs.
    QTest::newRow("no decoder in the folder")
        << recordingDecoder << QByteArray("unlink 'APEXreader-v1.pl' or die;") << false
        << R"(The decoder APEXreader-v1.pl is not in )" << true;
    QTest::newRow("decoder link leads nowhere")
        << recordingDecoder << QByteArray("unlink 'APEXreader-v1.pl' or die; symlink '../gone.pl', 'APEXreader-v1.pl' or die;")
        << false << R"(The decoder APEXreader-v1.pl in )" << true;
    QTest::newRow("staging file cannot be written") << recordingDecoder << QByteArray("mkdir 'temp.txt';") << false
                                                    << R"(Could not replace "temp.txt": Is a directory)" << true;
    QTest::newRow("staging file is a link")
        << recordingDecoder
        << QByteArray("open my $o, '>', '../outside.txt'; print $o 'outside'; close $o; symlink '../outside.txt', 'temp.txt';")
        << false << R"(Could not write "temp.txt": it is a symbolic link (to )" << true;
    QTest::newRow("summary is a directory") << QByteArray("mkdir 'summary.txt';") << QByteArray() << false
                                            << R"(Could not open "summary.txt": it is not a regular file.)" << true;
    QTest::newRow("summary is a pipe") << QByteArray("use POSIX (); POSIX::mkfifo('summary.txt', 0600) or die;")
                                       << QByteArray() << false
                                       << R"(Could not open "summary.txt": it is not a regular file.)" << true;
    QTest::newRow("summary too large")
        << QByteArray("open my $o, '>', 'summary.txt' or die; truncate $o, 300 * 1024 * 1024 or die; close $o;")
        << QByteArray() << false
        << R"("summary.txt" is 300.0 MB (314572800 bytes), more than the 256 MB that Tolvane reads; )"
           "the panels are left as they were." << true;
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

    if (emptyPath)
        scratch_->hideSystemPrograms();
    const RunResult result = run(FloatType::ApexV1, "pasted messages");

    QCOMPARE(result.outcome, RunResult::Outcome::Failed);
    QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
    QCOMPARE(result.summary, Summary{});
    QCOMPARE(QFileInfo(scratch_->path("temp.txt")).isSymLink() || scratch_->exists("temp.txt"), tempKept);
    QVERIFY(!scratch_->exists("called.txt")); // the recording decoder never ran where it must not
    if (scratch_->exists("../outside.txt"))
        QCOMPARE(scratch_->read("../outside.txt"), QByteArray("outside"));
    QVERIFY(!scratch_->exists(runLockFileName));
}

void TestDecoderRun::failedWriteGivesTheSystemsReason()
{
    // A file size limit fails the write the way a full disk does, with a
    // reason that only the system knows.
    writeDecoders(recordingDecoder);
    RunResult result;
    {
        const FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.isSet());
        result = run(FloatType::ApexV1, QString(64 * 1024, u'x'));
    }

    QCOMPARE(result.outcome, RunResult::Outcome::Failed);
    QCOMPARE(result.error, QStringLiteral("Could not write \"temp.txt\": File too large"));
    QVERIFY(!scratch_->exists("called.txt"));
    QVERIFY(!scratch_->exists("temp.txt")); // what was written of it would hold a full disk
}

void TestDecoderRun::goneWorkingDirectoryIsSaidToBeGone_data()
{
    QTest::addColumn<QByteArray>("setUp"); // Perl run beside the working directory, which it is given as $ARGV[0]
    QTest::newRow("deleted") << QByteArray("system('rm', '-r', $ARGV[0]) == 0 or die;");
    QTest::newRow("moved") << QByteArray("rename $ARGV[0], \"$ARGV[0].old\" or die;");
    QTest::newRow("a file in its place")
        << QByteArray("system('rm', '-r', $ARGV[0]) == 0 or die; open my $o, '>', $ARGV[0] or die;");
}

// The folder goes while the window is open; no run can lock it, and the
// message says that it is gone, not only that it cannot be written.
void TestDecoderRun::goneWorkingDirectoryIsSaidToBeGone()
{
    QFETCH(QByteArray, setUp);
    writeDecoders(recordingDecoder);
    const QString work = scratch_->work().absolutePath();
    DecoderRun decoderRun(work);
    QProcess perl;
    perl.setWorkingDirectory(QFileInfo(work).path());
    perl.start("perl", {"-e", QString::fromUtf8(setUp), work});
    QVERIFY(perl.waitForFinished());
    QCOMPARE(perl.exitCode(), 0);

    QSignalSpy finished(&decoderRun, &DecoderRun::finished);
    decoderRun.start(FloatType::ApexV1, "pasted messages");
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    const RunResult result = finished.first().at(0).value<RunResult>();
    QCOMPARE(result.outcome, RunResult::Outcome::Failed);
    QCOMPARE(result.error, QStringLiteral("The working directory %1 is gone: it was deleted or moved, or another file took its "
                                          "place, while Tolvane was open, and Tolvane and its decoders exchange their files "
                                          "there. Quit Tolvane and start it again with its launcher, which makes the folder "
                                          "again and links the decoders there.").arg(work));
    // Not made again without its decoders.
    QVERIFY(!QFileInfo(work).isDir());
}

void TestDecoderRun::folderGoneWhileTheDecoderRuns_data()
{
    QTest::addColumn<QByteArray>("decoder"); // Perl run in the working directory
    QTest::addColumn<QString>("trouble");    // what the message says of how the decoder ended
    // It writes its summary in the folder, wherever that went.
    QTest::newRow("moved") << QByteArray("use Cwd; my $d = getcwd(); rename $d, \"$d.away\" or die;"
                                         "open my $o, '>', 'summary.txt' or die; print $o qq(Message Counts\\nx\\nlost\\n\\n);")
                           << QString();
    QTest::newRow("deleted") << QByteArray("use Cwd; system('rm', '-r', getcwd()) == 0 or die;"
                                           "open my $o, '>', 'summary.txt' or die \"summary.txt: $!\\n\";")
                             << QStringLiteral(" (the decoder exited with status 2)");
}

// The folder goes while the decoder runs: its summary, if it wrote one, is
// out of reach. The message says where it went, not that the decoder wrote
// none.
void TestDecoderRun::folderGoneWhileTheDecoderRuns()
{
    QFETCH(QByteArray, decoder);
    QFETCH(QString, trouble);
    writeDecoders(decoder);
    const QString work = scratch_->work().absolutePath();
    const auto away = qScopeGuard([&] { QDir(work + ".away").removeRecursively(); });

    const RunResult result = run(FloatType::ApexV1, QStringLiteral("pasted messages"));

    QCOMPARE(result.outcome, RunResult::Outcome::Failed);
    QVERIFY2(result.error.startsWith(QStringLiteral(
                 "The working directory %1 is gone: it was deleted or moved, or another file took its place, while the "
                 "decoder ran there%2, so Tolvane cannot read what it wrote. Quit Tolvane and start it again with its "
                 "launcher, which makes the folder again and links the decoders there.")
                                         .arg(work, trouble)),
             qPrintable(result.error));
    QVERIFY(!QFileInfo(work).isDir());
}

// A folder moved away while its decoder ran, and put back: the run's lock
// went with it, and this window is not another one that the next run waits for.
void TestDecoderRun::folderPutBackAfterItsRunRunsAgain()
{
    writeDecoders(R"perl(
        use Cwd;
        unless (-e 'moved-once') {
            open my $m, '>', 'moved-once' or die; close $m;
            my $d = getcwd(); rename $d, "$d.away" or die;
        }
        open my $o, '>', 'summary.txt' or die; print $o "Message Counts\nx\nafter\n\n"; close $o;
    )perl");
    const QString work = scratch_->work().absolutePath();
    DecoderRun decoderRun(work);
    QSignalSpy waiting(&decoderRun, &DecoderRun::waiting);
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);
    decoderRun.start(FloatType::ApexV1, QStringLiteral("first"));
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QCOMPARE(finished.takeFirst().at(0).value<RunResult>().outcome, RunResult::Outcome::Failed);
    QVERIFY(QDir().rename(work + ".away", work));
    QVERIFY(scratch_->exists(QString::fromLatin1(runLockFileName)));

    // A run of the same process that holds the lock is still waited for.
    DecoderRun other(work);
    QSignalSpy otherWaiting(&other, &DecoderRun::waiting);
    QSignalSpy otherFinished(&other, &DecoderRun::finished);
    decoderRun.start(FloatType::ApexV1, QStringLiteral("second"));
    other.start(FloatType::ApexV1, QStringLiteral("third"));
    QCOMPARE(otherWaiting.count(), 1);
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    const RunResult result = finished.first().at(0).value<RunResult>();
    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.summary.messageCounts, QStringLiteral("after\n"));
    QCOMPARE(waiting.count(), 0);
    QVERIFY(otherFinished.count() == 1 || otherFinished.wait(10000));
    QCOMPARE(otherFinished.first().at(0).value<RunResult>().outcome, RunResult::Outcome::Completed);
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

    const RunResult result = run(FloatType::ApexV1, QString());

    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.summary.messageCounts, QStringLiteral("fresh\n"));
    QCOMPARE(result.decoderTrouble(), trouble);
}

void TestDecoderRun::cancelStopsTheDecoder_data()
{
    QTest::addColumn<QByteArray>("decoder");
    QTest::newRow("stops when asked") << QByteArray("sleep 60;");
    QTest::newRow("ignores the request") << QByteArray("$SIG{TERM} = 'IGNORE'; sleep 60;");
    QTest::newRow("waits for a child of its own") << QByteArray("my $pid = fork // die; if (!$pid) { sleep 60; exit }"
                                                                "waitpid $pid, 0;");
}

void TestDecoderRun::cancelStopsTheDecoder()
{
    QFETCH(QByteArray, decoder);
    // Every process of the group records itself once the decoder is going.
    writeDecoders("open my $o, '>', 'started.part'; print $o $$; close $o; rename 'started.part', 'started.txt';\n"
                  + decoder + "open $o, '>', 'summary.txt'; print $o qq(Message Counts\\nx\\nlate\\n\\n);");
    DecoderRun decoderRun(scratch_->work().path());
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);

    decoderRun.start(FloatType::ApexV1, QString());
    QVERIFY(decoderRun.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->exists("started.txt"), 10000);
    const pid_t decoderPid = scratch_->read("started.txt").toInt();
    decoderRun.cancel();
    QVERIFY(finished.wait(SAW::Child::cancelGraceMs + 5000));

    QCOMPARE(finished.first().at(0).value<RunResult>().outcome, RunResult::Outcome::Cancelled);
    QVERIFY(!decoderRun.isRunning());
    QVERIFY(!scratch_->exists("summary.txt"));
    QVERIFY(processGone(decoderPid));
    // Nothing of the group is left once its ended members are reaped.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(-decoderPid), 20000);
}

void TestDecoderRun::cancelBeforeTheStartIsKnown()
{
    // Stopped at once, before the event loop has heard that the decoder started.
    writeDecoders("sleep 60; open my $o, '>', 'summary.txt'; print $o qq(Message Counts\\nx\\nlate\\n\\n);");
    DecoderRun decoderRun(scratch_->work().path());
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);
    decoderRun.start(FloatType::ApexV1, QString());
    QVERIFY(decoderRun.isRunning());
    decoderRun.cancel();
    QVERIFY(finished.wait(SAW::Child::cancelGraceMs + 20000));
    QCOMPARE(finished.first().at(0).value<RunResult>().outcome, RunResult::Outcome::Cancelled);
    QVERIFY(!scratch_->exists("summary.txt"));
}

void TestDecoderRun::summaryIsReadOnceTheWholeGroupHasEnded()
{
    // The decoder leaves a child behind that writes the summary later.
    writeDecoders(R"perl(
        open my $o, '>', 'summary.txt' or die; print $o "Message Counts\nx\nhalf\n"; close $o;
        my $pid = fork // die;
        if (!$pid) {
            select undef, undef, undef, 0.02 until -e 'release';
            open my $o, '>', 'summary.txt' or die; print $o "Message Counts\nx\nwhole\n\n"; close $o;
            exit 0;
        }
        open my $p, '>', 'decoder.part' or die; print $p $$; close $p; rename 'decoder.part', 'decoder.pid';
    )perl");
    DecoderRun decoderRun(scratch_->work().path());
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);
    decoderRun.start(FloatType::ApexV1, QString());

    QTRY_VERIFY_WITH_TIMEOUT(scratch_->exists("decoder.pid"), 10000);
    const pid_t decoderPid = scratch_->read("decoder.pid").toInt();
    // The decoder itself has ended and been reaped; its child still runs.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(decoderPid), 10000);
    QVERIFY(finished.isEmpty());
    QVERIFY(decoderRun.isRunning());

    QVERIFY(scratch_->write("release", ""));
    QVERIFY(finished.wait(10000));
    const RunResult result = finished.first().at(0).value<RunResult>();
    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.summary.messageCounts, QStringLiteral("whole\n"));
}

void TestDecoderRun::secondRunWaitsForTheFirst()
{
    writeDecoders(echoOnRelease);
    DecoderRun first(scratch_->work().path());
    DecoderRun second(scratch_->work().path());
    QSignalSpy firstDone(&first, &DecoderRun::finished);
    QSignalSpy secondWaiting(&second, &DecoderRun::waiting);
    QSignalSpy secondStarted(&second, &DecoderRun::started);
    QSignalSpy secondDone(&second, &DecoderRun::finished);

    first.start(FloatType::ApexV1, "first window");
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->exists("runs.txt"), 10000);
    second.start(FloatType::ApexV2, "second window");
    QCOMPARE(secondWaiting.count(), 1);
    QCOMPARE(secondStarted.count(), 0);
    QVERIFY(second.isRunning());

    QVERIFY(scratch_->write("release", ""));
    QVERIFY(firstDone.wait(10000));
    QCOMPARE(firstDone.first().at(0).value<RunResult>().summary.messageCounts, QStringLiteral("first window\n"));
    QVERIFY(secondDone.wait(10000));
    const RunResult result = secondDone.first().at(0).value<RunResult>();
    QCOMPARE(result.outcome, RunResult::Outcome::Completed);
    QCOMPARE(result.commandLine, QStringLiteral("perl APEXreader-v2.pl temp.txt"));
    QCOMPARE(result.summary.messageCounts, QStringLiteral("second window\n"));
    QCOMPARE(scratch_->read("runs.txt"), QByteArray("run\nrun\n"));
}

void TestDecoderRun::waitingRunCanBeCancelled()
{
    writeDecoders(echoOnRelease);
    DecoderRun first(scratch_->work().path());
    DecoderRun second(scratch_->work().path());
    QSignalSpy firstDone(&first, &DecoderRun::finished);
    QSignalSpy secondDone(&second, &DecoderRun::finished);

    first.start(FloatType::ApexV1, "first window");
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->exists("runs.txt"), 10000);
    second.start(FloatType::ApexV1, "second window");
    second.cancel();
    QCOMPARE(secondDone.count(), 1);
    QCOMPARE(secondDone.first().at(0).value<RunResult>().outcome, RunResult::Outcome::Cancelled);
    QVERIFY(!second.isRunning());

    QVERIFY(scratch_->write("release", ""));
    QVERIFY(firstDone.wait(10000));
    QCOMPARE(firstDone.first().at(0).value<RunResult>().summary.messageCounts, QStringLiteral("first window\n"));
    QCOMPARE(scratch_->read("runs.txt"), QByteArray("run\n"));
}

void TestDecoderRun::ignoresGoWhileRunning()
{
    writeDecoders("open my $o, '>>', 'runs.txt'; print $o qq(run\\n); close $o; sleep 1;"
                  "open $o, '>', 'summary.txt'; close $o;");
    DecoderRun decoderRun(scratch_->work().path());
    QSignalSpy finished(&decoderRun, &DecoderRun::finished);
    decoderRun.start(FloatType::ApexV1, QString());
    decoderRun.start(FloatType::ApexV1, QString());
    QVERIFY(finished.wait(20000));
    QTest::qWait(200);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(scratch_->read("runs.txt"), QByteArray("run\n"));
}

// Tolvane killed outright during a run (kill -9, the OOM killer) stops
// nothing itself: its decoder dies with it, and the worker that the decoder
// forked, which nothing can stop at once, keeps the next run waiting until it
// is done, though the dead Tolvane's run lock is free.
void TestDecoderRun::decodersLeftByAKilledTolvane()
{
    writeDecoders(R"perl(
        open my $in, '<', $ARGV[0] or die; my $input = <$in>; close $in;
        if ($input ne 'held') {
            open my $o, '>>', 'order.txt' or die; print $o "next run\n"; close $o;
            open $o, '>', 'summary.txt' or die; print $o "Message Counts\nx\ndone\n\n"; close $o;
            exit 0;
        }
        sub mark { my ($name) = @_; open my $p, '>', "$name.part" or die; print $p $$; close $p; rename "$name.part", $name }
        my $pid = fork // die;
        if (!$pid) { # a worker, as Tolvane::Workers forks them
            mark('worker.pid');
            select undef, undef, undef, 0.02 until -e 'release';
            open my $o, '>>', 'order.txt' or die; print $o "worker\n"; close $o;
            exit 0;
        }
        mark('decoder.pid');
        sleep 1 while 1;
    )perl");
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.setStandardOutputFile(QProcess::nullDevice());
    holder.start(QStringLiteral(DECODER_RUN_HOLDER), {scratch_->work().absolutePath()});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->exists("decoder.pid") && scratch_->exists("worker.pid"), 10000);
    const pid_t decoderPid = scratch_->read("decoder.pid").toInt();
    const pid_t workerPid = scratch_->read("worker.pid").toInt();
    QVERIFY(decoderPid > 0 && workerPid > 0);
    // A failed check leaves nothing waiting for a release that never comes.
    const auto leftovers = qScopeGuard([&] {
        for (const pid_t pid : {decoderPid, workerPid})
            if (!processEnded(pid))
                ::kill(pid, SIGKILL);
    });

    QCOMPARE(::kill(pid_t(holder.processId()), SIGKILL), 0);
    QVERIFY(holder.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(decoderPid), 10000);
    QVERIFY(!processEnded(workerPid));

    DecoderRun next(scratch_->work().path());
    QSignalSpy waiting(&next, &DecoderRun::waiting);
    QSignalSpy started(&next, &DecoderRun::started);
    QSignalSpy finished(&next, &DecoderRun::finished);
    next.start(FloatType::ApexV1, QStringLiteral("next"));
    QCOMPARE(waiting.count(), 1);
    QCOMPARE(waiting.first().at(0).toBool(), true);
    QVERIFY(started.isEmpty() && next.isRunning());
    QVERIFY(!scratch_->exists("order.txt"));

    QVERIFY(scratch_->write("release", ""));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).value<RunResult>().outcome, RunResult::Outcome::Completed);
    QCOMPARE(scratch_->read("order.txt"), QByteArray("worker\nnext run\n"));
    QCOMPARE(waiting.count(), 1);
}

QTEST_GUILESS_MAIN(TestDecoderRun)
#include "tst_decoder_run.moc"
