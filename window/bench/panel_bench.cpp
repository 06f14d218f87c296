// Times one press of GO! on the real window, from the click to the filled
// panels, for summaries of growing size. The decoder only renames a prepared
// summary into place, so the figures are Tolvane's own cost (and one perl
// start). Run it with QT_QPA_PLATFORM=offscreen where there is no display.
#include "main_form.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void writeSummary(const QString &path, int bodyLines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const int perPanel = bodyLines / 3;
    QByteArray text;
    text.reserve(bodyLines * 48);
    for (const char *header : {"Position Information Summary", "Message Counts", "Float Properties"}) {
        text += header;
        text += "\ncolumns\n";
        for (int i = 0; i < perPanel; ++i)
            text += "2009-10-31 17:08:17  -68.570   77.964  2  " + QByteArray::number(i) + '\n';
        text += '\n';
    }
    text += "Service Argos ID\nID\n18862\n\n";
    file.write(text);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir work;
    QFile decoder(work.filePath(QStringLiteral("APEXreader-v1.pl")));
    if (!decoder.open(QIODevice::WriteOnly))
        qFatal("cannot write the decoder");
    decoder.write("rename 'prepared.txt', 'summary.txt' or die $!;\n");
    decoder.close();

    MainForm form(work.path());
    form.show();
    auto *go = form.findChild<QPushButton *>(QStringLiteral("Start"));

    std::printf("%12s %10s %14s\n", "summary lines", "seconds", "lines/s");
    double perLineAt10k = 0, perLineAtLargest = 0;
    for (int lines : {1000, 10000, 100000, 300000}) {
        writeSummary(work.filePath(QStringLiteral("prepared.txt")), lines);
        QElapsedTimer timer;
        timer.start();
        go->click();
        // GO! is enabled again once the panels hold the summary.
        while (!go->isEnabled())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%12d %10.3f %14.0f\n", lines, seconds, lines / seconds);
        (lines == 10000 ? perLineAt10k : perLineAtLargest) = seconds / lines;
    }
    // The smallest run is mostly the perl start, so compare from 10^4 up.
    std::printf("time per line, largest / 10000 lines: %.2f (1.00 is linear)\n", perLineAtLargest / perLineAt10k);
    return 0;
}
