#pragma once

#include <QByteArray>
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
    // The last bytes that the child wrote to its standard error, at most
    // standardErrorKept of them.
    QByteArray standardErrorTail;

    bool ranToSuccess() const { return kind == Kind::Exited && code == 0; }
};

// One running child, in a process group of its own. The wait happens in the
// event loop, so the caller's thread keeps serving its window while the
// child runs. The child counts as ended once every process of its group has
// ended, so that nothing it started in the background is still at work.
class Child : public QObject
{
    Q_OBJECT
public:
    using WhenEnded = std::function<void(const ChildEnd &)>;

    // `heldLock`, when given, is a file or folder that every process of the
    // group holds a shared lock on (flock) for as long as it runs, on a
    // descriptor that each inherits: free again only once the last of them
    // has ended, even one that outlives this process.
    Child(const QString &commandLine, const QString &workingDirectory, WhenEnded whenEnded,
          QObject *parent = nullptr, const QString &heldLock = {});
    ~Child() override;

    // Asks the child's group to stop, and kills it if it has not stopped after the grace period.
    void cancel();

    static constexpr int cancelGraceMs = 2000;
    static constexpr qsizetype standardErrorKept = 4096;

private:
    void leaderEnded(const ChildEnd &how);
    void checkGroup();
    void signalGroup(int signal);
    void end(ChildEnd how);

    QProcess process_;
    QTimer killTimer_;
    QTimer groupTimer_;
    WhenEnded whenEnded_;
    qint64 group_ = 0; // the process group's ID, once started
    ChildEnd leaderEnd_;
    QByteArray errorTail_;
    bool cancelled_ = false;
    bool ended_ = false;
};

// Starts `commandLine` in `workingDirectory` with the caller's environment and
// returns at once; `whenEnded` is called exactly once, after the child and
// every process of its group have ended (or at once, if it could not be
// started). The command line is split into program and arguments by the
// plain command-line rule, and no shell is involved. The child's standard
// output goes where this process's goes; its standard error goes there too
// and its tail is kept for the caller. It reads nothing. Started from the
// main thread, the child is killed when this process ends (on Linux), even
// by a signal that leaves it no time to stop it; what the child itself
// started is not, and `heldLock` tells when that is done too.
Child *RunAndWait(const QString &commandLine, const QString &workingDirectory,
                  Child::WhenEnded whenEnded, QObject *parent, const QString &heldLock = {});

// For a child process between fork and exec (QProcess::setChildProcessModifier):
// on Linux, the child is killed when the thread that started it ends, or at
// once when `parentPid` (the starter's, taken before) ended first. A parent
// killed outright (kill -9, the OOM killer) can stop nothing itself.
void tieToParent(qint64 parentPid);

} // namespace SAW
