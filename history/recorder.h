#pragma once

// Records finished decoder runs in the history store on a thread of its
// own, so that whoever ran them never waits for the store.

#include <QObject>
#include <QString>
#include <QThread>

namespace history {

class Recorder : public QObject
{
    Q_OBJECT
public:
    // `storeLocation` as Store::open takes it ("" for TOLVANE_DB or the
    // default); `decodersDirectory` as DecoderKit takes it.
    explicit Recorder(QString storeLocation = QString(), QString decodersDirectory = QString(),
                      QObject *parent = nullptr);
    ~Recorder() override; // waits for a recording under way

    // Reads the JSON files of the run that left its summary in
    // `workingDirectory` now, and records them later.
    void recordRun(const QString &workingDirectory);

signals:
    // One line for a status bar: what was recorded, or why nothing was.
    void recorded(const QString &status, bool ok);

private:
    QString location_;
    QString decoders_;
    QThread thread_;
    QObject *worker_;
};

} // namespace history
