#pragma once

#include "file_watch.h"

#include <QMainWindow>

class QLineEdit;
class QPlainTextEdit;
class QToolBar;
struct TextRead;

// Tolvane's own viewer for a float's text data file, for desktops that have
// none: read-only, in the panels' fixed-pitch font, not wrapped, with Find
// and Copy, and reloaded when the file changes on disk. A big file is read
// on another thread, and the status bar says so meanwhile: the window goes
// on showing the text it had, and can be closed.
class TextViewer : public QMainWindow
{
    Q_OBJECT
public:
    TextViewer(const QString &path, const QFont &font, QWidget *parent = nullptr);

    QString path() const { return path_; }
    QString text() const;
    // Selects the next (or previous) match after the cursor, going round
    // the end; false when there is none.
    bool find(const QString &what, bool backwards = false);

public slots:
    void reload();
    void showFindBar();

private:
    void showRead(TextRead read);

    QString path_;
    QPlainTextEdit *view_;
    QToolBar *findBar_;
    QLineEdit *findText_;
    FileWatch *watch_;
    BackgroundWork reading_;
    bool loaded_ = false; // the file has been shown once
};
