#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// Text Data and SVG Graph: open one of the current float's files, named after
// its Argos ID, in an outside program that runs beside Tolvane.
enum class Viewer { TextData, SvgGraph };

struct ViewerCommand
{
    QString program;
    QStringList arguments;

    bool operator==(const ViewerCommand &other) const = default;
};

// The SVG viewer script, which lies in the working directory.
inline constexpr char svgViewerScript[] = "runner.pl";

// The float's file for a viewer: the Argos ID, unchanged, followed by
// "-data.txt" or ".svg".
QString viewerFileName(Viewer viewer, const QString &argosId);

// Why an Argos ID cannot name a file in the working directory, or "" when it
// can. The empty ID can: its files are "-data.txt" and ".svg".
QString argosIdRefusal(const QString &argosId);

// The program and arguments that show `fileName` (a name in the working
// directory) on this platform. The file name stays one argument whatever it
// holds; one that starts with "-" gets "./" in front, so that no viewer takes
// it for an option.
ViewerCommand viewerCommand(Viewer viewer, const QString &fileName);

struct ViewerStart
{
    bool started = false;
    QString message;       // why nothing was started, for the operator
    ViewerCommand command; // what was (or would have been) started
    qint64 pid = 0;
};

// Checks the ID and that the files the viewer needs exist in
// `workingDirectory`, then starts the viewer there without waiting for it.
ViewerStart startViewer(Viewer viewer, const QString &argosId, const QDir &workingDirectory);
