// Times the window where an operator feels it. Run it with
// QT_QPA_PLATFORM=offscreen where there is no display.
//  1. One press of GO!, from the click to the filled panels, for summaries of
//     growing size. The decoder only renames a prepared summary into place,
//     so the figures are Tolvane's own cost (and one perl start).
//  2. Staging the input: a run's start up to the decoder's launch (lock,
//     encoding, temp.txt written), the launch itself left out, against a
//     plain write of the same bytes.
//  3. A 10 MB paste into Input Data, up to the repainted window, and GO!
//     with it (the text taken from the box, staged, and kept for the next
//     session); then a paste of one 1 MB line and a character typed into it.
//  4. GO! to painted panels with the bundled APEX V1 decoder on a 30 KB
//     listing, against that decoder's own run on the same file.
#include "main_form.h"
#include "resident.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void writeSummary(const QString &path, int bodyLines)
{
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
    writeFile(path, text);
}

// Counts the paint events of the three summary panels.
class PanelPaints : public QObject
{
public:
    explicit PanelPaints(MainForm &form)
    {
        for (const char *name : {"DSLLQ", "MC", "FSt"}) {
            QWidget *viewport = form.findChild<QPlainTextEdit *>(QString::fromLatin1(name))->viewport();
            viewport->installEventFilter(this);
            painted_.insert(viewport, false);
        }
    }
    void reset()
    {
        for (bool &painted : painted_)
            painted = false;
    }
    bool all() const { return !painted_.values().contains(false); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted_[watched] = true;
        return false;
    }

private:
    QHash<QObject *, bool> painted_;
};

// Clicks GO! and waits until the run has ended and Qt has painted the three
// panels, as it does after any change: only what changed, not the whole
// window, whose input box stays as it was.
double pressGo(QApplication &app, MainForm &form)
{
    auto *go = form.findChild<QPushButton *>(QStringLiteral("Start"));
    PanelPaints paints(form);
    app.processEvents(); // nothing left over from before the click
    paints.reset();
    QElapsedTimer timer;
    timer.start();
    go->click();
    // GO! is enabled again once the panels hold the summary.
    while (!go->isEnabled() || !paints.all())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    return timer.nsecsElapsed() / 1e9;
}

template <typename F>
double bestOf(int rounds, F f)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i)
        best = std::min(best, f());
    return best;
}

// An APEX listing of about `bytes`, cut at a pass's start from the committed one.
QByteArray apexListing(qsizetype bytes)
{
    QFile file(QStringLiteral(TOLVANE_FIXTURE_LISTINGS_DIR "/apex_v1_three_floats_typical.txt"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the committed APEX listing");
    const QByteArray whole = file.readAll();
    qsizetype cut = whole.indexOf("\n0", bytes);
    return cut < 0 ? whole : whole.left(cut + 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // no saved session of the operator's is read or replaced
    QTemporaryDir work;
    writeFile(work.filePath(QStringLiteral("APEXreader-v1.pl")), "rename 'prepared.txt', 'summary.txt' or die $!;\n");
    // Staging is timed up to the decoder's launch; this one ends at once.
    writeFile(work.filePath(QStringLiteral("APEXreader-v2.pl")), "exit 0;\n");

    {
        MainForm form(work.path());
        form.show();
        std::printf("GO! to filled panels, Tolvane's own cost\n");
        std::printf("%12s %10s %14s\n", "summary lines", "seconds", "lines/s");
        double perLineAt10k = 0, perLineAtLargest = 0;
        for (int lines : {1000, 10000, 100000, 300000}) {
            writeSummary(work.filePath(QStringLiteral("prepared.txt")), lines);
            const double seconds = pressGo(app, form);
            std::printf("%12d %10.3f %14.0f\n", lines, seconds, lines / seconds);
            (lines == 10000 ? perLineAt10k : perLineAtLargest) = seconds / lines;
        }
        // The smallest run is mostly the perl start, so compare from 10^4 up.
        std::printf("time per line, largest / 10000 lines: %.2f (1.00 is linear)\n\n",
                    perLineAtLargest / perLineAt10k);
    }

    {
        // 10 MB of listing lines, the size of a large paste.
        const QString line = QStringLiteral("      2009-10-31 17:01:29  1  98  D2  3E  1C  4F  00  24  A5  B2\n");
        const QString input = line.repeated((10 << 20) / line.size());
        const QByteArray bytes = input.toUtf8();
        const double plain = bestOf(5, [&] {
            QElapsedTimer timer;
            timer.start();
            writeFile(work.filePath(QStringLiteral("plain.txt")), bytes);
            return timer.nsecsElapsed() / 1e9;
        });
        const double staged = bestOf(5, [&] {
            DecoderRun run(work.path());
            QSignalSpy finished(&run, &DecoderRun::finished);
            QElapsedTimer timer;
            // The run says it has started once temp.txt is written, just
            // before it launches the decoder.
            qint64 startedAt = -1;
            QObject::connect(&run, &DecoderRun::started, [&] { startedAt = timer.nsecsElapsed(); });
            timer.start();
            run.start(FloatType::ApexV2, input);
            if (startedAt < 0)
                qFatal("the run did not start");
            finished.wait(10000);
            return startedAt / 1e9;
        });
        const double encoding = bestOf(5, [&] {
            QElapsedTimer timer;
            timer.start();
            const QByteArray encoded = systemEncoded(input);
            return encoded.isEmpty() ? 0.0 : timer.nsecsElapsed() / 1e9;
        });
        std::printf("encoding the 10 MB text alone: %.3f s\n", encoding);
        std::printf("temp.txt, 10 MB: staged in %.3f s, plain write %.3f s: %.2f times (goal: at most 2)\n", staged,
                    plain, staged / plain);

        MainForm form(work.path());
        form.show();
        auto *box = form.findChild<QPlainTextEdit *>(QStringLiteral("InputData"));
        // A paste of `text` into the emptied box, up to the repainted window.
        const auto pasteTime = [&](const QString &text) {
            return bestOf(3, [&] {
                box->clear();
                QApplication::clipboard()->setText(text);
                app.processEvents();
                QElapsedTimer timer;
                timer.start();
                box->paste();
                form.repaint();
                return timer.nsecsElapsed() / 1e9;
            });
        };
        const double paste = pasteTime(input);
        std::printf("10 MB paste into Input Data, to the repainted window: %.3f s (goal: at most 0.25)\n", paste);
        const double goWithPaste = bestOf(3, [&] {
            writeSummary(work.filePath(QStringLiteral("prepared.txt")), 1000);
            return pressGo(app, form);
        });
        std::printf("GO! with the 10 MB in Input Data, to filled panels, Tolvane's own cost: %.3f s\n", goWithPaste);

        // Memory over repeated pastes over the whole text: the undo history
        // must not keep the replaced listings.
        const double before = residentMb();
        for (int i = 0; i < 6; ++i) {
            box->selectAll();
            box->paste();
            app.processEvents();
        }
        std::printf("six more select-all pastes of 10 MB: resident memory %.0f MB before, %.0f MB after\n", before,
                    residentMb());

        // The web service's XML answers come as one line, and the box lays
        // out a line whole, at its paste and again at each change in it.
        const QString message = QStringLiteral("<message><bestDate>2024-08-21T23:05:22.000Z</bestDate>"
                                               "<rawData>66CB97BC00B75CFC8CE7000B01B7EEFC8F4C000DFFFFFFFFFFFF0000FFFF6A"
                                               "</rawData></message>");
        const QString oneLine = message.repeated((1 << 20) / message.size());
        const double linePaste = pasteTime(oneLine);
        const double keystroke = bestOf(3, [&] {
            QElapsedTimer timer;
            timer.start();
            box->insertPlainText(QStringLiteral("x"));
            form.repaint();
            return timer.nsecsElapsed() / 1e9;
        });
        std::printf("a paste of one 1 MB line, as XML answers come, to the repainted window: %.3f s; "
                    "a character typed into it: %.3f s\n\n",
                    linePaste, keystroke);
    }

    {
        QTemporaryDir real;
        QFile::link(QStringLiteral(TOLVANE_DECODERS_DIR "/APEXreader-v1.pl"),
                    real.filePath(QStringLiteral("APEXreader-v1.pl")));
        const QByteArray listing = apexListing(30 * 1024);
        const double decoder = bestOf(7, [&] {
            writeFile(real.filePath(QStringLiteral("temp.txt")), listing);
            QProcess perl;
            perl.setWorkingDirectory(real.path());
            QElapsedTimer timer;
            timer.start();
            perl.start(QStringLiteral("perl"), {QStringLiteral("APEXreader-v1.pl"), QStringLiteral("temp.txt")});
            perl.waitForFinished();
            return timer.nsecsElapsed() / 1e9;
        });
        const double runOnly = bestOf(7, [&] {
            DecoderRun run(real.path());
            QSignalSpy finished(&run, &DecoderRun::finished);
            QElapsedTimer timer;
            timer.start();
            run.start(FloatType::ApexV1, QString::fromUtf8(listing));
            finished.wait(10000);
            return timer.nsecsElapsed() / 1e9;
        });
        std::printf("the decoding run alone, no window: %.3f s\n", runOnly);
        MainForm form(real.path());
        form.show();
        form.findChild<QPlainTextEdit *>(QStringLiteral("InputData"))->setPlainText(QString::fromUtf8(listing));
        const double window = bestOf(7, [&] { return pressGo(app, form); });
        std::printf("APEX V1, %lld KB listing: GO! to painted panels %.3f s, the decoder alone %.3f s: "
                    "%.2f times (goal: at most 1.5)\n",
                    qlonglong(listing.size() / 1024), window, decoder, window / decoder);
    }
    return 0;
}
