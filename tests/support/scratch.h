#pragma once

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A test's own scratch area: a working directory, and beside it a folder for
// stand-in programs that the test puts first on the search path. The search
// path is restored when the scratch area goes.
class Scratch
{
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    bool isValid() const { return root_.isValid(); }
    const QDir &work() const { return work_; }
    const QDir &bin() const { return bin_; }
    QString path(const QString &name) const { return work_.filePath(name); }

    // Names are relative to the working directory.
    bool write(const QString &name, const QByteArray &bytes = "x\n") const;
    // The file's bytes, or "<missing>", which no test writes.
    QByteArray read(const QString &name) const;
    bool exists(const QString &name) const { return QFileInfo::exists(path(name)); }

    // Puts a program of this name first on the search path; it records the
    // directory it ran in and its arguments, for waitForCall(), and then runs
    // `shellLines` (e.g. "exit 3").
    bool addRecordingStandIn(const QString &program, const QByteArray &shellLines = {});
    // Leaves only the stand-ins on the search path.
    void hideSystemPrograms();

    struct Call
    {
        QString directory;
        QStringList arguments;
    };
    std::optional<Call> waitForCall(const QString &program, int timeoutMs = 10000) const;

private:
    QTemporaryDir root_;
    QDir work_;
    QDir bin_;
    QByteArray path_;
};
