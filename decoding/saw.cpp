#include "saw.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <cstdio>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace SAW {

namespace {

// Whether any process of the group is still running. A member that has
// ended but waits for a parent to reap it (a zombie) counts as ended: it
// does nothing any more.
bool groupAlive(qint64 group)
{
    if (::kill(pid_t(-group), 0) != 0)
        return errno != ESRCH;
#ifdef Q_OS_LINUX
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (command) state ppid pgrp ...": the command may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            return true;
    }
    return false;
#else
    return true;
#endif
}

} // namespace

Child::Child(const QString &commandLine, const QString &workingDirectory, WhenEnded whenEnded,
             QObject *parent, const QString &heldLock)
    : QObject(parent), whenEnded_(std::move(whenEnded))
{
    killTimer_.setSingleShot(true);
    killTimer_.setInterval(cancelGraceMs);
    connect(&killTimer_, &QTimer::timeout, this, [this] { signalGroup(SIGKILL); });
    groupTimer_.setInterval(50);
    connect(&groupTimer_, &QTimer::timeout, this, &Child::checkGroup);

    connect(&process_, &QProcess::started, this, [this] {
        group_ = process_.processId();
        // A stop asked for before the start was known is carried out now.
        if (cancelled_) {
            signalGroup(SIGTERM);
            killTimer_.start();
        }
    });
    connect(&process_, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray bytes = process_.readAllStandardError();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        errorTail_ += bytes;
        if (errorTail_.size() > standardErrorKept)
            errorTail_.remove(0, errorTail_.size() - standardErrorKept);
    });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit)
            leaderEnded({ChildEnd::Kind::Killed, code, process_.errorString(), {}});
        else
            leaderEnded({ChildEnd::Kind::Exited, code, {}, {}});
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const QString program = process_.program();
        const bool searched = !program.contains(u'/');
        if (searched && QStandardPaths::findExecutable(program).isEmpty())
            end({ChildEnd::Kind::FailedToStart, 0,
                 QStringLiteral("there is no program \"%1\" on the search path").arg(program), {}});
        else
            end({ChildEnd::Kind::FailedToStart, 0, process_.errorString(), {}});
    });

    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty()) {
        end({ChildEnd::Kind::FailedToStart, 0, QStringLiteral("the command line is empty"), {}});
        return;
    }
    process_.setProgram(words.takeFirst());
    process_.setArguments(words);
    process_.setWorkingDirectory(workingDirectory);
    process_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process_.setStandardInputFile(QProcess::nullDevice());
    // The parent-death signal comes when the thread that forked ends, not
    // the process: only the main thread's children are tied to it.
    const QCoreApplication *app = QCoreApplication::instance();
    const bool tied = app && QThread::currentThread() == app->thread();
    const pid_t parentPid = ::getpid();
    const QByteArray lockPath = heldLock.isEmpty() ? QByteArray() : QFile::encodeName(heldLock);
    process_.setChildProcessModifier([tied, parentPid, lockPath] {
        // A group of its own, so that stopping the child stops what it started.
        ::setpgid(0, 0);
        if (tied)
            tieToParent(parentPid);
        // Left open across exec on purpose, so that every process the child
        // forks holds it too.
        if (!lockPath.isEmpty()) {
            const int fd = ::open(lockPath.constData(), O_RDONLY);
            if (fd >= 0)
                ::flock(fd, LOCK_SH);
        }
    });
    process_.start();
}

void tieToParent(qint64 parentPid)
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != pid_t(parentPid)) // it died before the line above
        ::_exit(127);
#else
    Q_UNUSED(parentPid);
#endif
}

Child::~Child()
{
    // Nothing of the group outlives its owner.
    if (!ended_ && group_ > 0)
        signalGroup(SIGKILL);
    // The process goes last, and a running one reports its end as it goes:
    // by then the timers that the report would touch are gone.
    disconnect(&process_, nullptr, this, nullptr);
}

void Child::cancel()
{
    if (ended_ || cancelled_)
        return;
    cancelled_ = true;
    if (group_ <= 0)
        return; // the start's news, good or bad, ends the child
    signalGroup(SIGTERM);
    killTimer_.start();
}

void Child::signalGroup(int signal)
{
    if (group_ > 0)
        ::kill(pid_t(-group_), signal);
}

void Child::leaderEnded(const ChildEnd &how)
{
    leaderEnd_ = how;
    checkGroup();
    if (!ended_)
        groupTimer_.start();
}

void Child::checkGroup()
{
    if (groupAlive(group_))
        return;
    groupTimer_.stop();
    killTimer_.stop();
    // Whatever is still in the pipe was written before the group ended.
    errorTail_ += process_.readAllStandardError();
    ChildEnd how = cancelled_ ? ChildEnd{ChildEnd::Kind::Cancelled, leaderEnd_.code, {}, {}} : leaderEnd_;
    how.standardErrorTail = errorTail_.right(standardErrorKept);
    end(how);
}

void Child::end(ChildEnd how)
{
    if (ended_)
        return;
    ended_ = true;
    // Always report from the event loop, never from inside the constructor,
    // so that the caller holds its Child before it hears of the end.
    QMetaObject::invokeMethod(
        this, [this, how] { whenEnded_(how); }, Qt::QueuedConnection);
}

Child *RunAndWait(const QString &commandLine, const QString &workingDirectory,
                  Child::WhenEnded whenEnded, QObject *parent, const QString &heldLock)
{
    return new Child(commandLine, workingDirectory, std::move(whenEnded), parent, heldLock);
}

} // namespace SAW
