#include "file_size_limit.h"
#include "file_watch.h"
#include "svg_viewer.h"
#include "text_viewer.h"

#include <QtTest>
#include <QtWidgets>

#include <cerrno>
#include <cstring>

// Tolvane's own viewers on real files in a temporary folder.
class TestOwnViewers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void textViewerShowsTheFileAsItIs();
    void textViewerFinds();
    void textViewerCopies();
    void viewersReloadWhenTheirFileChanges_data();
    void viewersReloadWhenTheirFileChanges();
    void viewersSayWhenTheirFileGoes_data();
    void viewersSayWhenTheirFileGoes();
    void graphIsFittedToTheWindow();
    void graphZoomsAboutThePointerAndPans();
    void graphSavesAsPng();
    void notAGraph();
    void bigTextFileIsReadOffTheWindowsThread_data();
    void bigTextFileIsReadOffTheWindowsThread();
    void bigTextFileFindsAndCopiesLines();
    void bigTextFileReloadKeepsTheTextAndThePlace();
    void bigGraphIsReadAndDrawnOffTheWindowsThread();
    void bigFileThatIsNotAGraph();
    void graphRepaintsFromItsPicture();
    void bigGraphIsDrawnAnewOffTheWindowsThread();
    void viewerClosedWhileReading_data();
    void viewerClosedWhileReading();
    void newerReadingSupersedesOneStillGoing_data();
    void newerReadingSupersedesOneStillGoing();

private:
    QString write(const QString &name, const QByteArray &bytes);
    QTemporaryDir dir_;
};

namespace {

const QByteArray dataFile = "Argos ID 18862: 1 surfacing\n"
                            "\n"
                            "Profile\n"
                            "PRES TEMP PSAL\n"
                            "   5.0  12.345  34.567   and a line far longer than any window is wide, so that it would wrap if wrapping were on, which it must not be in a table\n"
                            "1000.0   3.500  34.600\n";

// Red on the left half, blue on the right: 200 by 100.
const QByteArray twoColours = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">
<rect x="0" y="0" width="100" height="100" fill="#ff0000"/><rect x="100" y="0" width="100" height="100" fill="#0000ff"/>
</svg>)";

QtMessageHandler testLibHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(u"This plugin does not support"))
        testLibHandler(type, context, message);
}

QColor colourAt(QWidget *widget, QPointF at)
{
    return widget->grab().toImage().pixelColor(at.toPoint());
}

// A data file of `lines` numbered lines, too big to be read at once.
QByteArray bigText(int lines, const QByteArray &lineEnd = "\n", const QByteArray &word = "surfacing")
{
    QByteArray text;
    for (int line = 0; line < lines; ++line)
        text += "line " + QByteArray::number(line) + "   1   " + word + "   9827A1A2814EB846F3C156000000000000000000" + lineEnd;
    if (text.size() <= readAtOnceLimit)
        qFatal("%d lines are read at once", lines);
    return text;
}

// Of one colour, or red on the left half and blue on the right as
// `twoColours` when "": 200 by 100, too big to be read at once.
QByteArray bigGraph(const QByteArray &colour = {})
{
    QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">)";
    if (colour.isEmpty())
        svg += R"(<rect x="0" y="0" width="100" height="100" fill="#ff0000"/><rect x="100" y="0" width="100" height="100" fill="#0000ff"/>)";
    else
        svg += R"(<rect x="0" y="0" width="200" height="100" fill=")" + colour + R"("/>)";
    // Specks of nothing, as many as make the file big.
    while (svg.size() <= readAtOnceLimit)
        svg += "\n<rect x=\"50\" y=\"50\" width=\"1\" height=\"1\" fill=\"none\"/>";
    return svg + "\n</svg>\n";
}

// No reading or drawing is going on, and whatever one handed back is in.
bool threadsAreDone()
{
    const bool done = QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    QCoreApplication::processEvents();
    return done;
}

// Holds every thread of the pool, so that work started meanwhile waits
// and is still going until release().
class PoolHeld
{
public:
    PoolHeld()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([this] {
                started_.release();
                gate_.acquire();
            });
        started_.acquire(pool->maxThreadCount());
    }
    ~PoolHeld() { release(); }
    void release()
    {
        if (!released_)
            gate_.release(QThreadPool::globalInstance()->maxThreadCount());
        released_ = true;
    }

private:
    QSemaphore started_, gate_;
    bool released_ = false;
};

// Tolvane's own viewer of a float's graph, or of its data file.
std::unique_ptr<QMainWindow> ownViewer(bool graph, const QString &path)
{
    if (graph)
        return std::make_unique<SvgViewer>(path);
    return std::make_unique<TextViewer>(path, QFont());
}

} // namespace

QString TestOwnViewers::write(const QString &name, const QByteArray &bytes)
{
    QSaveFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return {};
    return file.fileName();
}

void TestOwnViewers::initTestCase()
{
    QVERIFY(dir_.isValid());
    testLibHandler = qInstallMessageHandler(quietHandler);
}

void TestOwnViewers::textViewerShowsTheFileAsItIs()
{
    const QFont font(QStringLiteral("DejaVu Sans Mono"), 9);
    auto *viewer = new TextViewer(write(QStringLiteral("18862-data.txt"), dataFile), font);
    QPointer<TextViewer> alive(viewer);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));

    QCOMPARE(viewer->windowTitle(), QStringLiteral("18862-data.txt"));
    auto *text = viewer->findChild<QPlainTextEdit *>(QStringLiteral("text"));
    QVERIFY(text);
    QCOMPARE(text->toPlainText(), QString::fromLatin1(dataFile));
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(text->font(), font);
    QCOMPARE(text->document()->defaultFont(), font);
    QTRY_VERIFY(text->horizontalScrollBar()->maximum() > 0); // the long line runs on
    QTest::keyClicks(text, QStringLiteral("typed"));
    QCOMPARE(text->toPlainText(), QString::fromLatin1(dataFile));

    viewer->close();
    QTRY_VERIFY(!alive); // each window goes when closed
}

void TestOwnViewers::textViewerFinds()
{
    TextViewer viewer(write(QStringLiteral("18862-data.txt"), dataFile), QFont());
    viewer.show();
    QVERIFY(QTest::qWaitForWindowActive(&viewer));
    auto *text = viewer.findChild<QPlainTextEdit *>(QStringLiteral("text"));
    auto *findText = viewer.findChild<QLineEdit *>(QStringLiteral("find"));
    QVERIFY(!findText->isVisible());

    // Ctrl+F opens the find box; Enter finds the next match, going round.
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(findText->isVisible() && findText->hasFocus());
    QTest::keyClicks(findText, QStringLiteral("34."));
    QTest::keyClick(findText, Qt::Key_Return);
    const int firstLine = dataFile.left(dataFile.indexOf("34.")).count('\n');
    QCOMPARE(text->textCursor().selectedText(), QStringLiteral("34."));
    QCOMPARE(text->textCursor().blockNumber(), firstLine);
    QTest::keyClick(findText, Qt::Key_Return);
    QCOMPARE(text->textCursor().blockNumber(), firstLine + 1);
    QTest::keyClick(findText, Qt::Key_Return);
    QCOMPARE(text->textCursor().blockNumber(), firstLine);
    QVERIFY(viewer.find(QStringLiteral("pres"))); // in any letter case
    QCOMPARE(text->textCursor().selectedText(), QStringLiteral("PRES"));
    QVERIFY(viewer.find(QStringLiteral("34."), true));
    QCOMPARE(text->textCursor().blockNumber(), firstLine + 1);

    const int before = text->textCursor().position();
    QVERIFY(!viewer.find(QStringLiteral("no such text")));
    QCOMPARE(text->textCursor().position(), before);
    QCOMPARE(viewer.statusBar()->currentMessage(), QStringLiteral("\"no such text\" is not in 18862-data.txt."));
}

void TestOwnViewers::textViewerCopies()
{
    TextViewer viewer(write(QStringLiteral("18862-data.txt"), dataFile), QFont());
    viewer.show();
    QVERIFY(QTest::qWaitForWindowActive(&viewer));
    auto *text = viewer.findChild<QPlainTextEdit *>(QStringLiteral("text"));
    QAction *copy = viewer.findChild<QAction *>(QStringLiteral("copy"));
    QVERIFY(!copy->isEnabled());
    QVERIFY(viewer.find(QStringLiteral("1000.0   3.500")));
    QVERIFY(copy->isEnabled());
    QApplication::clipboard()->clear();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("1000.0   3.500"));
}

void TestOwnViewers::viewersReloadWhenTheirFileChanges_data()
{
    QTest::addColumn<bool>("graph");
    QTest::addColumn<bool>("renamedIntoPlace");

    QTest::newRow("text, rewritten in place") << false << false;
    QTest::newRow("text, renamed into place, twice") << false << true;
    QTest::newRow("graph, rewritten in place") << true << false;
    QTest::newRow("graph, renamed into place, twice") << true << true;
}

void TestOwnViewers::viewersReloadWhenTheirFileChanges()
{
    QFETCH(bool, graph);
    QFETCH(bool, renamedIntoPlace);

    // A text, or a graph of one colour, that says which version it is.
    auto version = [&](int n) {
        if (!graph)
            return QByteArray("Argos ID 18862: %1 surfacings\n").replace("%1", QByteArray::number(n));
        const char *colour = n == 2 ? "#00ff00" : "#ffff00";
        return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">)"
                          R"(<rect x="0" y="0" width="200" height="100" fill=")")
            + colour + R"("/></svg>)";
    };
    const QString name = graph ? QStringLiteral("reload.svg") : QStringLiteral("reload-data.txt");
    const QString path = write(name, graph ? twoColours : dataFile);
    const std::unique_ptr<QMainWindow> viewer = ownViewer(graph, path);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    auto shown = [&] {
        if (!graph)
            return static_cast<TextViewer *>(viewer.get())->text().toLatin1();
        SvgCanvas *canvas = static_cast<SvgViewer *>(viewer.get())->canvas();
        const QColor centre = colourAt(canvas, canvas->graphRect().center());
        return QByteArray(centre == QColor(Qt::green) ? "2" : centre == QColor(Qt::yellow) ? "3" : "?");
    };
    auto expected = [&](int n) { return graph ? QByteArray::number(n) : version(n); };
    auto change = [&](const QByteArray &bytes) {
        if (renamedIntoPlace)
            return !write(name, bytes).isEmpty();
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    QVERIFY(change(version(2)));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected(2), 10000);
    QCOMPARE(viewer->statusBar()->currentMessage(), QStringLiteral("Reloaded %1: the file changed on disk.").arg(name));
    QVERIFY(change(version(3)));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected(3), 10000);
}

void TestOwnViewers::viewersSayWhenTheirFileGoes_data()
{
    QTest::addColumn<bool>("graph");
    QTest::addColumn<bool>("folderInItsPlace");
    QTest::addColumn<QString>("why");

    QTest::newRow("text, deleted") << false << false << "there is no such file.";
    QTest::newRow("text, a folder in its place") << false << true << "it is a folder, not a file.";
    QTest::newRow("graph, deleted") << true << false << "there is no such file.";
    QTest::newRow("graph, a folder in its place") << true << true << "it is not a regular file.";
}

// The file of an open viewer is deleted, or something else takes its name:
// the viewer says why it cannot show it, and that what it shows is the file
// as it was; the file back, it shows it again.
void TestOwnViewers::viewersSayWhenTheirFileGoes()
{
    QFETCH(bool, graph);
    QFETCH(bool, folderInItsPlace);
    QFETCH(QString, why);

    const QString name = graph ? QStringLiteral("gone.svg") : QStringLiteral("gone-data.txt");
    const QString path = write(name, graph ? twoColours : dataFile);
    const std::unique_ptr<QMainWindow> viewer = ownViewer(graph, path);
    viewer->resize(400, 200);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    auto shows = [&] {
        if (!graph)
            return static_cast<TextViewer *>(viewer.get())->text().toLatin1() == dataFile;
        SvgCanvas *canvas = static_cast<SvgViewer *>(viewer.get())->canvas();
        const QRectF shown = canvas->graphRect();
        return canvas->drawingIsCurrent()
            && colourAt(canvas, shown.center() - QPointF(shown.width() / 4, 0)) == QColor(Qt::red);
    };
    QTRY_VERIFY(shows());

    QVERIFY(QFile::remove(path));
    if (folderInItsPlace)
        QVERIFY(QDir(dir_.path()).mkdir(name));
    const QString said = QStringLiteral("Could not %1 %2: %3 The %4 shown is the file as it was before.")
                             .arg(graph ? "show" : "read", QDir::toNativeSeparators(path), why, graph ? "graph" : "text");
    QTRY_COMPARE_WITH_TIMEOUT(viewer->statusBar()->currentMessage(), said, 10000);
    QVERIFY(shows());
    if (graph)
        QVERIFY(static_cast<SvgViewer *>(viewer.get())->isValid());

    if (folderInItsPlace)
        QVERIFY(QDir(dir_.path()).rmdir(name));
    QVERIFY(!write(name, graph ? twoColours : dataFile).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(viewer->statusBar()->currentMessage(),
                              QStringLiteral("Reloaded %1: the file changed on disk.").arg(name), 10000);
    QVERIFY(shows());
}

void TestOwnViewers::graphIsFittedToTheWindow()
{
    SvgViewer viewer(write(QStringLiteral("18862.svg"), twoColours));
    QVERIFY(viewer.isValid());
    QCOMPARE(viewer.windowTitle(), QStringLiteral("18862.svg"));
    viewer.resize(500, 500);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));

    SvgCanvas *canvas = viewer.canvas();
    const QRectF graph = canvas->graphRect();
    // As wide as the window, half as high, in its middle.
    QCOMPARE(graph.width(), qreal(canvas->width()));
    QCOMPARE(graph.height(), graph.width() / 2);
    QCOMPARE(graph.center(), QRectF(canvas->rect()).center());
    QCOMPARE(colourAt(canvas, graph.center() - QPointF(graph.width() / 4, 0)), QColor(Qt::red));
    QCOMPARE(colourAt(canvas, graph.center() + QPointF(graph.width() / 4, 0)), QColor(Qt::blue));

    viewer.resize(800, 300);
    QTRY_COMPARE(canvas->graphRect().height(), qreal(canvas->height()));
    QCOMPARE(canvas->graphRect().width(), 2 * canvas->graphRect().height());
}

void TestOwnViewers::graphZoomsAboutThePointerAndPans()
{
    SvgViewer viewer(write(QStringLiteral("18862.svg"), twoColours));
    viewer.resize(500, 400);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    SvgCanvas *canvas = viewer.canvas();
    const QRectF fitted = canvas->graphRect();

    // A wheel notch over the red half's middle: that point stays put.
    const QPointF pointer = fitted.center() - QPointF(fitted.width() / 4, 0);
    QWheelEvent wheel(pointer, canvas->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    QCOMPARE(canvas->zoom(), 1.25);
    const QRectF zoomed = canvas->graphRect();
    QCOMPARE(zoomed.width(), fitted.width() * 1.25);
    const QPointF share = (pointer - fitted.topLeft()) / fitted.width();
    QCOMPARE((pointer - zoomed.topLeft()) / zoomed.width(), share);

    // Dragging moves the graph by as much as the pointer moved.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(canvas, QPoint(230, 190));
    QTest::mouseMove(canvas, QPoint(260, 180));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(260, 180));
    QCOMPARE(canvas->graphRect(), zoomed.translated(60, -20));
    QCOMPARE(canvas->zoom(), 1.25);

    // Far in, and back to the window's size.
    for (int i = 0; i < 100; ++i)
        canvas->zoomBy(2, canvas->rect().center());
    QVERIFY(canvas->zoom() <= 40.0);
    canvas->fit();
    QCOMPARE(canvas->graphRect(), fitted);
}

void TestOwnViewers::graphSavesAsPng()
{
    SvgViewer viewer(write(QStringLiteral("18862.svg"), twoColours));
    const QString target = dir_.filePath(QStringLiteral("18862.png"));
    QVERIFY(viewer.savePng(target));
    QImage saved(target, "PNG");
    QCOMPARE(saved.size(), QSize(200, 100));
    QCOMPARE(saved.pixelColor(50, 50), QColor(Qt::red));
    QCOMPARE(saved.pixelColor(150, 50), QColor(Qt::blue));

    const QString nowhere = dir_.filePath(QStringLiteral("no folder/18862.png"));
    QVERIFY(!viewer.savePng(nowhere));
    QVERIFY2(viewer.statusBar()->currentMessage().startsWith("Could not save " + nowhere + ": "),
             qPrintable(viewer.statusBar()->currentMessage()));

    // A disk that takes only part of it: said, and the picture before kept.
    const qint64 size = QFileInfo(target).size();
    {
        const FileSizeLimit limit(rlim_t(size / 2));
        QVERIFY(limit.isSet());
        QVERIFY(!viewer.savePng(target));
    }
    QCOMPARE(viewer.statusBar()->currentMessage(),
             QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(QFileInfo(target).size(), size);
}

void TestOwnViewers::notAGraph()
{
    const QString path = write(QStringLiteral("broken.svg"), "<svg><rect");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot read file .*broken.svg")));
    SvgViewer viewer(path);
    QVERIFY(!viewer.isValid());
    QCOMPARE(viewer.statusBar()->currentMessage(),
             QStringLiteral("Could not show %1: it is not an SVG graph that Qt can draw.").arg(path));
    QVERIFY(!viewer.savePng(dir_.filePath(QStringLiteral("broken.png"))));
}

void TestOwnViewers::bigTextFileIsReadOffTheWindowsThread_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QString>("shown"); // a line of the text as shown

    QTest::newRow("UTF-8, LF") << QByteArray("\n") << QByteArray("Temp\xc3\xa9rature")
                               << QStringLiteral("line 7   1   Température");
    QTest::newRow("Latin-1, CR LF") << QByteArray("\r\n") << QByteArray("Temp\xe9rature")
                                    << QStringLiteral("line 7   1   Température");
}

void TestOwnViewers::bigTextFileIsReadOffTheWindowsThread()
{
    QFETCH(QByteArray, lineEnd);
    QFETCH(QByteArray, word);
    QFETCH(QString, shown);

    const QByteArray bytes = bigText(20000, lineEnd, word);
    const QString path = write(QStringLiteral("big-data.txt"), bytes);
    const QFont font(QStringLiteral("DejaVu Sans Mono"), 9);
    TextViewer viewer(path, font);
    // The window had its constructor back before the file was read.
    const QString loading = QStringLiteral("Loading big-data.txt (%1 MB)...").arg(bytes.size() / (1024.0 * 1024.0), 0, 'f', 1);
    QCOMPARE(viewer.statusBar()->currentMessage(), loading);
    auto *text = viewer.findChild<QPlainTextEdit *>(QStringLiteral("text"));
    QCOMPARE(text->placeholderText(), loading);
    QCOMPARE(viewer.text(), QString());
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));

    QTRY_VERIFY(!viewer.text().isEmpty());
    QString expected = QString::fromUtf8(bytes);
    if (lineEnd != "\n")
        expected = QString::fromLatin1(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(viewer.text(), expected);
    QVERIFY(viewer.text().contains(shown));
    QCOMPARE(viewer.statusBar()->currentMessage(), QString());
    QCOMPARE(text->placeholderText(), QString());
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->document()->defaultFont(), font);
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
}

void TestOwnViewers::bigTextFileFindsAndCopiesLines()
{
    TextViewer viewer(write(QStringLiteral("big-data.txt"), bigText(20000)), QFont());
    viewer.show();
    QVERIFY(QTest::qWaitForWindowActive(&viewer));
    QTRY_VERIFY(!viewer.text().isEmpty());
    auto *text = viewer.findChild<QPlainTextEdit *>(QStringLiteral("text"));
    auto *findText = viewer.findChild<QLineEdit *>(QStringLiteral("find"));

    QVERIFY(viewer.find(QStringLiteral("line 12345 ")));
    QCOMPARE(text->textCursor().selectedText(), QStringLiteral("line 12345 "));
    QVERIFY(viewer.find(QStringLiteral("line 3 "), true));
    QCOMPARE(text->textCursor().selectedText(), QStringLiteral("line 3 "));
    QVERIFY(viewer.find(QStringLiteral("line 19999 "), true)); // round the start, from the end
    QCOMPARE(viewer.statusBar()->currentMessage(), QStringLiteral("Found from the end."));

    // Two lines copied are two lines, and are not taken for a find.
    QVERIFY(viewer.find(QStringLiteral("line 100 ")));
    QTextCursor lines = text->textCursor();
    lines.movePosition(QTextCursor::StartOfLine);
    lines.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
    text->setTextCursor(lines);
    QApplication::clipboard()->clear();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    QCOMPARE(copied.count(u'\n'), 2);
    QVERIFY2(copied.startsWith(QStringLiteral("line 100 ")) && copied.contains(QStringLiteral("\nline 101 ")), qPrintable(copied));
    QVERIFY(!copied.contains(QChar::LineSeparator));
    findText->setText(QStringLiteral("before"));
    viewer.showFindBar();
    QCOMPARE(findText->text(), QStringLiteral("before"));
}

void TestOwnViewers::bigTextFileReloadKeepsTheTextAndThePlace()
{
    const QString name = QStringLiteral("big-reload-data.txt");
    const QByteArray before = bigText(20000);
    TextViewer viewer(write(name, before), QFont());
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QTRY_VERIFY(!viewer.text().isEmpty());
    auto *text = viewer.findChild<QPlainTextEdit *>(QStringLiteral("text"));
    auto topLine = [&] {
        QTextCursor top = text->cursorForPosition(QPoint());
        top.movePosition(QTextCursor::StartOfLine);
        top.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        return top.selectedText();
    };
    // The reader goes far down, to a line in the middle of a text block.
    QVERIFY(viewer.find(QStringLiteral("line 12345 ")));
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->value() + 3);
    const QString top = topLine();
    QVERIFY2(top.startsWith(QStringLiteral("line 1")) && top != before.left(before.indexOf('\n')), qPrintable(top));

    // Read again while the old text stays in view, then the new in its place.
    const QByteArray after = before + "line 20000   a new line\n";
    QVERIFY(!write(name, after).isEmpty());
    viewer.reload();
    QCOMPARE(viewer.statusBar()->currentMessage(), QStringLiteral("Loading %1 (1.3 MB)...").arg(name));
    QCOMPARE(viewer.text(), QString::fromLatin1(before));
    QTRY_COMPARE(viewer.text(), QString::fromLatin1(after));
    QCOMPARE(viewer.statusBar()->currentMessage(), QStringLiteral("Reloaded %1: the file changed on disk.").arg(name));
    QCOMPARE(topLine(), top);
    QCOMPARE(text->textCursor().selectedText(), QString());
    QVERIFY(text->textCursor().block().text().contains(QStringLiteral("line 12345 ")));
}

void TestOwnViewers::bigGraphIsReadAndDrawnOffTheWindowsThread()
{
    const QByteArray bytes = bigGraph();
    SvgViewer viewer(write(QStringLiteral("big.svg"), bytes));
    QVERIFY(!viewer.isValid());
    QCOMPARE(viewer.statusBar()->currentMessage(),
             QStringLiteral("Loading big.svg (%1 bytes)...").arg(bytes.size()));
    viewer.resize(500, 500);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));

    QTRY_VERIFY(viewer.isValid());
    QCOMPARE(viewer.statusBar()->currentMessage(), QStringLiteral("Wheel: zoom; drag: pan; Ctrl+0: fit to the window."));
    SvgCanvas *canvas = viewer.canvas();
    QTRY_VERIFY(canvas->drawings() > 0 && canvas->drawingIsCurrent());
    const QRectF graph = canvas->graphRect();
    QCOMPARE(graph.width(), qreal(canvas->width()));
    QCOMPARE(colourAt(canvas, graph.center() - QPointF(graph.width() / 4, 0)), QColor(Qt::red));
    QCOMPARE(colourAt(canvas, graph.center() + QPointF(graph.width() / 4, 0)), QColor(Qt::blue));

    const QString target = dir_.filePath(QStringLiteral("big.png"));
    QVERIFY(viewer.savePng(target));
    QImage saved(target, "PNG");
    QCOMPARE(saved.size(), QSize(200, 100));
    QCOMPARE(saved.pixelColor(50, 50), QColor(Qt::red));
    QCOMPARE(saved.pixelColor(150, 50), QColor(Qt::blue));
}

void TestOwnViewers::bigFileThatIsNotAGraph()
{
    const QString path = write(QStringLiteral("big-broken.svg"), bigGraph().chopped(8));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot read file .*big-broken.svg")));
    SvgViewer viewer(path);
    QVERIFY(viewer.statusBar()->currentMessage().startsWith(QStringLiteral("Loading big-broken.svg")));
    QTRY_COMPARE(viewer.statusBar()->currentMessage(),
                 QStringLiteral("Could not show %1: it is not an SVG graph that Qt can draw.").arg(path));
    QVERIFY(!viewer.isValid());
    QVERIFY(!viewer.savePng(dir_.filePath(QStringLiteral("big-broken.png"))));
}

void TestOwnViewers::graphRepaintsFromItsPicture()
{
    SvgViewer viewer(write(QStringLiteral("18862.svg"), twoColours));
    viewer.resize(500, 400);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    SvgCanvas *canvas = viewer.canvas();
    QTRY_VERIFY(canvas->drawings() > 0);
    const int drawn = canvas->drawings();
    const QRectF fitted = canvas->graphRect();

    // Zoomed in, and panned about within the picture: no new drawing.
    canvas->zoomBy(4, fitted.center());
    QCOMPARE(canvas->drawings(), drawn);
    QPoint edge = canvas->rect().center(); // between red and blue
    QCOMPARE(colourAt(canvas, edge - QPoint(10, 0)), QColor(Qt::red));
    QCOMPARE(canvas->drawings(), drawn + 1);
    for (int step = 0; step < 4; ++step) {
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(200, 200));
        QTest::mouseMove(canvas, QPoint(220, 210));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(220, 210));
        edge += QPoint(20, 10);
        QCOMPARE(colourAt(canvas, edge - QPoint(10, 0)), QColor(Qt::red));
        QCOMPARE(colourAt(canvas, edge + QPoint(10, 0)), QColor(Qt::blue));
    }
    QCOMPARE(canvas->drawings(), drawn + 1);

    // Beyond the picture, and to another size: drawn anew.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(450, 200));
    QTest::mouseMove(canvas, QPoint(50, 200));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(50, 200));
    edge -= QPoint(400, 0);
    QCOMPARE(colourAt(canvas, edge + QPoint(410, 0)), QColor(Qt::blue));
    QCOMPARE(canvas->drawings(), drawn + 2);
    canvas->fit();
    viewer.resize(600, 300);
    QTRY_COMPARE(canvas->graphRect().height(), qreal(canvas->height()));
    QCOMPARE(colourAt(canvas, canvas->graphRect().center() + QPointF(canvas->graphRect().width() / 4, 0)), QColor(Qt::blue));
    QCOMPARE(canvas->drawings(), drawn + 3);
}

void TestOwnViewers::bigGraphIsDrawnAnewOffTheWindowsThread()
{
    SvgViewer viewer(write(QStringLiteral("big.svg"), bigGraph()));
    viewer.resize(500, 400);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    SvgCanvas *canvas = viewer.canvas();
    QTRY_VERIFY(canvas->drawings() > 0 && canvas->drawingIsCurrent());
    const int drawn = canvas->drawings();

    // Until the new drawing is there, the picture before shows, zoomed.
    canvas->zoomBy(2, canvas->graphRect().center());
    QCOMPARE(colourAt(canvas, canvas->rect().center() - QPoint(20, 0)), QColor(Qt::red));
    QCOMPARE(colourAt(canvas, canvas->rect().center() + QPoint(20, 0)), QColor(Qt::blue));
    QTRY_VERIFY(canvas->drawingIsCurrent());
    QCOMPARE(canvas->drawings(), drawn + 1);
    QCOMPARE(colourAt(canvas, canvas->rect().center() - QPoint(20, 0)), QColor(Qt::red));
}

void TestOwnViewers::viewerClosedWhileReading_data()
{
    QTest::addColumn<bool>("graph");
    QTest::newRow("text") << false;
    QTest::newRow("graph") << true;
}

void TestOwnViewers::viewerClosedWhileReading()
{
    QFETCH(bool, graph);
    QMainWindow *viewer = nullptr;
    if (graph)
        viewer = new SvgViewer(write(QStringLiteral("closed.svg"), bigGraph()));
    else
        viewer = new TextViewer(write(QStringLiteral("closed-data.txt"), bigText(40000)), QFont());
    QPointer<QMainWindow> alive(viewer);
    viewer->show();
    QVERIFY(viewer->statusBar()->currentMessage().startsWith(QStringLiteral("Loading ")));
    QVERIFY(viewer->close());
    QTRY_VERIFY(!alive);
    // The reading ends on its own, and hands nothing back to a window gone.
    QVERIFY(threadsAreDone());
}

void TestOwnViewers::newerReadingSupersedesOneStillGoing_data()
{
    QTest::addColumn<bool>("graph");
    QTest::addColumn<bool>("newerAtOnce");
    QTest::newRow("text, the newer read too off the window's thread") << false << false;
    QTest::newRow("text, the newer read at once") << false << true;
    QTest::newRow("graph, the newer read too off the window's thread") << true << false;
    QTest::newRow("graph, the newer read at once") << true << true;
}

void TestOwnViewers::newerReadingSupersedesOneStillGoing()
{
    QFETCH(bool, graph);
    QFETCH(bool, newerAtOnce);
    const QString name = graph ? QStringLiteral("newer.svg") : QStringLiteral("newer-data.txt");
    // The first reading waits for a thread, so it is surely still going when
    // the file is rewritten.
    PoolHeld held;
    const std::unique_ptr<QMainWindow> viewer = ownViewer(graph, write(name, graph ? bigGraph("#ffff00") : bigText(20000, "\n", "older")));
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    QVERIFY(viewer->statusBar()->currentMessage().startsWith(QStringLiteral("Loading ")));

    // Rewritten while the first reading goes on.
    QByteArray newer;
    if (graph)
        newer = newerAtOnce ? QByteArray(twoColours).replace("#0000ff", "#00ff00") : bigGraph("#00ff00");
    else
        newer = newerAtOnce ? QByteArray("newer\n") : bigText(20000, "\n", "newer");
    QVERIFY(!write(name, newer).isEmpty());
    QMetaObject::invokeMethod(viewer.get(), "reload");
    auto shown = [&] {
        if (!graph)
            return static_cast<TextViewer *>(viewer.get())->text().toLatin1();
        SvgCanvas *canvas = static_cast<SvgViewer *>(viewer.get())->canvas();
        if (!canvas->drawingIsCurrent())
            return QByteArray("being drawn");
        const QRectF right = canvas->graphRect().adjusted(canvas->graphRect().width() * 3 / 4, 0, 0, 0);
        const QColor colour = colourAt(canvas, right.center());
        return QByteArray(colour == QColor(Qt::green) ? "newer" : colour == QColor(Qt::yellow) ? "older" : "?");
    };
    const QByteArray expected = graph ? QByteArray("newer") : newer;
    if (newerAtOnce && !graph)
        QCOMPARE(shown(), expected);
    // The older reading ends after the newer one was shown: what it hands
    // back is dropped.
    held.release();
    QTRY_COMPARE(shown(), expected);
    QVERIFY(threadsAreDone());
    QCOMPARE(shown(), expected);
    QVERIFY(!viewer->statusBar()->currentMessage().startsWith(QStringLiteral("Loading ")));
}

QTEST_MAIN(TestOwnViewers)
#include "tst_own_viewers.moc"
