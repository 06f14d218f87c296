#include "scratch.h"
#include "viewer_commands.h"

#include <QtTest>

// Stand-ins for the viewers lie first on PATH and record where and how they
// were started.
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
    void saysWhenTheViewerCannotBeStarted_data();
    void saysWhenTheViewerCannotBeStarted();

private:
    std::unique_ptr<Scratch> scratch_;
};

Q_DECLARE_METATYPE(Viewer)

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
                               << QStringList{"18862-data.txt"};
    QTest::newRow("text data, ID with blanks") << Viewer::TextData << "18862 A  b" << "18862 A  b-data.txt"
                                               << "xdg-open" << QStringList{"18862 A  b-data.txt"};
    QTest::newRow("text data, empty ID") << Viewer::TextData << "" << "-data.txt" << "xdg-open"
                                         << QStringList{"./-data.txt"};
    QTest::newRow("text data, shell characters") << Viewer::TextData << "$(touch x);*" << "$(touch x);*-data.txt"
                                                 << "xdg-open" << QStringList{"$(touch x);*-data.txt"};
    QTest::newRow("svg graph") << Viewer::SvgGraph << "18862" << "18862.svg" << "perl"
                               << QStringList{"runner.pl", "18862.svg"};
    QTest::newRow("svg graph, empty ID") << Viewer::SvgGraph << "" << ".svg" << "perl"
                                         << QStringList{"runner.pl", ".svg"};
    QTest::newRow("svg graph, ID with a blank, non-ASCII")
        << Viewer::SvgGraph << "Ålesund 7" << "Ålesund 7.svg" << "perl" << QStringList{"runner.pl", "Ålesund 7.svg"};
    QTest::newRow("svg graph, ID like an option") << Viewer::SvgGraph << "-x 1" << "-x 1.svg" << "perl"
                                                  << QStringList{"runner.pl", "./-x 1.svg"};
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

    const ViewerStart start = startViewer(viewer, argosId, scratch_->work());
    QVERIFY2(start.started, qPrintable(start.message));
    QVERIFY(start.pid > 0);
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
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open")));

    QCOMPARE(argosIdRefusal(argosId), message);
    const ViewerStart start = startViewer(Viewer::TextData, argosId, scratch_->work());
    QVERIFY(!start.started);
    QCOMPARE(start.message, message);
    QCOMPARE(start.pid, 0);
}

void TestViewerCommands::saysWhichFileIsMissing_data()
{
    QTest::addColumn<Viewer>("viewer");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("message");

    QTest::newRow("no data file") << Viewer::TextData << QStringList{"18862.svg", "17000-data.txt"}
                                  << "There is no 18862-data.txt in %1: decode this float's messages first";
    QTest::newRow("no graph") << Viewer::SvgGraph << QStringList{"runner.pl", "18862-data.txt"}
                              << "There is no 18862.svg in %1: decode this float's messages first";
    QTest::newRow("no viewer script") << Viewer::SvgGraph << QStringList{"18862.svg"}
                                      << "There is no runner.pl in %1: the SVG viewer script belongs there; "
                                         "start Tolvane with its launcher";
}

void TestViewerCommands::saysWhichFileIsMissing()
{
    QFETCH(Viewer, viewer);
    QFETCH(QStringList, present);
    QFETCH(QString, message);

    for (const QString &name : present)
        QVERIFY(scratch_->write(name));
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open")));
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("perl")));

    const ViewerStart start = startViewer(viewer, QStringLiteral("18862"), scratch_->work());
    QVERIFY(!start.started);
    QCOMPARE(start.message, message.arg(scratch_->work().absolutePath()));
}

void TestViewerCommands::saysWhenTheViewerCannotBeStarted_data()
{
    QTest::addColumn<Viewer>("viewer");
    QTest::addColumn<QString>("message");

    QTest::newRow("no editor") << Viewer::TextData << "Could not start xdg-open: No such file or directory";
    QTest::newRow("no perl") << Viewer::SvgGraph << "Could not start perl: No such file or directory";
}

void TestViewerCommands::saysWhenTheViewerCannotBeStarted()
{
    QFETCH(Viewer, viewer);
    QFETCH(QString, message);

    QVERIFY(scratch_->write(QStringLiteral("18862-data.txt")));
    QVERIFY(scratch_->write(QStringLiteral("18862.svg")));
    QVERIFY(scratch_->write(QStringLiteral("runner.pl")));
    scratch_->hideSystemPrograms(); // the search path holds no program at all

    const ViewerStart start = startViewer(viewer, QStringLiteral("18862"), scratch_->work());
    QVERIFY(!start.started);
    QCOMPARE(start.message, message);
}

QTEST_GUILESS_MAIN(TestViewerCommands)
#include "tst_viewer_commands.moc"
