#include "svg_viewer.h"
#include "text_viewer.h"

#include <QtTest>
#include <QtWidgets>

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
    void graphIsFittedToTheWindow();
    void graphZoomsAboutThePointerAndPans();
    void graphSavesAsPng();
    void notAGraph();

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
    std::unique_ptr<QMainWindow> viewer;
    if (graph)
        viewer = std::make_unique<SvgViewer>(path);
    else
        viewer = std::make_unique<TextViewer>(path, QFont());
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

QTEST_MAIN(TestOwnViewers)
#include "tst_own_viewers.moc"
