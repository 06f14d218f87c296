#pragma once

#include "text_file.h"

#include <QObject>
#include <QStringList>

class QPlainTextEdit;
class QWidget;

// Listings that come as files: File > Open Listing... and files dropped on
// the window. Their text replaces the input, as a paste of it would; a file
// that is not readable text leaves the input as it was.
class ListingInput : public QObject
{
    Q_OBJECT
public:
    ListingInput(QWidget *window, QPlainTextEdit *input, QObject *parent = nullptr);

    // Files dropped on `widget` (or its viewport) load; text dropped there
    // is left to the widget.
    void acceptFileDrops(QWidget *widget);
    void setSizeLimit(qint64 bytes) { sizeLimit_ = bytes; }

    // The file dialog, without waiting on it.
    void chooseFile();
    // Reads every file first; loads their texts one after another, or none.
    bool load(const QStringList &paths);
    // `text` in place of the input, as a paste of it: one step to undo.
    void replaceInput(const QString &text);

signals:
    void loaded(const QString &message); // for the status bar
    void problem(const QString &message); // for a message box

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window_;
    QPlainTextEdit *input_;
    qint64 sizeLimit_ = textFileSizeLimit;
};
