#include "listing_input.h"
#include "main_form.h"
#include "text_file.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSettings>
#include <QUrl>

namespace {

// The local files that a drag carries, or none when it carries anything else.
QStringList localFiles(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

ListingInput::ListingInput(QWidget *window, QPlainTextEdit *input, QObject *parent)
    : QObject(parent), window_(window), input_(input)
{
}

void ListingInput::acceptFileDrops(QWidget *widget)
{
    QWidget *target = widget;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        target = area->viewport();
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool ListingInput::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (localFiles(drag->mimeData()).isEmpty())
            break;
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = localFiles(drop->mimeData());
        if (paths.isEmpty())
            break;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        load(paths);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ListingInput::chooseFile()
{
    // The folder of the last listing opened, else the home folder: never
    // the working directory that the program runs in.
    QSettings settings(QSettings::UserScope, QStringLiteral("Tolvane"), QStringLiteral("Tolvane"));
    const QString folder = settings.value(QStringLiteral("listingFolder"), QDir::homePath()).toString();
    auto *dialog = new QFileDialog(window_, QStringLiteral("Open Listing"), folder,
                                   QStringLiteral("Listings (*.txt *.csv *.xml *.log *.eml);;All files (*)"));
    dialog->setObjectName(QStringLiteral("openListingDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        QSettings(QSettings::UserScope, QStringLiteral("Tolvane"), QStringLiteral("Tolvane"))
            .setValue(QStringLiteral("listingFolder"), QFileInfo(path).absolutePath());
        load({path});
    });
    dialog->open();
}

bool ListingInput::load(const QStringList &paths)
{
    QString text;
    for (const QString &path : paths) {
        const TextFile file = readTextFile(path, sizeLimit_);
        if (!file.ok()) {
            emit problem(paths.size() > 1 ? file.error + QStringLiteral(" No file was loaded.") : file.error);
            return false;
        }
        // Each file starts on a line of its own.
        if (!text.isEmpty() && !text.endsWith(u'\n'))
            text += u'\n';
        text += file.text;
    }
    replaceInput(text);
    const QString name = QFileInfo(paths.value(0)).fileName();
    emit loaded(paths.size() == 1 ? QStringLiteral("Loaded %1 into Input Data.").arg(name)
                                  : QStringLiteral("Loaded %1 files into Input Data, %2 first.").arg(paths.size()).arg(name));
    return true;
}

void ListingInput::replaceInput(const QString &text)
{
    // One step to undo, but for listings so long that the undo history
    // would fill the memory.
    const bool undoable = text.size() < MainForm::undoHistoryLimitChars;
    if (!undoable)
        input_->document()->setUndoRedoEnabled(false); // which also empties the history
    QTextCursor cursor(input_->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(undoable ? text : inTextBlocks(text));
    cursor.endEditBlock();
    if (!undoable)
        input_->document()->setUndoRedoEnabled(true);
    input_->moveCursor(QTextCursor::Start);
    input_->setFocus();
}
