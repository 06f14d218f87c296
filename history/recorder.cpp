#include "recorder.h"

#include "decoder_kit.h"
#include "store.h"

#include <QDir>
#include <QFile>

namespace history {

Recorder::Recorder(QString storeLocation, QString decodersDirectory, QObject *parent)
    : QObject(parent), location_(std::move(storeLocation)), decoders_(std::move(decodersDirectory)),
      worker_(new QObject)
{
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

Recorder::~Recorder()
{
    thread_.quit();
    thread_.wait();
}

void Recorder::recordRun(const QString &workingDirectory)
{
    const int run = ++runs_;
    const QDir dir(workingDirectory);
    QFile summary(dir.filePath(QStringLiteral("summary.txt")));
    if (!summary.open(QIODevice::ReadOnly)) {
        emit recorded(QStringLiteral("Not recorded in the history: cannot read %1").arg(summary.fileName()), false, run);
        return;
    }
    QList<QByteArray> jsons;
    for (const QString &id : summaryArgosIds(summary.readAll())) {
        QFile json(dir.filePath(id + QStringLiteral(".json")));
        if (json.open(QIODevice::ReadOnly))
            jsons.append(json.readAll());
    }
    if (jsons.isEmpty())
        return; // nothing decoded, nothing to keep
    const QString location = location_;
    const QString decoders = decoders_.isEmpty() ? workingDirectory : decoders_;
    QMetaObject::invokeMethod(worker_, [this, jsons, location, decoders, run] {
        QString error;
        RecordReport report;
        bool ok = false;
        if (auto store = Store::open(location, &error)) {
            ok = store->record(jsons, DecoderKit(decoders), &report, &error);
            if (ok)
                error = report.lines.join(QStringLiteral("; "));
        }
        const QString status = ok ? QStringLiteral("History: %1").arg(error)
                                  : QStringLiteral("Not recorded in the history: %1").arg(error);
        QMetaObject::invokeMethod(this, [this, status, ok, run] { emit recorded(status, ok, run); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

} // namespace history
