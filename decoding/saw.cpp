#include "saw.h"

#include <QStandardPaths>

namespace SAW {

Child::Child(const QString &commandLine, const QString &workingDirectory, WhenEnded whenEnded,
             QObject *parent)
    : QObject(parent), whenEnded_(std::move(whenEnded))
{
    killTimer_.setSingleShot(true);
    killTimer_.setInterval(cancelGraceMs);
    connect(&killTimer_, &QTimer::timeout, &process_, &QProcess::kill);

    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        killTimer_.stop();
        if (cancelled_)
            end({ChildEnd::Kind::Cancelled, code, {}});
        else if (status == QProcess::CrashExit)
            end({ChildEnd::Kind::Killed, code, process_.errorString()});
        else
            end({ChildEnd::Kind::Exited, code, {}});
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const QString program = process_.program();
        const bool searched = !program.contains(u'/');
        if (searched && QStandardPaths::findExecutable(program).isEmpty())
            end({ChildEnd::Kind::FailedToStart, 0,
                 QStringLiteral("there is no program \"%1\" on the search path").arg(program)});
        else
            end({ChildEnd::Kind::FailedToStart, 0, process_.errorString()});
    });

    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty()) {
        end({ChildEnd::Kind::FailedToStart, 0, QStringLiteral("the command line is empty")});
        return;
    }
    process_.setProgram(words.takeFirst());
    process_.setArguments(words);
    process_.setWorkingDirectory(workingDirectory);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.start();
}

void Child::cancel()
{
    if (ended_ || cancelled_)
        return;
    cancelled_ = true;
    if (process_.state() == QProcess::NotRunning)
        return; // a start failure is on its way and ends the child
    process_.terminate();
    killTimer_.start();
}

void Child::end(const ChildEnd &how)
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
                  Child::WhenEnded whenEnded, QObject *parent)
{
    return new Child(commandLine, workingDirectory, std::move(whenEnded), parent);
}

} // namespace SAW
