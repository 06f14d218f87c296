#include "float_viewers.h"
#include "float_chooser.h"
#include "svg_viewer.h"
#include "text_viewer.h"

#include <QAction>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>

namespace {

constexpr char preferOwnKey[] = "viewers/openInTolvane";

QSettings settings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("Tolvane"), QStringLiteral("Tolvane"));
}

} // namespace

FloatViewers::FloatViewers(QWidget *window, FloatChooser *chooser, std::function<QString()> argosId,
                           std::function<QDir()> workingDirectory, QFont textFont, QObject *parent)
    : QObject(parent), window_(window), chooser_(chooser), argosId_(std::move(argosId)),
      workingDirectory_(std::move(workingDirectory)), textFont_(std::move(textFont)),
      preferOwn_(new QAction(QStringLiteral("Open files in Tolvane"), this)), launcher_(new ViewerLauncher(this))
{
    preferOwn_->setObjectName(QStringLiteral("openInTolvane"));
    preferOwn_->setCheckable(true);
    preferOwn_->setChecked(settings().value(QLatin1String(preferOwnKey), false).toBool());
    connect(preferOwn_, &QAction::toggled, this, [](bool on) { settings().setValue(QLatin1String(preferOwnKey), on); });

    connect(launcher_, &ViewerLauncher::failed, this, [this](Viewer viewer, const QString &fileName, const QString &why) {
        showHere(viewer, fileName);
        emit status(ownViewerMessage(viewer, fileName, why));
    });
}

void FloatViewers::open(Viewer viewer)
{
    const QString argosId = argosId_();
    if (chooser_->runFoundNoFloat()) {
        // The files in the folder belong to an earlier run: they must not
        // pass for this run's.
        if (argosId.isEmpty())
            emit problem(QStringLiteral("This run found no float."));
        else
            askFirst(viewer, argosId, QStringLiteral("noFloatQuestion"),
                     QStringLiteral("This run found no float. Open %1's files from the earlier run?").arg(argosId));
        return;
    }
    // A decoder that stopped early leaves an earlier run's file in place; a
    // run that failed or was stopped since, or another window, may have
    // written a newer one.
    const WrittenSpan written = chooser_->lastRunWritten();
    const QFileInfo file(workingDirectory_(), viewerFileName(viewer, argosId));
    if (written.from.isValid() && written.to.isValid() && chooser_->decodedInLastRun(argosId) && file.isFile()) {
        const QDateTime t = file.lastModified();
        const QString when = QLocale().toString(t, QLocale::ShortFormat);
        if (t < written.from) {
            askFirst(viewer, argosId, QStringLiteral("earlierFileQuestion"),
                     QStringLiteral("The last run did not write %1; the one in the folder is from an earlier run (%2). "
                                    "Open it?")
                         .arg(file.fileName(), when));
            return;
        }
        if (t > written.to) {
            askFirst(viewer, argosId, QStringLiteral("laterFileQuestion"),
                     QStringLiteral("%1 was written after the run that the panels show (%2), by a run that did not "
                                    "end with a summary or by another window. Open it?")
                         .arg(file.fileName(), when));
            return;
        }
    }
    show(viewer, argosId);
}

void FloatViewers::askFirst(Viewer viewer, const QString &argosId, const QString &name, const QString &question)
{
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Tolvane"), question,
                                QMessageBox::Yes | QMessageBox::No, window_);
    box->setObjectName(name);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, viewer, argosId] {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            show(viewer, argosId);
    });
    box->open();
}

void FloatViewers::show(Viewer viewer, const QString &argosId)
{
    const QDir dir = workingDirectory_();
    if (const QString why = viewerFileProblem(viewer, argosId, dir, chooser_->decodedInLastRun(argosId)); !why.isEmpty()) {
        emit problem(why);
        return;
    }
    const QString fileName = viewerFileName(viewer, argosId);
    launchedIn_ = dir;
    if (preferOwn_->isChecked())
        showHere(viewer, fileName);
    else
        launcher_->open(viewer, fileName, dir);
}

void FloatViewers::showHere(Viewer viewer, const QString &fileName)
{
    const QString path = launchedIn_.absoluteFilePath(fileName);
    // One window per file: a second press brings it to the front.
    for (QMainWindow *open : window_->findChildren<QMainWindow *>(QString(), Qt::FindDirectChildrenOnly)) {
        const auto *text = qobject_cast<TextViewer *>(open);
        const auto *graph = qobject_cast<SvgViewer *>(open);
        if ((text && text->path() == path) || (graph && graph->path() == path)) {
            QMetaObject::invokeMethod(open, "reload");
            open->raise();
            open->activateWindow();
            return;
        }
    }
    QMainWindow *shown = viewer == Viewer::TextData ? static_cast<QMainWindow *>(new TextViewer(path, textFont_, window_))
                                                    : new SvgViewer(path, window_);
    shown->show();
}
