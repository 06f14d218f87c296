#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

// Tells a viewer when the file it shows changes on disk, also when the file
// is replaced by a rename into place, as the decoders write theirs.
class FileWatch : public QObject
{
    Q_OBJECT
public:
    explicit FileWatch(const QString &path, QObject *parent = nullptr);

    // The file as it is now (size and times); "" when it is not there.
    QString current() const;
    // The viewer shows the file as it was at `stamp`, taken before it was
    // read: changes() are told against that.
    void shown(const QString &stamp);

signals:
    void changed();

private:
    void watch();
    void settled();

    QString path_;
    QFileSystemWatcher *watcher_;
    QTimer *settle_;
    QString shown_;
};
