#include "scratch.h"
#include "viewer_commands.h"

#include <QtTest>

#include <signal.h>

// Stand-ins for the viewers lie first on PATH and record where and how they
// were started; some then fail or keep running.
class TestViewerCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsTheViewerWithTheFileAsOneArgument_data();
    void startsTheViewerWithTheFileAsOneArgument();
    void refusesIdsThatLeaveTheWorkingDirectory_data();
    void refusesIdsThatLeaveTheWorkingDirectory();
    void saysWhichFileIsMissing_data();
    void saysWhichFileIsMissing();
    void howTheViewerEndsDecidesWhetherItShowedTheFile_data();
    void howTheViewerEndsDecidesWhetherItShowedTheFile();
    void aViewerStillRunningOutlivesItsLauncher();

private:
    std::unique_ptr<Scratch> scratch_;
};

Q_DECLARE_METATYPE(Viewer)

namespace {

// Every outcome of the launcher's starts: "shown", or "failed: " and the reason.
struct Outcomes : QStringList
{
    explicit Outcomes(ViewerLauncher &launcher)
    {
        QObject::connect(&launcher, &ViewerLauncher::shown, &launcher,
                         [this](Viewer, const QString &name) { append(QStringLiteral("shown ") + name); });
        QObject::connect(&launcher, &ViewerLauncher::failed, &launcher, [this](Viewer, const QString &name, const QString &why) {
            append(QStringLiteral("failed ") + name + QStringLiteral(": ") + why);
        });
    }
    // Waits for the next outcome.
    QString next()
    {
        if (!QTest::qWaitFor([&] { return size() > taken; }, 20000))
            return QStringLiteral("no outcome");
        return at(taken++);
    }
    qsizetype taken = 0;
};

} // namespace

void TestViewerCommands::init()
{
    scratch_ = std::make_unique<Scratch>();
    QVERIFY(scratch_->isValid());
}

void TestViewerCommands::cleanup()
{
    scratch_.reset(); // gives the search path back before the next test makes its own
}

void TestViewerCommands::startsTheViewerWithTheFileAsOneArgument_data()
{
    QTest::addColumn<Viewer>("viewer");
    QTest::addColumn<QString>("argosId");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("text data") << Viewer::TextData << "18862" << "18862-data.txt" << "xdg-open"
                               << QStringList{"./18862-data.txt"};
    QTest::newRow("text data, ID with blanks") << Viewer::TextData << "18862 A  b" << "18862 A  b-data.txt"
                                               << "xdg-open" << QStringList{"./18862 A  b-data.txt"};
    QTest::newRow("text data, empty ID") << Viewer::TextData << "" << "-data.txt" << "xdg-open"
                                         << QStringList{"./-data.txt"};
    QTest::newRow("text data, shell characters") << Viewer::TextData << "$(touch x);*" << "$(touch x);*-data.txt"
                                                 << "xdg-open" << QStringList{"./$(touch x);*-data.txt"};
    QTest::newRow("text data, ID like a URL") << Viewer::TextData << "mailto:x?y" << "mailto:x?y-data.txt"
                                              << "xdg-open" << QStringList{"./mailto:x?y-data.txt"};
    QTest::newRow("svg graph") << Viewer::SvgGraph << "18862" << "18862.svg" << "perl"
                               << QStringList{"runner.pl", "./18862.svg"};
    QTest::newRow("svg graph, empty ID") << Viewer::SvgGraph << "" << ".svg" << "perl"
                                         << QStringList{"runner.pl", "./.svg"};
    QTest::newRow("svg graph, ID with a blank, non-ASCII")
        << Viewer::SvgGraph << "Ålesund 7" << "Ålesund 7.svg" << "perl" << QStringList{"runner.pl", "./Ålesund 7.svg"};
    QTest::newRow("svg graph, ID like an option") << Viewer::SvgGraph << "-x 1" << "-x 1.svg" << "perl"
                                                  << QStringList{"runner.pl", "./-x 1.svg"};
    QTest::newRow("svg graph, ID like a URL") << Viewer::SvgGraph << "http:" << "http:.svg" << "perl"
                                              << QStringList{"runner.pl", "./http:.svg"};
}

void TestViewerCommands::startsTheViewerWithTheFileAsOneArgument()
{
    QFETCH(Viewer, viewer);
    QFETCH(QString, argosId);
    QFETCH(QString, file);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    QCOMPARE(viewerFileName(viewer, argosId), file);
    QVERIFY(scratch_->addRecordingStandIn(program));
    QVERIFY(scratch_->write(file));
    QVERIFY(scratch_->write(QStringLiteral("runner.pl")));
    QCOMPARE(viewerFileProblem(viewer, argosId, scratch_->work()), QString());

    ViewerLauncher launcher;
    Outcomes outcomes(launcher);
    launcher.open(viewer, file, scratch_->work());
    QCOMPARE(outcomes.next(), "shown " + file);
    const auto call = scratch_->waitForCall(program);
    QVERIFY(call);
    QCOMPARE(call->directory, scratch_->work().absolutePath());
    QCOMPARE(call->arguments, arguments);
    QVERIFY2(!scratch_->work().exists(QStringLiteral("x")), "the file name went through a shell");
}

void TestViewerCommands::refusesIdsThatLeaveTheWorkingDirectory_data()
{
    QTest::addColumn<QString>("argosId");
    QTest::addColumn<QString>("message");

    const QString separator = QStringLiteral("The Argos ID \"%1\" holds a path separator, so it does not name a file in the working directory.");
    QTest::newRow("up and over") << "../work/18862" << separator.arg("../work/18862");
    QTest::newRow("into a folder") << "sub/18862" << separator.arg("sub/18862");
    QTest::newRow("absolute") << QDir::tempPath() + "/x" << separator.arg(QDir::tempPath() + "/x");
    QTest::newRow("backslash") << "sub\\18862" << separator.arg("sub\\18862");
    QTest::newRow("dot") << "." << "The Argos ID \".\" names a directory, not a float.";
    QTest::newRow("dot dot") << ".." << "The Argos ID \"..\" names a directory, not a float.";
}

void TestViewerCommands::refusesIdsThatLeaveTheWorkingDirectory()
{
    QFETCH(QString, argosId);
    QFETCH(QString, message);

    // The files exist, so only the ID can be the reason for refusing.
    QVERIFY(scratch_->work().mkdir(QStringLiteral("sub")));
    QVERIFY(scratch_->write(QStringLiteral("sub/18862-data.txt")));
    QVERIFY(scratch_->write(QStringLiteral(".-data.txt")));
    QVERIFY(scratch_->write(QStringLiteral("..-data.txt")));

    QCOMPARE(argosIdRefusal(argosId), message);
    QCOMPARE(viewerFileProblem(Viewer::TextData, argosId, scratch_->work()), message);
}

void TestViewerCommands::saysWhichFileIsMissing_data()
{
    QTest::addColumn<Viewer>("viewer");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("decodedInLastRun");
    QTest::addColumn<QString>("message");

    QTest::newRow("no data file") << Viewer::TextData << QStringList{"18862.svg", "17000-data.txt"} << false
                                  << "There is no 18862-data.txt in %1: decode this float's messages first";
    QTest::newRow("no graph") << Viewer::SvgGraph << QStringList{"runner.pl", "18862-data.txt"} << false
                              << "There is no 18862.svg in %1: decode this float's messages first";
    QTest::newRow("a folder of that name") << Viewer::SvgGraph << QStringList{"runner.pl", "18862.svg/x"} << false
                                           << "There is no 18862.svg in %1: decode this float's messages first";
    QTest::newRow("none from the last run") << Viewer::TextData << QStringList{"18862.svg"} << true
                                            << "There is no 18862-data.txt in %1: the run that decoded this float wrote none, or it was removed since";
}

void TestViewerCommands::saysWhichFileIsMissing()
{
    QFETCH(Viewer, viewer);
    QFETCH(QStringList, present);
    QFETCH(bool, decodedInLastRun);
    QFETCH(QString, message);

    for (const QString &name : present) {
        if (name.contains(u'/'))
            QVERIFY(scratch_->work().mkpath(name.section(u'/', 0, 0)));
        QVERIFY(scratch_->write(name));
    }
    QCOMPARE(viewerFileProblem(viewer, QStringLiteral("18862"), scratch_->work(), decodedInLastRun),
             message.arg(scratch_->work().absolutePath()));
}

void TestViewerCommands::howTheViewerEndsDecidesWhetherItShowedTheFile_data()
{
    QTest::addColumn<Viewer>("viewer");
    QTest::addColumn<QString>("standIn"); // "" for no program at all
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<bool>("script");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("no text viewer program") << Viewer::TextData << "" << QByteArray() << true
                                            << "xdg-open: No such file or directory";
    QTest::newRow("no perl") << Viewer::SvgGraph << "" << QByteArray() << true
                             << "perl: No such file or directory";
    QTest::newRow("no application for text") << Viewer::TextData << "xdg-open" << QByteArray("exit 3") << true
                                             << "xdg-open: status 3";
    QTest::newRow("no application for SVG") << Viewer::SvgGraph << "perl" << QByteArray("exit 3") << true
                                            << "runner.pl: status 3";
    QTest::newRow("viewer killed") << Viewer::TextData << "xdg-open" << QByteArray("kill -9 $$") << true
                                   << "xdg-open: ended by signal 9";
    QTest::newRow("no viewer script") << Viewer::SvgGraph << "perl" << QByteArray() << false
                                      << "there is no runner.pl in %1";
    QTest::newRow("viewer hands over and ends") << Viewer::SvgGraph << "perl" << QByteArray("exit 0") << true
                                                << "shown";
    // Still running when the watch ends; it ends by itself once told to.
    QTest::newRow("viewer keeps running") << Viewer::TextData << "xdg-open"
                                          << QByteArray("while [ ! -e \"$0.release\" ]; do sleep 0.05; done; exit 4")
                                          << true << "shown";
}

void TestViewerCommands::howTheViewerEndsDecidesWhetherItShowedTheFile()
{
    QFETCH(Viewer, viewer);
    QFETCH(QString, standIn);
    QFETCH(QByteArray, behaviour);
    QFETCH(bool, script);
    QFETCH(QString, outcome);

    const QString file = viewerFileName(viewer, QStringLiteral("18862"));
    QVERIFY(scratch_->write(file));
    if (script)
        QVERIFY(scratch_->write(QStringLiteral("runner.pl")));
    if (!standIn.isEmpty())
        QVERIFY(scratch_->addRecordingStandIn(standIn, behaviour));
    else
        scratch_->hideSystemPrograms();

    ViewerLauncher launcher;
    Outcomes outcomes(launcher);
    launcher.setWatchTime(std::chrono::milliseconds(outcome == u"shown" ? 300 : 10000));
    launcher.open(viewer, file, scratch_->work());
    const QString expected = outcome == u"shown" ? "shown " + file : "failed " + file + ": " + outcome;
    QCOMPARE(outcomes.next(), expected.contains(u"%1") ? expected.arg(scratch_->work().absolutePath()) : expected);
    if (!standIn.isEmpty() && script)
        QVERIFY(scratch_->waitForCall(standIn));

    // Whatever the viewer does after the watch time, it showed the file.
    QVERIFY(scratch_->write("../bin/" + standIn + ".release"));
    QTRY_VERIFY(!launcher.findChild<QProcess *>());
    QCOMPARE(outcomes.size(), 1);
}

void TestViewerCommands::aViewerStillRunningOutlivesItsLauncher()
{
    QVERIFY(scratch_->write(QStringLiteral("18862-data.txt")));
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open"),
                                          "echo $$ > \"$0.pid\"; while [ ! -e \"$0.release\" ]; do sleep 0.05; done; "
                                          "touch \"$0.ended\""));
    {
        ViewerLauncher launcher;
        Outcomes outcomes(launcher);
        launcher.setWatchTime(std::chrono::milliseconds(200));
        launcher.open(Viewer::TextData, QStringLiteral("18862-data.txt"), scratch_->work());
        QCOMPARE(outcomes.next(), QStringLiteral("shown 18862-data.txt"));
    }
    const pid_t viewer = scratch_->read(QStringLiteral("../bin/xdg-open.pid")).trimmed().toInt();
    QVERIFY(viewer > 0);
    QCOMPARE(::kill(viewer, 0), 0);
    QVERIFY(scratch_->write(QStringLiteral("../bin/xdg-open.release")));
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->bin().exists(QStringLiteral("xdg-open.ended")), 10000);
}

QTEST_GUILESS_MAIN(TestViewerCommands)
#include "tst_viewer_commands.moc"
