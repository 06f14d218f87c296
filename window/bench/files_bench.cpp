// Times what the operator's files cost the window: a listing read and put
// into Input Data (as File > Open Listing... does), a data file opened in
// Tolvane's own text viewer, and a graph in its own SVG viewer, for files of
// growing size. For the viewers it gives when the file is shown, and the
// longest time the window's thread was held meanwhile (a window held that
// long takes no click, key or Esc); for the text viewer the memory it takes
// (Linux); for the graph also when it is drawn anew after a zoom, and what
// a repaint costs once it is shown, after a pan and after a zoom. Run it
// with QT_QPA_PLATFORM=offscreen where there is no display.
#include "listing_input.h"
#include "resident.h"
#include "svg_viewer.h"
#include "text_viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

void writeListing(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const QByteArray pass = "18862  1 31 A  2 2009-10-31 17:08:17  -68.570   77.964  0.000 401650000\n"
                            "      2009-10-31 17:05:45  1  9A  12  B3  45  67\n"
                            "                              89  AB  CD  EF\n";
    for (qint64 written = 0; written < bytes; written += pass.size())
        file.write(pass);
}

// Profiles as the decoders draw them: lines of points, dots, grid lines and labels.
void writeGraph(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="980" height="600" viewBox="0 0 980 600">)" "\n");
    for (int i = 1; file.size() < bytes; ++i) {
        const double x = (i * 37) % 940, y = (i * 53) % 580;
        QByteArray points;
        for (int k = 0; k < 8; ++k)
            points += QByteArray::number(x + k * 3, 'f', 1) + ',' + QByteArray::number(y + (k * 7) % 11, 'f', 1) + ' ';
        file.write(R"(<polyline points=")" + points + R"(" fill="none" stroke="#1565C0" stroke-width="1.5"/>)" "\n");
        file.write(QStringLiteral(R"(<circle cx="%1" cy="%2" r="4" fill="#2E7D32"/>)" "\n").arg(x).arg(y).toUtf8());
        file.write(QStringLiteral(R"(<line x1="%1" y1="%2" x2="%3" y2="%2" stroke="#999999" stroke-width="0.5"/>)" "\n")
                       .arg(x).arg(y).arg(x + 20).toUtf8());
        if (i % 10 == 0)
            file.write(QStringLiteral(R"(<text x="%1" y="%2" font-size="10">%3 dbar</text>)" "\n").arg(x).arg(y).arg(i).toUtf8());
    }
    file.write("</svg>\n");
}

struct Wait
{
    double shownMs = 0; // from the start to `shown`
    double heldMs = 0;  // the longest time between two turns of the event loop
};

// Runs `start`, then the event loop until `shown` holds.
Wait waitFor(const std::function<void()> &start, const std::function<bool()> &shown)
{
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (shown())
            loop.quit();
    });
    tick.start();
    clock.start();
    start();
    loop.exec();
    return {clock.nsecsElapsed() / 1e6, longest / 1e6};
}

// The mean time of a repaint of `widget` after each `step`.
double repaintMs(QWidget *widget, const std::function<void()> &step)
{
    constexpr int times = 3;
    QElapsedTimer timer;
    qint64 total = 0;
    for (int i = 0; i < times; ++i) {
        step();
        timer.start();
        widget->repaint();
        total += timer.nsecsElapsed();
        QCoreApplication::processEvents();
    }
    return total / 1e6 / times;
}

void drag(QWidget *widget, QPointF from, QPointF to)
{
    QMouseEvent press(QEvent::MouseButtonPress, from, widget->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, widget->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &move);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("%8s %14s %14s %14s %14s %14s\n", "MB", "read (ms)", "listing (ms)", "viewer (ms)", "held (ms)",
                "memory (MB)");
    double firstPerMb = 0, lastPerMb = 0;
    for (const int mb : {1, 10, 100, 180}) {
        const QString path = dir.filePath(QStringLiteral("listing-%1.txt").arg(mb));
        writeListing(path, qint64(mb) << 20);

        QElapsedTimer timer;
        timer.start();
        if (!readTextFile(path).ok())
            qFatal("could not read %s", qPrintable(path));
        const double readMs = timer.nsecsElapsed() / 1e6;

        double loadMs = 0;
        {
            QPlainTextEdit input;
            ListingInput listing(&input, &input);
            timer.restart();
            if (!listing.load({path}))
                qFatal("could not load %s", qPrintable(path));
            loadMs = timer.nsecsElapsed() / 1e6;
        }

        TextViewer *viewer = nullptr;
        const double residentBefore = residentMb();
        const Wait wait = waitFor(
            [&] {
                viewer = new TextViewer(path, QFont(QStringLiteral("DejaVu Sans Mono"), 9));
                viewer->show();
            },
            [&] { return viewer->findChild<QPlainTextEdit *>()->document()->characterCount() > 1; });
        const double memoryMb = residentMb() - residentBefore;
        delete viewer;

        std::printf("%8d %14.0f %14.0f %14.0f %14.0f %14.0f\n", mb, readMs, loadMs, wait.shownMs, wait.heldMs, memoryMb);
        if (mb == 1)
            firstPerMb = loadMs / mb;
        if (mb == 100)
            lastPerMb = loadMs / mb;
    }
    std::printf("listing time per MB at 100 MB against 1 MB: %.2f (1.00 is linear)\n", lastPerMb / firstPerMb);

    std::printf("\n%8s %14s %14s %14s %14s %14s %14s\n", "graph MB", "shown (ms)", "held (ms)", "zoomed (ms)",
                "held (ms)", "pan (ms)", "zoom (ms)");
    for (const int mb : {1, 10, 30}) {
        const QString path = dir.filePath(QStringLiteral("graph-%1.svg").arg(mb));
        writeGraph(path, qint64(mb) << 20);

        SvgViewer *viewer = nullptr;
        const Wait wait = waitFor(
            [&] {
                viewer = new SvgViewer(path);
                viewer->show();
            },
            [&] { return viewer->canvas()->drawings() > 0; });
        SvgCanvas *canvas = viewer->canvas();
        const Wait zoomed = waitFor([&] { canvas->zoomBy(2, canvas->rect().center()); },
                                    [&] { return canvas->drawingIsCurrent(); });
        const QPointF middle = QRectF(canvas->rect()).center();
        const double panMs = repaintMs(canvas, [&] { drag(canvas, middle, middle + QPointF(10, 5)); });
        const double zoomMs = repaintMs(canvas, [&] { canvas->zoomBy(1.25, middle); });
        delete viewer;

        std::printf("%8d %14.0f %14.0f %14.0f %14.0f %14.1f %14.1f\n", mb, wait.shownMs, wait.heldMs, zoomed.shownMs,
                    zoomed.heldMs, panMs, zoomMs);
    }
    return 0;
}
