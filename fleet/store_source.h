#pragma once

#include "fleet_source.h"

#include <QAtomicInteger>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace fleet {

// The history store as the window reads it, on two threads of its own:
// each opens the store once for itself (a Qt SQL connection belongs to its
// thread), and a thread left idle ends with its connection, so that a
// window open all day holds no more of a shared server's connections than
// it uses. The store's revision is looked at every few seconds, off the
// window's thread, so that runs recorded by a GO! or by `tolvane import`
// show up.
class StoreSource : public FleetSource
{
    Q_OBJECT
public:
    // `location` as history::Store::open takes it: "" for TOLVANE_DB or the
    // default. The revision is looked at every `pollMs`.
    explicit StoreSource(QString location = QString(), int pollMs = 3000, QObject *parent = nullptr);
    ~StoreSource() override;

    QList<history::FloatSummary> floats(QString *error = nullptr) const override;
    QList<history::Surfacing> surfacings(const QString &argosId, QString *error = nullptr) const override;
    QList<QDateTime> surfacingTimes(const QString &argosId, QString *error = nullptr) const override;
    QStringList passTexts(qint64 surfacingId, QString *error = nullptr) const override;
    QString location() const override { return shown_; }
    std::optional<QString> storeForWriting() const override { return location_; }
    QThreadPool *readers() const override { return &readers_; }

    // Looks at the store's revision now (on a worker thread) and announces
    // changed() when it moved.
    void checkForChanges();
    // Whether the revision is looked at every few seconds: not while no
    // window shows the floats, so that the threads and their connections
    // end. Turned on, it is looked at at once.
    void setPolling(bool on);
    bool isPolling() const;
    // The revision that the last look saw; -1 before the first.
    qint64 revision() const { return revision_; }
    // The window's own write left the store at `revision`: the window reads
    // it again itself, so that is no change to announce.
    void ownWrite(qint64 revision);

private:
    QString location_;
    QString shown_;
    QTimer *poll_;
    QAtomicInteger<bool> checking_ = false;
    qint64 revision_ = -1;
    QByteArray file_; // the store file's identity at the last look that read it
    qint64 own_ = -1; // of the window's last write, until a look has seen it
    bool unreachable_ = false;
    // Set by any read of the window's that failed, on whichever thread.
    mutable QAtomicInteger<bool> readFailed_ = false;
    qint64 readAgainAt_ = -1; // the revision at which a failed read made all be read again
    mutable QThreadPool readers_;
};

} // namespace fleet
