#include "saved_session.h"
#include "export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

QString savedSessionPath(int window)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(window == 1 ? QStringLiteral("last-session.json") : QStringLiteral("last-session-%1.json").arg(window));
}

SessionClaim::SessionClaim()
{
    for (int window = 1;; ++window) {
        path_ = savedSessionPath(window);
        QDir().mkpath(QFileInfo(path_).absolutePath());
        auto lock = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
        lock->setStaleLockTime(0); // held as long as its window is open, however long that is
        if (lock->tryLock(0)) {
            lock_ = std::move(lock);
            return;
        }
        // A folder where no lock can be made: the first file, whose save
        // will then say what is wrong.
        if (lock->error() != QLockFile::LockFailedError) {
            path_ = savedSessionPath();
            return;
        }
    }
}

SessionClaim::~SessionClaim() = default;

QString saveSession(const SavedSession &session, const QString &path)
{
    QJsonObject object{
        {QStringLiteral("input"), session.input},
        {QStringLiteral("floatType"), QString::fromLatin1(decoderRow(session.floatType).caption)},
        {QStringLiteral("positions"), session.positions},
        {QStringLiteral("messageCounts"), session.messageCounts},
        {QStringLiteral("floatStatus"), session.floatStatus},
        {QStringLiteral("argosId"), session.argosId},
        {QStringLiteral("previousRun"), session.previousRun},
    };
    if (session.written.from.isValid() && session.written.to.isValid()) {
        object.insert(QStringLiteral("writtenFrom"), double(session.written.from.toMSecsSinceEpoch()));
        object.insert(QStringLiteral("writtenTo"), double(session.written.to.toMSecsSinceEpoch()));
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Could not create the folder of %1").arg(QDir::toNativeSeparators(path));
    // A buffered write cut short by a full disk could still be committed.
    if (const QString why = history::saveWhole(path, QJsonDocument(object).toJson(QJsonDocument::Compact)); !why.isEmpty())
        return QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), why);
    return {};
}

std::optional<SavedSession> loadSession(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    SavedSession session;
    session.input = object.value(QStringLiteral("input")).toString();
    const QString caption = object.value(QStringLiteral("floatType")).toString();
    for (const DecoderRow &row : decoderTable)
        if (caption == QLatin1String(row.caption))
            session.floatType = row.type;
    session.positions = object.value(QStringLiteral("positions")).toString();
    session.messageCounts = object.value(QStringLiteral("messageCounts")).toString();
    session.floatStatus = object.value(QStringLiteral("floatStatus")).toString();
    session.argosId = object.value(QStringLiteral("argosId")).toString();
    session.previousRun = object.value(QStringLiteral("previousRun")).toBool();
    // Sessions saved before these were kept have none.
    const QJsonValue from = object.value(QStringLiteral("writtenFrom"));
    const QJsonValue to = object.value(QStringLiteral("writtenTo"));
    if (from.isDouble() && to.isDouble())
        session.written = {QDateTime::fromMSecsSinceEpoch(qint64(from.toDouble())),
                           QDateTime::fromMSecsSinceEpoch(qint64(to.toDouble()))};
    return session;
}

SessionSaver::SessionSaver(QString path, QObject *parent) : QObject(parent), path_(std::move(path))
{
    onThread_.moveToThread(&thread_);
    thread_.start();
}

SessionSaver::~SessionSaver()
{
    wait();
    thread_.quit();
    thread_.wait();
}

void SessionSaver::save(SavedSession session)
{
    const QMutexLocker locker(&mutex_);
    const bool queued = waiting_.has_value();
    waiting_ = std::move(session);
    if (!queued)
        QMetaObject::invokeMethod(&onThread_, [this] { writeWaiting(); }, Qt::QueuedConnection);
}

void SessionSaver::wait()
{
    // Queued calls run in order: once this one has, the saves before it have.
    QMetaObject::invokeMethod(&onThread_, [] {}, Qt::BlockingQueuedConnection);
}

void SessionSaver::writeWaiting()
{
    std::optional<SavedSession> session;
    {
        const QMutexLocker locker(&mutex_);
        session = std::exchange(waiting_, std::nullopt);
    }
    if (!session)
        return;
    const QString trouble = saveSession(*session, path_);
    session.reset();
#ifdef __GLIBC__
    // The text's copies were made on this thread, whose own heap would keep
    // their memory for good.
    malloc_trim(0);
#endif
    if (!trouble.isEmpty())
        emit failed(trouble);
}
