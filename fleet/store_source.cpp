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

history::Store *storeAt(const QString &location, QString *error)
{
    auto &stores = openStores.localData();
    if (auto found = stores.constFind(location); found != stores.cend())
        return found->get();
    QString why;
    std::unique_ptr<history::Store> store = history::Store::open(location, &why);
    if (!store) {
        if (error)
            *error = why;
        return nullptr;
    }
    return stores.insert(location, std::shared_ptr<history::Store>(std::move(store)))->get();
}

} // namespace

StoreSource::StoreSource(QString location, int pollMs, QObject *parent)
    : FleetSource(parent), location_(std::move(location)), poll_(new QTimer(this))
{
    shown_ = location_.isEmpty() ? qEnvironmentVariable("TOLVANE_DB") : location_;
    if (shown_.isEmpty())
        shown_ = history::Store::defaultLocation();
    // Passwords stay out of the status bar.
    shown_.replace(QRegularExpression(QStringLiteral("(://[^:/@]*):[^@]*@")), QStringLiteral("\\1@"));
    poll_->setInterval(pollMs);
    connect(poll_, &QTimer::timeout, this, &StoreSource::checkForChanges);
    poll_->start();
    checkForChanges(); // the revision that the window's first reading sees
}

StoreSource::~StoreSource() = default;

QList<history::FloatSummary> StoreSource::floats(QString *error) const
{
    history::Store *store = storeAt(location_, error);
    return store ? store->floats(error) : QList<history::FloatSummary>();
}

QList<history::Surfacing> StoreSource::surfacings(const QString &argosId, QString *error) const
{
    history::Store *store = storeAt(location_, error);
    return store ? store->surfacings(argosId, error) : QList<history::Surfacing>();
}

QList<QDateTime> StoreSource::surfacingTimes(const QString &argosId, QString *error) const
{
    history::Store *store = storeAt(location_, error);
    return store ? store->surfacingTimes(argosId, error) : QList<QDateTime>();
}

void StoreSource::checkForChanges()
{
    if (checking_.fetchAndStoreOrdered(true))
        return;
    auto *watcher = new QFutureWatcher<qint64>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const qint64 revision = watcher->result();
        watcher->deleteLater();
        checking_.storeRelease(false);
        if (revision < 0)
            return;
        const bool moved = revision_ >= 0 && revision != revision_;
        revision_ = revision;
        if (moved)
            emit changed();
    });
    watcher->setFuture(QtConcurrent::run([location = location_] {
        history::Store *store = storeAt(location, nullptr);
        return store ? store->revision() : qint64(-1);
    }));
}

} // namespace fleet
