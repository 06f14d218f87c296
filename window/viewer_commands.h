#pragma once

#include <QDir>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QProcess;

// Text Data and SVG Graph: open one of the current float's files, named after
// its Argos ID, in an outside program that runs beside Tolvane, or in
// Tolvane's own viewer when the desktop has none for it.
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

// Why the float's file cannot be shown at all (an ID that leaves the working
// directory, or no such file), or "" when it can. `decodedInLastRun`: the
// float is one of the last run's, so a missing file is the decoder's doing.
QString viewerFileProblem(Viewer viewer, const QString &argosId, const QDir &workingDirectory,
                          bool decodedInLastRun = false);

// The program and arguments that show `fileName` (a name in the working
// directory) on this platform. The file name stays one argument whatever it
// holds, with "./" in front, so that no viewer takes it for an option or a
// URL ("mailto:x-data.txt").
ViewerCommand viewerCommand(Viewer viewer, const QString &fileName);

// What the status bar says when Tolvane shows the file itself because the
// platform's viewer could not: `reason` is what failed() gave.
QString ownViewerMessage(Viewer viewer, const QString &fileName, const QString &reason);

// Starts the platform's viewers and watches how each start ends, without
// waiting for them. A viewer that cannot be started, or that ends with a
// failure within the watch time (xdg-open and runner.pl end at once when no
// application handles the file), did not show the file: failed() says why.
// One still running after the watch time, or ending well, did: shown().
// Viewers outlive the launcher and the program: closing Tolvane leaves the
// user's editor open.
class ViewerLauncher : public QObject
{
    Q_OBJECT
public:
    explicit ViewerLauncher(QObject *parent = nullptr);
    ~ViewerLauncher() override;

    static constexpr std::chrono::milliseconds defaultWatchTime{3000};
    void setWatchTime(std::chrono::milliseconds time) { watchTime_ = time; }

    // Exactly one of shown() and failed() follows for each call, possibly
    // before it returns.
    void open(Viewer viewer, const QString &fileName, const QDir &workingDirectory);

signals:
    void shown(Viewer viewer, const QString &fileName);
    // `reason` names the program and how it ended, e.g. "xdg-open: status 3".
    void failed(Viewer viewer, const QString &fileName, const QString &reason);

private:
    void settle(QProcess *process, Viewer viewer, const QString &fileName, const QString &failure);

    std::chrono::milliseconds watchTime_ = defaultWatchTime;
    QList<QProcess *> running_;
};
