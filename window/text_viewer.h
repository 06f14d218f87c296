#pragma once

#include <QMainWindow>

class FileWatch;
class QLineEdit;
class QPlainTextEdit;
class QToolBar;

// Tolvane's own viewer for a float's text data file, for desktops that have
// none: read-only, in the panels' fixed-pitch font, not wrapped, with Find
// and Copy, and reloaded when the file changes on disk.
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
    QString path_;
    QPlainTextEdit *view_;
    QToolBar *findBar_;
    QLineEdit *findText_;
    FileWatch *watch_;
    bool loaded_ = false; // the file has been shown once
};
