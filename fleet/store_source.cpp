#include "store_source.h"

#include "store.h"

#include <QFutureWatcher>
#include <QHash>
#include <QRegularExpression>
#include <QThreadStorage>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace fleet {

namespace {

// This thread's open stores, by location.
QThreadStorage<QHash<QString, std::shared_ptr<history::Store>>> openStores;

// How long a read waits for a store file that another program holds
// locked. Another's write commits well within it; a store held longer is
// said to be busy, as a server that is down is, instead of the window
// waiting silently on what it showed before, and the revision's look reads
// all again once the store is free.
constexpr int lockWaitMs = 2000;

history::Store *storeAt(const QString &location, QString *error)
{
    auto &stores = openStores.localData();
    if (auto found = stores.constFind(location); found != stores.cend())
        return found->get();
    QString why;
    std::unique_ptr<history::Store> store =
        history::Store::open(location, &why, history::Store::Missing::Create, lockWaitMs);
    if (!store) {
        if (error)
            *error = why;
        return nullptr;
    }
    return stores.insert(location, std::shared_ptr<history::Store>(std::move(store)))->get();
}

// A read of the store at `location` on this thread, or `none` when the
// store cannot be opened. One that fails is made once more on the store
// opened anew: a server that restarted has dropped the connection, and Qt
// does not open it again by itself. A read that fails both times sets
// `failed`, where given.
template <typename T, typename Read>
T readStore(const QString &location, QString *error, T none, Read read, QAtomicInteger<bool> *failed = nullptr)
{
    for (int attempt = 0;; ++attempt) {
        QString why;
        history::Store *store = storeAt(location, &why);
        auto result = store ? read(store, &why) : none;
        if (!store || why.isEmpty() || attempt > 0) {
            if (error)
                *error = why;
            if (failed && !why.isEmpty())
                failed->storeRelease(true);
            return result;
        }
        openStores.localData().remove(location);
    }
}

} // namespace

StoreSource::StoreSource(QString location, int pollMs, QObject *parent)
    : FleetSource(parent), location_(history::Store::resolvedLocation(location)), poll_(new QTimer(this))
{
    // Resolved once: each thread keeps its open stores by location.
    shown_ = location_;
    // Passwords stay out of the status bar.
    shown_.replace(QRegularExpression(QStringLiteral("(://[^:/@]*):[^@]*@")), QStringLiteral("\\1@"));
    readers_.setMaxThreadCount(2);
    readers_.setExpiryTimeout(20000);
    poll_->setInterval(pollMs);
    connect(poll_, &QTimer::timeout, this, &StoreSource::checkForChanges);
    poll_->start();
    checkForChanges(); // the revision that the window's first reading sees
}

StoreSource::~StoreSource()
{
    readers_.waitForDone();
}

QList<history::FloatSummary> StoreSource::floats(QString *error) const
{
    return readStore(
        location_, error, QList<history::FloatSummary>(),
        [](history::Store *store, QString *why) { return store->floats(why); }, &readFailed_);
}

QList<history::Surfacing> StoreSource::surfacings(const QString &argosId, QString *error) const
{
    return readStore(
        location_, error, QList<history::Surfacing>(),
        [&argosId](history::Store *store, QString *why) { return store->surfacings(argosId, why); }, &readFailed_);
}

QList<QDateTime> StoreSource::surfacingTimes(const QString &argosId, QString *error) const
{
    return readStore(
        location_, error, QList<QDateTime>(),
        [&argosId](history::Store *store, QString *why) { return store->surfacingTimes(argosId, why); }, &readFailed_);
}

QStringList StoreSource::passTexts(qint64 surfacingId, QString *error) const
{
    return readStore(
        location_, error, QStringList(),
        [surfacingId](history::Store *store, QString *why) { return store->passTexts(surfacingId, why); }, &readFailed_);
}

void StoreSource::ownWrite(qint64 revision)
{
    own_ = std::max(own_, revision);
}

void StoreSource::checkForChanges()
{
    if (checking_.fetchAndStoreOrdered(true))
        return;
    auto *watcher = new QFutureWatcher<QPair<qint64, QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const auto [revision, why] = watcher->result();
        watcher->deleteLater();
        checking_.storeRelease(false);
        if (revision < 0) {
            if (!unreachable_)
                emit unreachable(why);
            unreachable_ = true;
            return;
        }
        // Read again whole once it can be read again: what failed meanwhile.
        const bool back = std::exchange(unreachable_, false);
        // A revision below the window's own write was read before it ended.
        if (revision < own_)
            return;
        const bool moved = revision_ >= 0 && revision != revision_ && revision != own_;
        // A read that failed while the looks went well, as when a lock on
        // the store ended between two looks, is made again too; once at a
        // revision, not for ever where a read fails however often it is made.
        const bool failed = readFailed_.fetchAndStoreOrdered(false) && revision != readAgainAt_;
        if (failed)
            readAgainAt_ = revision;
        else if (moved || back)
            readAgainAt_ = -1;
        revision_ = revision;
        own_ = -1;
        if (moved || back || failed)
            emit changed();
    });
    watcher->setFuture(QtConcurrent::run(&readers_, [location = location_] {
        QString why;
        const qint64 revision = readStore(location, &why, qint64(-1), [](history::Store *store, QString *error) {
            const qint64 r = store->revision();
            if (r < 0 && error->isEmpty())
                *error = QStringLiteral("it holds no revision");
            return r;
        });
        return qMakePair(revision, why);
    }));
}

} // namespace fleet
