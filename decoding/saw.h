#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <functional>

// Starting a command line as a child process and learning when it has ended.
namespace SAW {

// How a child process ended.
struct ChildEnd
{
    enum class Kind {
        Exited,        // ran to its end; `code` is its exit status
        Killed,        // ended by a signal (or crashed); `code` is the signal where known
        FailedToStart, // never ran; `error` says why
        Cancelled,     // stopped on request
    };
    Kind kind = Kind::Exited;
    int code = 0;
    QString error;

    bool ranToSuccess() const { return kind == Kind::Exited && code == 0; }
};

// One running child. The wait happens in the event loop, so the caller's
// thread keeps serving its window while the child runs.
class Child : public QObject
{
    Q_OBJECT
public:
    using WhenEnded = std::function<void(const ChildEnd &)>;

    Child(const QString &commandLine, const QString &workingDirectory, WhenEnded whenEnded,
          QObject *parent = nullptr);

    // Asks the child to stop, and kills it if it has not stopped after the grace period.
    void cancel();

    static constexpr int cancelGraceMs = 2000;

private:
    void end(const ChildEnd &how);

    QProcess process_;
    QTimer killTimer_;
    WhenEnded whenEnded_;
    bool cancelled_ = false;
    bool ended_ = false;
};

// Starts `commandLine` in `workingDirectory` with the caller's environment and
// returns at once; `whenEnded` is called exactly once, after the child has
// ended (or at once, if it could not be started). The command line is split
// into program and arguments by the plain command-line rule, and no shell is
// involved. The child's output goes where this process's goes; it reads
// nothing.
Child *RunAndWait(const QString &commandLine, const QString &workingDirectory,
                  Child::WhenEnded whenEnded, QObject *parent);

} // namespace SAW
