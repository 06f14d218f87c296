#include "viewer_commands.h"

#include <QtTest>

// Stand-ins for the viewers lie first on PATH and record where and how they
// were started: the working directory on one line, then each argument
// followed by a NUL.
class TestViewerCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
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
    void touch(const QString &name);
    void addStandIn(const QString &program);
    // The directory and arguments a stand-in was started with.
    std::optional<std::pair<QString, QStringList>> waitForCall(const QString &program);

    QByteArray path_;
    std::unique_ptr<QTemporaryDir> root_;
    QDir work_;
    QDir bin_;
};

Q_DECLARE_METATYPE(Viewer)

void TestViewerCommands::initTestCase()
{
    path_ = qgetenv("PATH");
}

void TestViewerCommands::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    QDir root(root_->path());
    QVERIFY(root.mkdir(QStringLiteral("work")) && root.mkdir(QStringLiteral("bin")));
    work_ = QDir(root.filePath(QStringLiteral("work")));
    bin_ = QDir(root.filePath(QStringLiteral("bin")));
    qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + path_);
}

void TestViewerCommands::cleanup()
{
    qputenv("PATH", path_);
}

void TestViewerCommands::touch(const QString &name)
{
    QFile file(work_.filePath(name));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.fileName()));
    file.write("x\n");
}

void TestViewerCommands::addStandIn(const QString &program)
{
    QFile script(bin_.filePath(program));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "{ printf '%s\\n' \"$PWD\"; printf '%s\\0' \"$@\"; } > \"$0.part\" && mv \"$0.part\" \"$0.called\"\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
}

std::optional<std::pair<QString, QStringList>> TestViewerCommands::waitForCall(const QString &program)
{
    QFile record(bin_.filePath(program + QStringLiteral(".called")));
    QDeadlineTimer deadline(10000);
    while (!record.exists() && !deadline.hasExpired())
        QTest::qWait(20);
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = record.readAll();
    const qsizetype newline = bytes.indexOf('\n');
    QStringList arguments;
    for (const QByteArray &argument : bytes.mid(newline + 1).split('\0'))
        arguments << QFile::decodeName(argument);
    arguments.removeLast(); // after the last NUL
    return std::pair{QFile::decodeName(bytes.left(newline)), arguments};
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
    addStandIn(program);
    touch(file);
    touch(QStringLiteral("runner.pl"));

    const ViewerStart start = startViewer(viewer, argosId, work_);
    QVERIFY2(start.started, qPrintable(start.message));
    QVERIFY(start.pid > 0);
    const auto call = waitForCall(program);
    QVERIFY(call);
    QCOMPARE(call->first, work_.absolutePath());
    QCOMPARE(call->second, arguments);
    QVERIFY2(!work_.exists(QStringLiteral("x")), "the file name went through a shell");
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
    QVERIFY(work_.mkdir(QStringLiteral("sub")));
    touch(QStringLiteral("sub/18862-data.txt"));
    touch(QStringLiteral(".-data.txt"));
    touch(QStringLiteral("..-data.txt"));
    addStandIn(QStringLiteral("xdg-open"));

    QCOMPARE(argosIdRefusal(argosId), message);
    const ViewerStart start = startViewer(Viewer::TextData, argosId, work_);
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
        touch(name);
    addStandIn(QStringLiteral("xdg-open"));
    addStandIn(QStringLiteral("perl"));

    const ViewerStart start = startViewer(viewer, QStringLiteral("18862"), work_);
    QVERIFY(!start.started);
    QCOMPARE(start.message, message.arg(work_.absolutePath()));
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

    touch(QStringLiteral("18862-data.txt"));
    touch(QStringLiteral("18862.svg"));
    touch(QStringLiteral("runner.pl"));
    qputenv("PATH", QFile::encodeName(bin_.path())); // holds no program at all

    const ViewerStart start = startViewer(viewer, QStringLiteral("18862"), work_);
    QVERIFY(!start.started);
    QCOMPARE(start.message, message);
}

QTEST_GUILESS_MAIN(TestViewerCommands)
#include "tst_viewer_commands.moc"
