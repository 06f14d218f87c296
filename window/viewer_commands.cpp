#include "viewer_commands.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

QString viewerFileName(Viewer viewer, const QString &argosId)
{
    return argosId + (viewer == Viewer::TextData ? QStringLiteral("-data.txt") : QStringLiteral(".svg"));
}

QString argosIdRefusal(const QString &argosId)
{
    // The ID comes from a file that a decoder wrote from pasted text, so it
    // must not lead the viewer to a file outside the working directory.
#ifdef Q_OS_WIN
    static const QString separators = QStringLiteral("/\\:");
#else
    static const QString separators = QStringLiteral("/\\");
#endif
    for (const QChar c : argosId)
        if (separators.contains(c) || c.isNull())
            return QStringLiteral("The Argos ID \"%1\" holds a path separator, so it does not name a file in the working directory.")
                .arg(argosId);
    if (argosId == u"." || argosId == u"..")
        return QStringLiteral("The Argos ID \"%1\" names a directory, not a float.").arg(argosId);
    return {};
}

QString viewerFileProblem(Viewer viewer, const QString &argosId, const QDir &workingDirectory, bool decodedInLastRun)
{
    if (QString refusal = argosIdRefusal(argosId); !refusal.isEmpty())
        return refusal;
    // Viewers such as xdg-open fail silently on a missing file, so say it here.
    const QString fileName = viewerFileName(viewer, argosId);
    if (!QFileInfo(workingDirectory, fileName).isFile()) {
        // No run has named a float yet: "-data.txt" would name no float.
        if (argosId.isEmpty() && !decodedInLastRun)
            return QStringLiteral("No float has been decoded yet: paste its messages into Input Data and press GO! first.");
        return QStringLiteral("There is no %1 in %2: %3")
            .arg(fileName, QDir::toNativeSeparators(workingDirectory.absolutePath()),
                 decodedInLastRun ? QStringLiteral("the run that decoded this float wrote none, or it was removed since")
                                  : QStringLiteral("decode this float's messages first"));
    }
    return {};
}

ViewerCommand viewerCommand(Viewer viewer, const QString &fileName)
{
    const QString argument = QStringLiteral("./") + fileName;
    if (viewer == Viewer::SvgGraph)
        return {QStringLiteral("perl"), {QString::fromLatin1(svgViewerScript), argument}};
#if defined(Q_OS_WIN)
    return {QStringLiteral("notepad.exe"), {argument}};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("open"), {QStringLiteral("-t"), argument}};
#else
    return {QStringLiteral("xdg-open"), {argument}};
#endif
}

QString ownViewerMessage(Viewer viewer, const QString &fileName, const QString &reason)
{
    const QString kind = viewer == Viewer::TextData ? QStringLiteral("text") : QStringLiteral("SVG");
    return QStringLiteral("No %1 viewer is set up on this desktop (%2); showing %3 here").arg(kind, reason, fileName);
}

namespace {

// Viewers still running when their launcher goes. Held here, never freed,
// so that no QProcess destructor ends them.
QList<QProcess *> &releasedViewers()
{
    static auto *viewers = new QList<QProcess *>;
    return *viewers;
}

constexpr char settledProperty[] = "tolvaneSettled";

} // namespace

ViewerLauncher::ViewerLauncher(QObject *parent) : QObject(parent) {}

ViewerLauncher::~ViewerLauncher()
{
    for (QProcess *process : std::as_const(running_)) {
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) {
            delete process;
            continue;
        }
        process->setParent(nullptr);
        releasedViewers().append(process);
    }
}

void ViewerLauncher::open(Viewer viewer, const QString &fileName, const QDir &workingDirectory)
{
    const ViewerCommand command = viewerCommand(viewer, fileName);
    // runner.pl names itself when it fails, perl does not.
    const QString name = viewer == Viewer::SvgGraph ? QString::fromLatin1(svgViewerScript) : command.program;
    if (viewer == Viewer::SvgGraph && !QFileInfo(workingDirectory, QString::fromLatin1(svgViewerScript)).isFile()) {
        emit failed(viewer, fileName, QStringLiteral("there is no %1 in %2").arg(name, QDir::toNativeSeparators(workingDirectory.absolutePath())));
        return;
    }

    auto *process = new QProcess(this);
    running_.append(process);
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    process->setWorkingDirectory(workingDirectory.absolutePath());
    process->setStandardInputFile(QProcess::nullDevice());
    // No pipes: a viewer that outlives Tolvane must not lose its output.
    process->setProcessChannelMode(QProcess::ForwardedChannels);

    connect(process, &QProcess::errorOccurred, this, [=, this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // Qt names the failing system call ("execve: No such file or
        // directory"); the operator needs only the reason.
        QString why = process->errorString();
        why.remove(QRegularExpression(QStringLiteral("^exec\\w*: ")));
        settle(process, viewer, fileName, command.program + QStringLiteral(": ") + why);
        running_.removeOne(process);
        process->deleteLater();
    });
    connect(process, &QProcess::finished, this, [=, this](int code, QProcess::ExitStatus status) {
        QString failure;
        if (status == QProcess::CrashExit)
            failure = QStringLiteral("%1: ended by signal %2").arg(name).arg(code);
        else if (code != 0)
            failure = QStringLiteral("%1: status %2").arg(name).arg(code);
        settle(process, viewer, fileName, failure);
        running_.removeOne(process);
        process->deleteLater();
    });
    auto *watch = new QTimer(process);
    watch->setSingleShot(true);
    connect(watch, &QTimer::timeout, this, [=, this] { settle(process, viewer, fileName, {}); });
    watch->start(watchTime_);
    process->start();
}

void ViewerLauncher::settle(QProcess *process, Viewer viewer, const QString &fileName, const QString &failure)
{
    if (process->property(settledProperty).toBool())
        return;
    process->setProperty(settledProperty, true);
    if (failure.isEmpty())
        emit shown(viewer, fileName);
    else
        emit failed(viewer, fileName, failure);
}
