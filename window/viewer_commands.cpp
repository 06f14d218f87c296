#include "viewer_commands.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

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

ViewerCommand viewerCommand(Viewer viewer, const QString &fileName)
{
    const QString argument = fileName.startsWith(u'-') ? QStringLiteral("./") + fileName : fileName;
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

namespace {

QString missingFile(const QString &fileName, const QDir &dir, const QString &advice)
{
    return QStringLiteral("There is no %1 in %2: %3").arg(fileName, QDir::toNativeSeparators(dir.absolutePath()), advice);
}

} // namespace

ViewerStart startViewer(Viewer viewer, const QString &argosId, const QDir &workingDirectory)
{
    ViewerStart start;
    if (const QString refusal = argosIdRefusal(argosId); !refusal.isEmpty()) {
        start.message = refusal;
        return start;
    }
    const QString fileName = viewerFileName(viewer, argosId);
    start.command = viewerCommand(viewer, fileName);

    // Viewers such as xdg-open fail silently on a missing file, so say it here.
    if (!QFileInfo(workingDirectory, fileName).isFile()) {
        start.message = missingFile(fileName, workingDirectory, QStringLiteral("decode this float's messages first"));
        return start;
    }
    if (viewer == Viewer::SvgGraph && !QFileInfo(workingDirectory, QString::fromLatin1(svgViewerScript)).isFile()) {
        start.message = missingFile(QString::fromLatin1(svgViewerScript), workingDirectory,
                                    QStringLiteral("the SVG viewer script belongs there; start Tolvane with its launcher"));
        return start;
    }

    QProcess process;
    process.setProgram(start.command.program);
    process.setArguments(start.command.arguments);
    process.setWorkingDirectory(workingDirectory.absolutePath());
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached(&start.pid)) {
        // Qt names the failing system call ("execv: No such file or
        // directory"); the operator needs only the reason.
        QString reason = process.errorString();
        reason.remove(QRegularExpression(QStringLiteral("^exec\\w*: ")));
        start.message = QStringLiteral("Could not start %1: %2").arg(start.command.program, reason);
        return start;
    }
    start.started = true;
    return start;
}
