#pragma once

// The history store: every decoded surfacing of every float, and every pass
// text it was decoded from, in SQLite (a file) or on a PostgreSQL server,
// through Qt SQL. One schema and one set of queries serve both.

#include "history_model.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace history {

class DecoderKit;

struct RecordReport
{
    QStringList lines;  // one per surfacing recorded or updated
    int recorded = 0;   // new surfacings
    int updated = 0;    // surfacings decoded again with passes that came later
    int unchanged = 0;  // floats whose passes were all known
    QStringList argosIds;
};

class Store : public QObject
{
    Q_OBJECT
public:
    static constexpr int schemaVersion = 2;

    // $XDG_DATA_HOME/tolvane/history.sqlite.
    static QString defaultLocation();
    // The store that open() opens for `location`: it, else TOLVANE_DB, else
    // the default.
    static QString resolvedLocation(const QString &location);
    // `location`: a file name, or postgresql://user[:password]@host[:port]/dbname
    // (host may be left out and given as ?host=/socket/dir); "" means TOLVANE_DB,
    // else the default. Returns null and sets `error` when the store cannot
    // be opened or its schema is not one this program can use. With
    // Missing::Fail a store file that is not there is an error, not made
    // anew, nor is a file or database without the store's tables given
    // them: a mistyped name must not read as an empty history.
    // An SQLite store that another connection holds locked is waited for
    // `lockWaitMs` before a read or a write fails with "database is locked".
    enum class Missing { Create, Fail };
    static constexpr int defaultLockWaitMs = 20000;
    static std::unique_ptr<Store> open(const QString &location, QString *error, Missing missing = Missing::Create,
                                       int lockWaitMs = defaultLockWaitMs);
    ~Store() override;

    QString location() const { return location_; }
    bool isPostgreSql() const;

    // Records the decoders' JSON files of one run, each float in one
    // transaction. Surfacings whose passes were partly stored already are
    // decoded again from all their passes with `decoders`; a float decoded
    // as another type than it has is decoded again whole as that type, so
    // that its surfacings and float ID are all of one type. Returns false and
    // sets `error` when a write fails; what was written before stays.
    bool record(const QList<QByteArray> &floatJsons, const DecoderKit &decoders, RecordReport *report,
                QString *error);

    // Takes the floats out of the store, with their surfacings and passes,
    // in one transaction: a float recorded by mistake, or not a float at
    // all. `removed` gets each float's number of surfacings; a float the
    // store does not hold is not in it. Listings pasted again record them anew.
    bool removeFloats(const QStringList &argosIds, QList<QPair<QString, int>> *removed, QString *error);

    QList<FloatSummary> floats(QString *error = nullptr);
    // The Argos ID the store holds the float by (049887 for 49887, or the
    // other way round, when it came so first); "" for a float it does not hold.
    QString heldId(const QString &argosId);
    // The float type the store holds the float as; "" for a float it does
    // not hold, or when it cannot be read (`error` says why).
    QString floatType(const QString &argosId, QString *error = nullptr);
    // A float's surfacings in time order.
    QList<Surfacing> surfacings(const QString &argosId, QString *error = nullptr);
    // The first message times of a float's surfacings, in order: what a
    // float's usual cycle is told from, without decoding every surfacing.
    QList<QDateTime> surfacingTimes(const QString &argosId, QString *error = nullptr);
    // Counts every write: a reader that saw another number reads again.
    qint64 revision();
    // Opens the connection again, as a server's restart closed it and Qt
    // does not open it again by itself.
    bool reconnect(QString *error);
    // The pass texts of a surfacing, in time order.
    QStringList passTexts(qint64 surfacingId, QString *error = nullptr);

    // Called inside each write transaction, before it commits (for tests
    // that stop a write half way).
    void setWriteHook(std::function<void()> hook) { writeHook_ = std::move(hook); }

signals:
    // This store object wrote something.
    void changed();

private:
    Store(QSqlDatabase db, QString location);
    bool prepareSchema(Missing missing, QString *error);
    bool makeSchema(QString *error);
    bool upgradeTo2(QString *error);
    // A store read as its earlier schema is upgraded before it is written.
    bool upgradeForWrite(QString *error);
    QHash<QString, QList<QJsonObject>> decodeAgainAtOnce(const QList<QByteArray> &floatJsons, const DecoderKit &decoders);
    bool recordFloat(const QByteArray &json, const DecoderKit &decoders,
                     const QHash<QString, QList<QJsonObject>> &ready, RecordReport *report, QString *error);

    QSqlDatabase db_;
    QString connection_;
    QString location_;
    int schema_ = schemaVersion; // as read, or as upgraded to
    std::function<void()> writeHook_;
};

} // namespace history
