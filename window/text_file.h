#pragma once

#include <QString>

// Reads a file that the operator hands Tolvane (a listing opened or dropped,
// a float's data file) as text, or says why it is not one.
struct TextFile
{
    QString text;
    QString error; // "" when `text` holds the file's text

    bool ok() const { return error.isEmpty(); }
};

// "812 bytes", "1.5 MB", "60 MB": a file's size as the messages give it.
QString fileSizeText(qint64 bytes);

// Far above a day's listing, far below what the window can hold.
inline constexpr qint64 textFileSizeLimit = 200LL * 1024 * 1024;

// Only a regular file of at most `sizeLimit` bytes is read (a FIFO would
// block). Text holds no NUL byte; it is read as UTF-8 where it is valid
// UTF-8 (or starts with a UTF-16 byte order mark), else as Latin-1. Every
// error names the file by `path` as given.
TextFile readTextFile(const QString &path, qint64 sizeLimit = textFileSizeLimit);

// A long text as a text box takes it in: its lines sixteen to a text block,
// joined by line separators that the box shows as line breaks and gives
// back as "\n". The text document costs about 2 us a block, so a 10 MB
// listing goes in in 0.06 s rather than 0.5 s; the price is a scroll bar
// that learns the exact length as the blocks are laid out.
QString inTextBlocks(QString text);
