#include "file_watch.h"
#include "text_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

FileWatch::FileWatch(const QString &path, QObject *parent)
    : QObject(parent), path_(path), watcher_(new QFileSystemWatcher(this)), settle_(new QTimer(this))
{
    // A rename into place ends the watch on the old file: the folder tells
    // when the name is back. Changes come in bursts, so they are told once
    // they have settled.
    settle_->setSingleShot(true);
    settle_->setInterval(150);
    connect(settle_, &QTimer::timeout, this, &FileWatch::settled);
    connect(watcher_, &QFileSystemWatcher::fileChanged, settle_, qOverload<>(&QTimer::start));
    connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
    watch();
}

QString FileWatch::current() const
{
    const QFileInfo info(path_);
    if (!info.exists())
        return {};
    return QString::number(info.size()) + u' '
        + info.fileTime(QFileDevice::FileModificationTime).toString(Qt::ISODateWithMs) + u' '
        + QString::number(info.metadataChangeTime().toMSecsSinceEpoch());
}

void FileWatch::reading(const QString &stamp)
{
    reading_ = stamp;
    watch();
}

void FileWatch::watch()
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!watcher_->directories().contains(folder))
        watcher_->addPath(folder);
    if (QFileInfo::exists(path_) && !watcher_->files().contains(path_))
        watcher_->addPath(path_);
}

void FileWatch::settled()
{
    watch();
    if (current() != reading_)
        emit changed();
}

bool readAtOnce(const QString &path)
{
    return QFileInfo(path).size() <= readAtOnceLimit;
}

QString loadingMessage(const QString &path)
{
    const QFileInfo info(path);
    return QStringLiteral("Loading %1 (%2)...").arg(info.fileName(), fileSizeText(info.size()));
}

void BackgroundWork::cancel()
{
    if (dropped_)
        *std::exchange(dropped_, nullptr) = true;
}
