#include "text_viewer.h"
#include "file_watch.h"
#include "text_file.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>

#include <utility>

TextViewer::TextViewer(const QString &path, const QFont &font, QWidget *parent)
    : QMainWindow(parent, Qt::Window), path_(path), view_(new QPlainTextEdit(this)),
      findBar_(new QToolBar(QStringLiteral("Find"), this)), findText_(new QLineEdit(findBar_)),
      watch_(new FileWatch(path, this))
{
    setObjectName(QStringLiteral("TextViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QFileInfo(path).fileName());

    view_->setObjectName(QStringLiteral("text"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setFont(font);
    // Read-only text still shows where the cursor is, for Find and Copy.
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCentralWidget(view_);

    findText_->setObjectName(QStringLiteral("find"));
    findText_->setPlaceholderText(QStringLiteral("Find"));
    findText_->setClearButtonEnabled(true);
    findBar_->setObjectName(QStringLiteral("findBar"));
    findBar_->setMovable(false);
    findBar_->addWidget(findText_);
    addToolBar(Qt::BottomToolBarArea, findBar_);
    findBar_->hide();

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *reloadAction = file->addAction(QStringLiteral("&Reload"), this, &TextViewer::reload);
    reloadAction->setShortcut(QKeySequence::Refresh);
    file->addSeparator();
    QAction *closeAction = file->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    closeAction->setShortcut(QKeySequence::Close);

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction *copy = edit->addAction(QStringLiteral("&Copy"), view_, &QPlainTextEdit::copy);
    copy->setObjectName(QStringLiteral("copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(false);
    connect(view_, &QPlainTextEdit::copyAvailable, copy, &QAction::setEnabled);
    edit->addAction(QStringLiteral("Select &All"), view_, &QPlainTextEdit::selectAll)->setShortcut(QKeySequence::SelectAll);
    edit->addSeparator();
    QAction *findAction = edit->addAction(QStringLiteral("&Find..."), this, &TextViewer::showFindBar);
    findAction->setObjectName(QStringLiteral("findAction"));
    findAction->setShortcut(QKeySequence::Find);
    edit->addAction(QStringLiteral("Find &Next"), this, [this] { find(findText_->text()); })->setShortcut(QKeySequence::FindNext);
    edit->addAction(QStringLiteral("Find &Previous"), this, [this] { find(findText_->text(), true); })
        ->setShortcut(QKeySequence::FindPrevious);

    connect(findText_, &QLineEdit::returnPressed, this, [this] { find(findText_->text()); });
    auto *hideFind = new QAction(findText_);
    hideFind->setShortcut(Qt::Key_Escape);
    hideFind->setShortcutContext(Qt::WidgetShortcut);
    connect(hideFind, &QAction::triggered, this, [this] {
        findBar_->hide();
        view_->setFocus();
    });
    findText_->addAction(hideFind);

    connect(watch_, &FileWatch::changed, this, &TextViewer::reload);

    resize(760, 560);
    reload();
}

QString TextViewer::text() const
{
    return view_->toPlainText();
}

void TextViewer::reload()
{
    const QString stamp = watch_->current();
    const TextFile file = readTextFile(path_);
    if (!file.ok()) {
        statusBar()->showMessage(file.error);
        return;
    }
    const bool first = !std::exchange(loaded_, true);
    watch_->shown(stamp);
    // Where the reader was stays in view.
    const int top = view_->verticalScrollBar()->value();
    const int left = view_->horizontalScrollBar()->value();
    const int cursor = view_->textCursor().position();
    view_->setPlainText(file.text);
    QTextCursor at = view_->textCursor();
    at.setPosition(std::min(cursor, int(view_->document()->characterCount() - 1)));
    view_->setTextCursor(at);
    view_->verticalScrollBar()->setValue(top);
    view_->horizontalScrollBar()->setValue(left);
    if (!first)
        statusBar()->showMessage(QStringLiteral("Reloaded %1: the file changed on disk.").arg(windowTitle()), 5000);
}

void TextViewer::showFindBar()
{
    findBar_->show();
    const QString selected = view_->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        findText_->setText(selected);
    findText_->selectAll();
    findText_->setFocus();
}

bool TextViewer::find(const QString &what, bool backwards)
{
    if (what.isEmpty())
        return false;
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (view_->find(what, flags)) {
        statusBar()->clearMessage();
        return true;
    }
    // Round the end, to the other end of the text.
    const QTextCursor was = view_->textCursor();
    QTextCursor from = was;
    from.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
    view_->setTextCursor(from);
    if (view_->find(what, flags)) {
        statusBar()->showMessage(backwards ? QStringLiteral("Found from the end.") : QStringLiteral("Found from the start."), 3000);
        return true;
    }
    view_->setTextCursor(was);
    statusBar()->showMessage(QStringLiteral("\"%1\" is not in %2.").arg(what, windowTitle()));
    return false;
}
