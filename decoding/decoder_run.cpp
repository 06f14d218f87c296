#include "decoder_run.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QStringEncoder>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tells one version of a file from another: a decoder may rewrite the file
// in place or rename a new one over it, within the same second.
QByteArray fileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':'
        + QByteArray::number(qlonglong(st.st_size)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec))
        + '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

QDateTime modified(const struct stat &st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

QString quoted(const char *fileName)
{
    return u'"' + QString::fromLatin1(fileName) + u'"';
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The last lines of what the decoder wrote to its standard error, set off
// for a message; "" when it wrote nothing.
QString lastWords(const QByteArray &tail)
{
    QByteArray text = tail;
    if (text.size() >= SAW::Child::standardErrorKept) // cut somewhere inside a line
        text.remove(0, text.indexOf('\n') + 1);
    QStringList lines = QString::fromLocal8Bit(text).split(u'\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return {};
    constexpr qsizetype shown = 12;
    if (lines.size() > shown)
        lines = lines.mid(lines.size() - shown);
    return QStringLiteral("\n\nThe decoder reported:\n") + lines.join(u'\n');
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1 << 20), 'f', 1);
}

// The working directory was deleted or moved, or another file took its place.
bool isGone(const QDir &dir)
{
    struct stat st {};
    if (::stat(QFile::encodeName(dir.absolutePath()).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return !S_ISDIR(st.st_mode);
}

// Tolvane does not make the folder again: a new folder would hold none of
// the decoders that the launcher links there.
QString goneMessage(const QDir &dir, const QString &when)
{
    return QStringLiteral("The working directory %1 is gone: it was deleted or moved, or another file took its place, "
                          "%2. Quit Tolvane and start it again with its launcher, which makes the folder again and "
                          "links the decoders there.")
        .arg(QDir::toNativeSeparators(dir.absolutePath()), when);
}

// The run locks that the runs of this process hold, by path. A lock file
// that names this process and is none of these was left by one of its runs
// that could not remove it: its folder was moved away while it ran, and
// has been put back since. No other Tolvane holds it.
QMutex heldLocksMutex;
QSet<QString> heldLocks;

bool heldHere(const QString &lockPath)
{
    const QMutexLocker locker(&heldLocksMutex);
    return heldLocks.contains(lockPath);
}

void setHeldHere(const QString &lockPath, bool held)
{
    const QMutexLocker locker(&heldLocksMutex);
    if (held)
        heldLocks.insert(lockPath);
    else
        heldLocks.remove(lockPath);
}

} // namespace

// A summary being read on a thread of its own.
struct DecoderRun::SummaryRead
{
    int fd = -1;
    std::atomic<bool> stop{false};
    Summary summary;
    QString error; // "" when the whole file was read
};

QByteArray systemEncoded(const QString &text)
{
#ifdef Q_OS_UNIX
    // Qt takes the system's encoding to be UTF-8 here, and its direct route
    // to UTF-8 is about ten times faster than the general converter.
    return text.toUtf8();
#else
    return QStringEncoder(QStringConverter::System).encode(text);
#endif
}

const DecoderRow &decoderRow(FloatType type)
{
    for (const DecoderRow &row : decoderTable)
        if (row.type == type)
            return row;
    Q_UNREACHABLE();
}

QString RunResult::decoderTrouble() const
{
    if (!decoderEnd)
        return {};
    switch (decoderEnd->kind) {
    case SAW::ChildEnd::Kind::Exited:
        return decoderEnd->code == 0 ? QString() : QStringLiteral("decoder exited with status %1").arg(decoderEnd->code);
    case SAW::ChildEnd::Kind::Killed:
        return QStringLiteral("decoder was killed by signal %1").arg(decoderEnd->code);
    case SAW::ChildEnd::Kind::FailedToStart:
    case SAW::ChildEnd::Kind::Cancelled:
        break;
    }
    return {};
}

DecoderRun::DecoderRun(QString workingDirectory, QObject *parent)
    : QObject(parent), dir_(std::move(workingDirectory))
{
    lockRetry_.setInterval(100);
    connect(&lockRetry_, &QTimer::timeout, this, &DecoderRun::tryToBegin);
}

DecoderRun::~DecoderRun()
{
    if (readThread_) {
        read_->stop = true;
        readThread_->wait();
    }
    releaseLock();
}

QString DecoderRun::path(const char *fileName) const
{
    return dir_.filePath(QString::fromLatin1(fileName));
}

void DecoderRun::start(FloatType type, const QString &input)
{
    if (running_)
        return;
    running_ = true;
    type_ = type;
    input_ = input;
    pending_ = {RunResult::Outcome::Failed, {}, QString::fromLatin1(decoderRow(type).commandLine), {}, {}, {}};

    lock_ = std::make_unique<QLockFile>(path(runLockFileName));
    // A run may outlast any fixed age; a lock is stale only once its owner is gone.
    lock_->setStaleLockTime(0);
    waitingForLeftBehind_ = false;
    if (takeLock()) {
        if (!decodersLeftBehind()) {
            begin();
            return;
        }
        waitingForLeftBehind_ = true;
        emit waiting(true);
        lockRetry_.start();
        return;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        RunResult result = pending_;
        const QString where = QDir::toNativeSeparators(dir_.absolutePath());
        // A folder deleted or moved while Tolvane is open.
        if (isGone(dir_)) {
            result.error = goneMessage(dir_, QStringLiteral("while Tolvane was open, and Tolvane and its decoders "
                                                            "exchange their files there"));
            finish(result);
            return;
        }
        // The lock is the run's first write: what keeps it out is what would
        // keep the decoder's files out, such as a read-only file system.
        const bool writable = ::access(QFile::encodeName(dir_.absolutePath()).constData(), W_OK) == 0;
        const QString why = !writable ? QStringLiteral("Tolvane cannot write there: %1").arg(systemReason(errno))
            : lock_->error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                            : QStringLiteral("unknown error");
        result.error = QStringLiteral("Could not lock %1 for this run (%2).").arg(where, why);
        finish(result);
        return;
    }
    emit waiting(false);
    lockRetry_.start();
}

bool DecoderRun::takeLock()
{
    const QString lockPath = path(runLockFileName);
    if (!lock_->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        if (lock_->error() != QLockFile::LockFailedError || !lock_->getLockInfo(&pid, &host, nullptr)
            || pid != QCoreApplication::applicationPid() || host != QSysInfo::machineHostName() || heldHere(lockPath))
            return false;
        lock_->removeStaleLockFile();
        if (!lock_->tryLock(0))
            return false;
    }
    setHeldHere(lockPath, true);
    return true;
}

void DecoderRun::tryToBegin()
{
    if (!lock_->isLocked() && !takeLock())
        return;
    if (decodersLeftBehind()) {
        if (!waitingForLeftBehind_) {
            waitingForLeftBehind_ = true;
            emit waiting(true);
        }
        return;
    }
    lockRetry_.stop();
    begin();
}

bool DecoderRun::decodersLeftBehind() const
{
    // With the run lock held, no new decoder can start here meanwhile.
    const int fd = ::open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false; // the decoder's own lock will fail as well: no guard, and no run held up for it
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void DecoderRun::begin()
{
    RunResult result = pending_;

    const QString stagingPath = path(stagingFileName);
    const QFileInfo staged(stagingPath);
    if (staged.isSymLink()) {
        // A save file would write to wherever the link points.
        result.error = QStringLiteral("Could not write %1: it is a symbolic link (to %2), and Tolvane writes "
                                      "through no link. Remove it and press GO! again.")
                           .arg(quoted(stagingFileName), staged.symLinkTarget());
        finish(result);
        return;
    }

    // Encoded once and written in one go. The decoder reads the file only
    // after it is whole, and no other run touches it meanwhile (the lock),
    // so it needs no save file, whose sync to disk costs several times the
    // write. An old file goes first, even a read-only one, and the new one
    // is made afresh: a link that appeared meanwhile is replaced, never
    // followed.
    const QByteArray bytes = systemEncoded(input_);
    input_.clear();
    const QByteArray encodedPath = QFile::encodeName(stagingPath);
    if (::unlink(encodedPath.constData()) != 0 && errno != ENOENT) {
        result.error = QStringLiteral("Could not replace %1: %2").arg(quoted(stagingFileName), systemReason(errno));
        finish(result);
        return;
    }
    const int fd = ::open(encodedPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        result.error = QStringLiteral("Could not create %1: %2").arg(quoted(stagingFileName), systemReason(errno));
        finish(result);
        return;
    }
    QFile staging;
    staging.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    // The file's own message for a failed write is "Unknown error"; the
    // system's reason (a full disk, a size limit) is what helps.
    errno = 0;
    const bool written = staging.write(bytes) == bytes.size();
    const int reason = errno;
    if (struct stat st {}; written && ::fstat(fd, &st) == 0)
        pending_.written.from = modified(st);
    staging.close();
    if (!written) {
        // What was written of it would only hold the disk that it filled.
        ::unlink(encodedPath.constData());
        result.error = QStringLiteral("Could not write %1: %2")
                           .arg(quoted(stagingFileName), reason ? systemReason(reason) : staging.errorString());
        finish(result);
        return;
    }

    // A program started outside its launcher runs where it was started,
    // where no decoder is linked (the input is staged all the same, as for
    // any run that fails); perl's own word for that ("Can't open perl
    // script") tells an operator neither why nor what to do.
    const QString script = QProcess::splitCommand(pending_.commandLine).value(1);
    if (const QFileInfo decoder(dir_.filePath(script)); !decoder.exists()) {
        const QString where = QDir::toNativeSeparators(dir_.absolutePath());
        const QString what = decoder.isSymLink()
            ? QStringLiteral("The decoder %1 in %2 is a link to %3, which is not there.")
                  .arg(script, where, decoder.symLinkTarget())
            : QStringLiteral("The decoder %1 is not in %2, the folder Tolvane runs its decoders in.")
                  .arg(script, where);
        result = pending_;
        result.error = what
            + QStringLiteral(" Start Tolvane with its launcher (tolvane, or build/tolvane-run in a checkout), "
                             "which links the bundled decoders there.");
        finish(result);
        return;
    }

    summaryStampBefore_ = fileStamp(path(summaryFileName));
    emit started(type_, pending_.commandLine);
    child_ = SAW::RunAndWait(
        pending_.commandLine, dir_.path(), [this](const SAW::ChildEnd &end) { decoderEnded(end); }, this,
        dir_.path());
}

void DecoderRun::cancel()
{
    if (!running_)
        return;
    if (lockRetry_.isActive()) {
        lockRetry_.stop();
        RunResult result = pending_;
        result.outcome = RunResult::Outcome::Cancelled;
        finish(result);
    } else if (read_) {
        read_->stop = true; // the reading thread ends at its next line
    } else if (child_) {
        child_->cancel();
    }
}

void DecoderRun::decoderEnded(const SAW::ChildEnd &end)
{
    if (child_)
        child_->deleteLater();
    RunResult result = pending_;
    result.decoderEnd = end;

    if (end.kind == SAW::ChildEnd::Kind::Cancelled) {
        result.outcome = RunResult::Outcome::Cancelled;
        result.decoderEnd.reset();
        finish(result);
        return;
    }
    if (end.kind == SAW::ChildEnd::Kind::FailedToStart) {
        result.error = QStringLiteral("Could not start the decoder \"%1\": %2").arg(result.commandLine, end.error);
        result.decoderEnd.reset();
        finish(result);
        return;
    }

    // Without a summary, how the decoder ended and what it said are the
    // operator's best clues (perl ends with status 2 when the decoder
    // script is missing).
    const QString trouble = result.decoderTrouble();
    const QString why = trouble.isEmpty() ? QString() : QStringLiteral(" (the %1)").arg(trouble);
    const QString said = lastWords(end.standardErrorTail);
    auto fail = [&](const QString &error) {
        result.error = error + said;
        finish(result);
    };

    const QString summaryPath = path(summaryFileName);
    const QByteArray stampAfter = fileStamp(summaryPath);
    if (!stampAfter.isEmpty() && stampAfter == summaryStampBefore_)
        return fail(QStringLiteral("The decoder wrote no new %1%2.").arg(QString::fromLatin1(summaryFileName), why));

    // Opened without waiting, so that a pipe in its place cannot hold the run.
    const int fd = ::open(QFile::encodeName(summaryPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        // Its summary, if it wrote one, went with the folder.
        if (isGone(dir_))
            return fail(goneMessage(dir_, QStringLiteral("while the decoder ran there%1, so Tolvane cannot read what "
                                                         "it wrote").arg(why)));
        return fail(QStringLiteral("Could not open %1: %2%3.").arg(quoted(summaryFileName), systemReason(reason), why));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("Could not open %1: it is not a regular file%2.").arg(quoted(summaryFileName), why));
    }
    result.written.to = modified(st);
    if (st.st_size > summarySizeLimit) {
        ::close(fd);
        return fail(QStringLiteral("%1 is %2 MB (%3 bytes), more than the %4 MB that Tolvane reads; "
                                   "the panels are left as they were.")
                        .arg(quoted(summaryFileName), megabytes(st.st_size))
                        .arg(qlonglong(st.st_size))
                        .arg(summarySizeLimit >> 20));
    }

    // The decoder is done with its input; a read-only copy goes too.
    QFile staging(path(stagingFileName));
    if (staging.exists()) {
        staging.setPermissions(staging.permissions() | QFileDevice::WriteOwner);
        if (!staging.remove()) {
            ::close(fd);
            return fail(QStringLiteral("Could not delete %1: %2").arg(quoted(stagingFileName), staging.errorString()));
        }
    }

    // Read on a thread of its own, so that the window keeps repainting and
    // can stop the run.
    pending_ = result;
    read_ = std::make_shared<SummaryRead>();
    read_->fd = fd;
    readThread_ = QThread::create([read = read_] {
        QFile file;
        if (!file.open(read->fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            read->error = file.errorString();
            return;
        }
        QTextStream in(&file);
        in.setEncoding(QStringConverter::System);
        read->summary = readSummary(in, &read->stop);
        if (in.status() != QTextStream::Ok || file.error() != QFileDevice::NoError)
            read->error = file.errorString();
    });
    connect(readThread_, &QThread::finished, this, &DecoderRun::summaryRead);
    readThread_->start();
}

void DecoderRun::summaryRead()
{
    readThread_->wait();
    delete readThread_;
    readThread_ = nullptr;
    const std::shared_ptr<SummaryRead> read = std::move(read_);
    RunResult result = pending_;
    if (read->stop) {
        result.outcome = RunResult::Outcome::Cancelled;
    } else if (!read->error.isEmpty()) {
        result.error = QStringLiteral("Could not read %1: %2").arg(quoted(summaryFileName), read->error);
    } else {
        result.outcome = RunResult::Outcome::Completed;
        result.summary = std::move(read->summary);
    }
    finish(result);
}

void DecoderRun::releaseLock()
{
    if (!lock_)
        return;
    if (lock_->isLocked())
        setHeldHere(path(runLockFileName), false);
    lock_->unlock();
    lock_.reset();
}

void DecoderRun::finish(RunResult result)
{
    releaseLock();
    running_ = false;
    emit finished(result);
}
