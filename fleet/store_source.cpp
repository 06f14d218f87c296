#include "store_source.h"

#include "store.h"

#include <QFile>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QRegularExpression>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#else
#include <QFileInfo>
#endif

namespace fleet {

namespace {

struct OpenStore
{
    std::shared_ptr<history::Store> store;
    QByteArray file; // fileIdentity() when opened
};

// This thread's open stores, by location.
QThreadStorage<QHash<QString, OpenStore>> openStores;

// The file that a store location names, as the file system knows it: "" for
// a server, or a file that is not there. Another file put in its place (a
// backup restored, a copy that a file-sharing tool syncs in) is another
// store; the one open is no one's any more.
QByteArray fileIdentity(const QString &location)
{
    if (location.startsWith(QLatin1String("postgresql://")) || location.startsWith(QLatin1String("postgres://")))
        return {};
    const QString path = location.startsWith(QLatin1String("file://")) ? QUrl(location).toLocalFile() : location;
#ifdef Q_OS_UNIX
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
#else
    const QFileInfo info(path);
    return info.exists() ? QByteArray::number(info.birthTime().toMSecsSinceEpoch()) : QByteArray();
#endif
}

// How long a read waits for a store file that another program holds
// locked. Another's write commits well within it; a store held longer is
// said to be busy, as a server that is down is, instead of the window
// waiting silently on what it showed before, and the revision's look reads
// all again once the store is free.
constexpr int lockWaitMs = 2000;

history::Store *storeAt(const QString &location, QString *error)
{
    auto &stores = openStores.localData();
    const QByteArray file = fileIdentity(location);
    if (auto found = stores.constFind(location); found != stores.cend()) {
        if (found->file == file)
            return found->store.get();
        stores.erase(found);
    }
    // A store is made where there is none when first read; one that went
    // after (deleted, moved away) is said to be gone, not made again empty.
    static QMutex mutex;
    static QSet<QString> opened;
    bool seen;
    {
        QMutexLocker lock(&mutex);
        seen = opened.contains(location);
    }
    QString why;
    std::unique_ptr<history::Store> store = history::Store::open(
        location, &why, seen ? history::Store::Missing::Fail : history::Store::Missing::Create, lockWaitMs);
    if (store) {
        QMutexLocker lock(&mutex);
        opened.insert(location);
    }
    if (!store) {
        if (error)
            *error = why;
        return nullptr;
    }
    return stores.insert(location, {std::shared_ptr<history::Store>(std::move(store)), fileIdentity(location)})->store.get();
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

void StoreSource::setPolling(bool on)
{
    if (on == poll_->isActive())
        return;
    if (!on) {
        poll_->stop();
        return;
    }
    poll_->start();
    checkForChanges();
}

bool StoreSource::isPolling() const
{
    return poll_->isActive();
}

void StoreSource::ownWrite(qint64 revision)
{
    own_ = std::max(own_, revision);
}

void StoreSource::checkForChanges()
{
    if (checking_.fetchAndStoreOrdered(true))
        return;
    struct Look
    {
        qint64 revision;
        QString why;
        QByteArray file;
    };
    auto *watcher = new QFutureWatcher<Look>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const auto [revision, why, file] = watcher->result();
        watcher->deleteLater();
        checking_.storeRelease(false);
        // Another file in the store's place may hold any revision, this one's too.
        const bool replaced = revision >= 0 && !file_.isEmpty() && file != file_;
        if (revision < 0) {
            if (!unreachable_)
                emit unreachable(why);
            unreachable_ = true;
            return;
        }
        // Read again whole once it can be read again: what failed meanwhile.
        const bool back = std::exchange(unreachable_, false);
        // A revision below the window's own write was read before it ended.
        if (revision < own_ && !replaced)
            return;
        file_ = file;
        const bool moved = (revision_ >= 0 && revision != revision_ && revision != own_) || replaced;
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
        return Look{revision, why, fileIdentity(location)};
    }));
}

} // namespace fleet
