// Times the summary reader on generated summaries of growing size. Prints
// lines per second for each size and the ratio of time per line between the
// largest and the smallest: close to 1 means the cost is linear.
#include "summary_reader.h"

#include <QElapsedTimer>
#include <QIODevice>

#include <cstdio>

namespace {

QString generatedSummary(int lines)
{
    const char *headers[] = {"Position Information Summary", "Message Counts", "Float Properties", "Service Argos ID"};
    QString text;
    text.reserve(lines * 48);
    int written = 0;
    for (int section = 0; written < lines; ++section) {
        text += QLatin1String(headers[section % 4]);
        text += QLatin1String("\ncolumns\n");
        written += 2;
        for (int i = 0; i < 100 && written < lines; ++i, ++written)
            text += QStringLiteral("2009-10-31 17:08:%1  -68.570   77.964  2\n").arg(i % 60, 2, 10, QLatin1Char('0'));
        text += u'\n';
        ++written;
    }
    return text;
}

double secondsToRead(const QString &text)
{
    double best = 1e9;
    for (int repeat = 0; repeat < 3; ++repeat) {
        QString copy = text;
        QTextStream in(&copy, QIODevice::ReadOnly);
        QElapsedTimer timer;
        timer.start();
        const Summary summary = readSummary(in);
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        if (summary.positions.isEmpty())
            std::fprintf(stderr, "nothing read\n");
    }
    return best;
}

} // namespace

int main()
{
    std::printf("%10s %12s %14s\n", "lines", "seconds", "lines/s");
    double firstPerLine = 0, lastPerLine = 0;
    for (int lines : {1000, 10000, 100000, 1000000}) {
        const double seconds = secondsToRead(generatedSummary(lines));
        std::printf("%10d %12.4f %14.0f\n", lines, seconds, lines / seconds);
        (firstPerLine == 0 ? firstPerLine : lastPerLine) = seconds / lines;
    }
    std::printf("time per line, largest / smallest: %.2f (1.00 is linear)\n", lastPerLine / firstPerLine);
    return 0;
}
