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
    // How many runs recordRun() was given so far.
    int runsGiven() const { return runs_; }

signals:
    // One line for a status bar: what was recorded, or why nothing was;
    // `run` counts the runs given, from 1, so that a late word on an
    // earlier run can be told from the last one's.
    void recorded(const QString &status, bool ok, int run);

private:
    QString location_;
    QString decoders_;
    QThread thread_;
    QObject *worker_;
    int runs_ = 0;
};

} // namespace history
