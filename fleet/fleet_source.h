#pragma once

#include "history_model.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QThreadPool>

#include <optional>

namespace fleet {

// Where the Float History window reads its floats from. The window calls
// floats() and surfacings() on worker threads, several at once, so an
// implementation must be safe to call from any thread.
class FleetSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // On failure both return nothing and set `error` to a sentence.
    virtual QList<history::FloatSummary> floats(QString *error = nullptr) const = 0;
    // A float's surfacings in time order.
    virtual QList<history::Surfacing> surfacings(const QString &argosId, QString *error = nullptr) const = 0;
    // The first message times of a float's surfacings, in time order; a
    // source with a lighter way to them than surfacings() overrides this.
    virtual QList<QDateTime> surfacingTimes(const QString &argosId, QString *error = nullptr) const;
    // The pass texts of a surfacing (history::Surfacing::id), as the
    // decoders wrote them: its messages, to be decoded again. None where the
    // source keeps no messages.
    virtual QStringList passTexts(qint64 surfacingId, QString *error = nullptr) const;
    // Where the floats come from, for the status bar.
    virtual QString location() const = 0;
    // The store that listings are recorded in, as history::Store::open
    // takes it; none where the floats cannot be added to.
    virtual std::optional<QString> storeForWriting() const { return std::nullopt; }
    // The threads that the window reads this source on.
    virtual QThreadPool *readers() const { return QThreadPool::globalInstance(); }

signals:
    // Something new was recorded, or the source can be read again after it
    // could not: the window reads everything again.
    void changed();
    // The source cannot be read now (a server is down), said once until it
    // can again.
    void unreachable(const QString &why);
};

// Floats held in memory, filled by code.
class MemorySource : public FleetSource
{
    Q_OBJECT
public:
    using FleetSource::FleetSource;

    // Adds or replaces a float and announces the change.
    void put(const history::FloatSummary &summary, const QList<history::Surfacing> &surfacings);

    QList<history::FloatSummary> floats(QString *error = nullptr) const override;
    QList<history::Surfacing> surfacings(const QString &argosId, QString *error = nullptr) const override;
    QString location() const override { return QStringLiteral("memory"); }

private:
    mutable QMutex mutex_;
    QList<history::FloatSummary> floats_;
    QHash<QString, QList<history::Surfacing>> surfacings_;
};

} // namespace fleet
