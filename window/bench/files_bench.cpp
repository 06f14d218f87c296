// Times what the operator's files cost the window: a listing read and put
// into Input Data (as File > Open Listing... does), and a data file opened in
// Tolvane's own text viewer, for files of growing size. Run it with
// QT_QPA_PLATFORM=offscreen where there is no display.
#include "listing_input.h"
#include "text_viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("%8s %14s %14s %14s\n", "MB", "read (ms)", "listing (ms)", "viewer (ms)");
    double firstPerMb = 0, lastPerMb = 0;
    for (const int mb : {1, 10, 100}) {
        const QString path = dir.filePath(QStringLiteral("listing-%1.txt").arg(mb));
        writeListing(path, qint64(mb) << 20);

        QElapsedTimer timer;
        timer.start();
        if (!readTextFile(path).ok())
            qFatal("could not read %s", qPrintable(path));
        const double readMs = timer.nsecsElapsed() / 1e6;

        QPlainTextEdit input;
        ListingInput listing(&input, &input);
        timer.restart();
        if (!listing.load({path}))
            qFatal("could not load %s", qPrintable(path));
        const double loadMs = timer.nsecsElapsed() / 1e6;

        timer.restart();
        auto *viewer = new TextViewer(path, QFont(QStringLiteral("DejaVu Sans Mono"), 9));
        viewer->show();
        QCoreApplication::processEvents();
        const double viewMs = timer.nsecsElapsed() / 1e6;
        delete viewer;

        std::printf("%8d %14.0f %14.0f %14.0f\n", mb, readMs, loadMs, viewMs);
        (mb == 1 ? firstPerMb : lastPerMb) = loadMs / mb;
    }
    std::printf("listing time per MB at 100 MB against 1 MB: %.2f (1.00 is linear)\n", lastPerMb / firstPerMb);
    return 0;
}
