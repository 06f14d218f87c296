#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <utility>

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
    // The viewer reads the file as it was at `stamp`, taken before it starts
    // reading: changes are told against that. So a change while a big file
    // is read brings another reading, and other files written beside it do
    // not; a file that could not be read is tried again once it changes.
    void reading(const QString &stamp);

signals:
    void changed();

private:
    void watch();
    void settled();

    QString path_;
    QFileSystemWatcher *watcher_;
    QTimer *settle_;
    QString reading_;
};

// A viewer reads a file of at most this size (some thousands of a data
// file's lines, a graph of some hundred profiles) at once on the window's
// thread, and shows it with no loading step in between; a bigger one on
// another thread, so that the window takes clicks and keys while it is read.
inline constexpr qint64 readAtOnceLimit = 256 * 1024;
bool readAtOnce(const QString &path);
// What a viewer says while it reads `path` on another thread.
QString loadingMessage(const QString &path);

// Work of a viewer on a thread of the pool, so that the window's thread is
// free meanwhile. A newer start() supersedes the work still going, and
// destroying this (the viewer closed) drops it: its `done` is not called,
// and the work can end early by looking at the flag it is given. Neither
// waits for the work, which ends on its own.
class BackgroundWork
{
public:
    BackgroundWork() = default;
    BackgroundWork(const BackgroundWork &) = delete;
    BackgroundWork &operator=(const BackgroundWork &) = delete;
    ~BackgroundWork() { cancel(); }

    // Work started is still to be handed back.
    bool busy() const { return bool(dropped_); }

    // Runs `work(const std::atomic_bool &dropped)` and then `done` with what
    // it returns on the thread that calls this: both at once, here, when
    // `here`; else the work on a thread of the pool. What `work` and `done`
    // hold is let go on this thread too.
    template <typename Work, typename Done>
    void start(bool here, Work work, Done done);
    // Drops the work still going.
    void cancel();

private:
    std::shared_ptr<std::atomic_bool> dropped_;
};

template <typename Work, typename Done>
void BackgroundWork::start(bool here, Work work, Done done)
{
    cancel();
    if (here) {
        const std::atomic_bool kept{false};
        done(work(kept));
        return;
    }
    auto dropped = std::make_shared<std::atomic_bool>(false);
    dropped_ = dropped;
    // The result comes back through an object of this thread; it is gone
    // once the result was handed over (or dropped).
    auto *back = new QObject;
    QThreadPool::globalInstance()->start([this, dropped, back, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work(std::as_const(*dropped));
        QMetaObject::invokeMethod(
            back,
            [this, dropped, back, work = std::move(work), done = std::move(done), result = std::move(result)]() mutable {
                back->deleteLater();
                // Not dropped, so this is still there: dropping is the first
                // thing its destructor does.
                if (*dropped)
                    return;
                dropped_.reset();
                done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}
