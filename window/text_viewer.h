#pragma once

#include <QDateTime>
#include <QMainWindow>

class QFileSystemWatcher;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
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
    void fileMayHaveChanged();
    void watch();

    QString path_;
    QPlainTextEdit *view_;
    QToolBar *findBar_;
    QLineEdit *findText_;
    QFileSystemWatcher *watcher_;
    QTimer *settle_;
    QString stamp_; // the file as last read: size and time
};
