#include "scratch.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

Scratch::Scratch() : path_(qgetenv("PATH"))
{
    QDir root(root_.path());
    root.mkdir(QStringLiteral("work"));
    root.mkdir(QStringLiteral("bin"));
    work_ = QDir(root.filePath(QStringLiteral("work")));
    bin_ = QDir(root.filePath(QStringLiteral("bin")));
}

Scratch::~Scratch()
{
    qputenv("PATH", path_);
}

bool Scratch::write(const QString &name, const QByteArray &bytes) const
{
    QFile file(path(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Scratch::read(const QString &name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool Scratch::addRecordingStandIn(const QString &program, const QByteArray &shellLines)
{
    QFile script(bin_.filePath(program));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // The record appears whole or not at all, so a waiting test never reads half of it.
    script.write("#!/bin/sh\n"
                 "{ printf '%s\\n' \"$PWD\"; printf '%s\\0' \"$@\"; } > \"$0.part\" && mv \"$0.part\" \"$0.called\"\n");
    script.write(shellLines + '\n');
    script.close();
    qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + path_);
    return script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
}

void Scratch::hideSystemPrograms()
{
    qputenv("PATH", QFile::encodeName(bin_.path()));
}

std::optional<Scratch::Call> Scratch::waitForCall(const QString &program, int timeoutMs) const
{
    QFile record(bin_.filePath(program + QStringLiteral(".called")));
    const QDeadlineTimer deadline(timeoutMs);
    while (!record.exists() && !deadline.hasExpired())
        QThread::msleep(20);
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = record.readAll();
    const qsizetype newline = bytes.indexOf('\n');
    Call call{QFile::decodeName(bytes.left(newline)), {}};
    QList<QByteArray> arguments = bytes.mid(newline + 1).split('\0');
    arguments.removeLast(); // what follows the last NUL
    for (const QByteArray &argument : arguments)
        call.arguments << QFile::decodeName(argument);
    return call;
}
