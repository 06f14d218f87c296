#include "file_watch.h"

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

void FileWatch::shown(const QString &stamp)
{
    shown_ = stamp;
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
    if (current() != shown_)
        emit changed();
}
