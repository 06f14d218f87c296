// What the Float History window waits for: floats() and surfacings() on a
// store of 100 floats of 300 surfacings each, on SQLite. The surfacings are
// copies of one decoded APEX surfacing, moved in time. Prints figures; it
// checks nothing.
//   build/history/bench/query_bench [STORE-FILE]

#include "decoder_kit.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace history;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int floats = 100, cycles = 300;
    QFile f(QStringLiteral(TOLVANE_FIXTURES "/apex_v1_ten_passes.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    const DecoderKit kit;
    const QList<QByteArray> decoded = kit.decode(f.readAll(), QStringLiteral("APEX V1")).jsons;
    if (decoded.isEmpty())
        return 1;
    const QJsonObject doc = QJsonDocument::fromJson(decoded[0]).object();
    const QString one = QString::fromUtf8(QJsonDocument(doc.value(QLatin1String("surfacings")).toArray()[0].toObject())
                                              .toJson(QJsonDocument::Compact));

    QTemporaryDir dir;
    const QString location = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath(QStringLiteral("q.sqlite"));
    QString error;
    auto store = Store::open(location, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer t;
    t.start();
    const QDateTime base(QDate(2009, 10, 31), QTime(0, 0), Qt::UTC);
    for (int k = 0; k < floats; ++k) {
        QJsonObject fl = doc;
        fl[QLatin1String("argos_id")] = QString::number(50000 + k);
        QJsonArray surfacings;
        for (int c = 0; c < cycles; ++c) {
            // Ten days apart: each a surfacing of its own; the pass texts
            // made unique by the Argos ID and the day.
            const qint64 shift = qint64(c) * 10 * 86400;
            QString text = one;
            text.replace(QStringLiteral("2009-10-31"), base.addSecs(shift).toString(QStringLiteral("yyyy-MM-dd")));
            text.replace(QStringLiteral(" 40000 "), QStringLiteral(" %1 ").arg(50000 + k));
            QJsonObject s = QJsonDocument::fromJson(text.toUtf8()).object();
            s[QLatin1String("profile_number")] = c;
            // One pass kept of each: the pass texts weigh on the store's
            // size, not on these queries.
            s[QLatin1String("passes")] = QJsonArray{s.value(QLatin1String("passes")).toArray().first()};
            surfacings.append(s);
        }
        fl[QLatin1String("surfacings")] = surfacings;
        if (!store->record({QJsonDocument(fl).toJson(QJsonDocument::Compact)}, kit, nullptr, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("store of %d floats x %d surfacings written in %.1f s, %.1f MB\n", floats, cycles, t.elapsed() / 1000.0,
                QFileInfo(location).size() / 1e6);

    // Opened again, as the window does.
    store = Store::open(location, &error);
    for (int round = 0; round < 3; ++round) {
        t.start();
        const QList<FloatSummary> list = store->floats();
        const double listMs = t.nsecsElapsed() / 1e6;
        t.start();
        const QList<Surfacing> s = store->surfacings(list.value(round * 10).argosId);
        const double surfMs = t.nsecsElapsed() / 1e6;
        qsizetype samples = 0;
        for (const Surfacing &x : s)
            for (const Profile &p : x.profiles)
                samples += p.samples.size();
        std::printf("floats(): %lld floats in %.1f ms; surfacings(): %lld surfacings, %lld samples in %.1f ms\n",
                    qlonglong(list.size()), listMs, qlonglong(s.size()), qlonglong(samples), surfMs);
    }
    return 0;
}
