#pragma once

#include "viewer_commands.h"

#include <QFont>
#include <QObject>

#include <functional>

class FloatChooser;
class QAction;
class QWidget;

// Text Data and SVG Graph for the current float: the platform's viewer
// first, Tolvane's own viewer where that fails or where the operator
// prefers it ("Open files in Tolvane", kept in the settings).
class FloatViewers : public QObject
{
    Q_OBJECT
public:
    // `argosId` gives the current float's Argos ID, as the window holds it.
    FloatViewers(QWidget *window, FloatChooser *chooser, std::function<QString()> argosId,
                 std::function<QDir()> workingDirectory, QFont textFont, QObject *parent = nullptr);

    // The checkable "Open files in Tolvane" item, for the View menu.
    QAction *preferOwnViewers() const { return preferOwn_; }
    ViewerLauncher *launcher() const { return launcher_; }

    // Opens the current float's file; after a run that found no float,
    // asks first whether the earlier float's files will do.
    void open(Viewer viewer);

signals:
    void status(const QString &message);  // for the status bar
    void problem(const QString &message); // for a message box

private:
    // Shows the float's file once the operator says yes to `question`.
    void askFirst(Viewer viewer, const QString &argosId, const QString &name, const QString &question);
    void show(Viewer viewer, const QString &argosId);
    void showHere(Viewer viewer, const QString &fileName);

    QWidget *window_;
    FloatChooser *chooser_;
    std::function<QString()> argosId_;
    std::function<QDir()> workingDirectory_;
    QFont textFont_;
    QAction *preferOwn_;
    ViewerLauncher *launcher_;
    QDir launchedIn_; // where the platform viewers were started
};
