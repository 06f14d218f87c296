#include "text_viewer.h"
#include "text_file.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QToolBar>

#include <memory>
#include <utility>

// The file as a document for the view, or why there is none.
struct TextRead
{
    std::unique_ptr<QTextDocument> document;
    QString error;
};

namespace {

// Builds the whole document where it is read, so that the window's thread
// only puts it in the view. A file read on another thread goes in sixteen
// lines to a text block, as Input Data takes a long listing: laying out the
// view costs about 2 us a block, so that even 180 MB holds the window's
// thread for less than two tenths of a second.
TextRead readDocument(const QString &path, const QFont &font, bool inBlocks, QThread *window,
                      const std::atomic_bool &dropped)
{
    TextFile file = readTextFile(path);
    if (!file.ok() || dropped)
        return {nullptr, file.error};
    const QString text = inBlocks ? inTextBlocks(std::move(file.text)) : std::move(file.text);
    if (dropped)
        return {};
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    document->setDefaultFont(font);
    document->setPlainText(text);
    document->moveToThread(window);
    return {std::move(document), {}};
}

} // namespace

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
    watch_->reading(watch_->current());
    const bool atOnce = readAtOnce(path_);
    reading_.start(
        atOnce,
        [path = path_, font = view_->font(), atOnce, window = thread()](const std::atomic_bool &dropped) {
            return readDocument(path, font, !atOnce, window, dropped);
        },
        [this](TextRead read) { showRead(std::move(read)); });
    if (reading_.busy()) {
        statusBar()->showMessage(loadingMessage(path_));
        if (!loaded_)
            view_->setPlaceholderText(loadingMessage(path_));
    }
}

void TextViewer::showRead(TextRead read)
{
    view_->setPlaceholderText({});
    if (!read.document) {
        // The text shown stays, but is not the file as it is now.
        statusBar()->showMessage(loaded_ ? read.error + QStringLiteral(" The text shown is the file as it was before.")
                                         : read.error);
        return;
    }
    const bool first = !std::exchange(loaded_, true);
    // Where the reader was stays in view: the line at the top, found again
    // by where its text block starts and how many lines into it it is.
    const QTextBlock topBlock = view_->cursorForPosition(QPoint()).block();
    const int topBlockAt = topBlock.position();
    const int linesIntoTopBlock = view_->verticalScrollBar()->value() - topBlock.firstLineNumber();
    const int left = view_->horizontalScrollBar()->value();
    const int cursor = view_->textCursor().position();

    QTextDocument *was = view_->document();
    const bool wasOurs = was->parent() == view_; // else the view's first, which it deletes itself
    read.document->setParent(view_);
    view_->setDocument(read.document.release());
    if (wasOurs)
        delete was;

    QTextDocument *document = view_->document();
    QTextCursor at = view_->textCursor();
    at.setPosition(std::min(cursor, document->characterCount() - 1));
    view_->setTextCursor(at);
    const QTextBlock top = document->findBlock(std::min(topBlockAt, document->characterCount() - 1));
    document->documentLayout()->blockBoundingRect(top); // lays it out, so that its lines count
    view_->verticalScrollBar()->setValue(top.firstLineNumber() + linesIntoTopBlock);
    view_->horizontalScrollBar()->setValue(left);
    if (first)
        statusBar()->clearMessage(); // which may say it was loading
    else
        statusBar()->showMessage(QStringLiteral("Reloaded %1: the file changed on disk.").arg(windowTitle()), 5000);
}

void TextViewer::showFindBar()
{
    findBar_->show();
    const QString selected = view_->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator) && !selected.contains(QChar::LineSeparator))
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
