#include "text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

QString fileSizeText(qint64 bytes)
{
    constexpr double mb = 1024.0 * 1024.0;
    if (bytes >= 1024 * 1024)
        return QStringLiteral("%1 MB").arg(bytes / mb, 0, 'f', bytes >= 10 * 1024 * 1024 ? 0 : 1);
    return QStringLiteral("%1 bytes").arg(bytes);
}

TextFile readTextFile(const QString &path, qint64 sizeLimit)
{
    const QString shown = QDir::toNativeSeparators(path);
    auto failure = [&](const QString &why) { return TextFile{{}, QStringLiteral("Could not read %1: %2").arg(shown, why)}; };

    const QFileInfo info(path);
    if (!info.exists())
        return failure(QStringLiteral("there is no such file."));
    if (info.isDir())
        return failure(QStringLiteral("it is a folder, not a file."));
    if (!info.isFile())
        return failure(QStringLiteral("it is not a regular file."));
    if (info.size() > sizeLimit)
        return failure(QStringLiteral("it holds %1, more than the %2 that Tolvane reads.")
                           .arg(fileSizeText(info.size()), fileSizeText(sizeLimit)));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(file.errorString() + u'.');
    // Read in pieces, since the size may have grown since it was looked at
    // and some files (in /proc) give none.
    QByteArray bytes;
    bytes.reserve(info.size());
    while (bytes.size() <= sizeLimit) {
        const QByteArray piece = file.read(std::min<qint64>(1 << 20, sizeLimit + 1 - bytes.size()));
        if (file.error() != QFileDevice::NoError)
            return failure(file.errorString() + u'.');
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (bytes.size() > sizeLimit)
        return failure(QStringLiteral("it holds more than the %1 that Tolvane reads.").arg(fileSizeText(sizeLimit)));

    if (const auto bom = QStringConverter::encodingForData(bytes);
        bom == QStringConverter::Utf16LE || bom == QStringConverter::Utf16BE) {
        QStringDecoder utf16(*bom);
        QString text = utf16.decode(bytes);
        if (!utf16.hasError() && !text.contains(QChar(0)))
            return {text.startsWith(QChar::ByteOrderMark) ? text.mid(1) : text, {}};
    }
    // Text files hold no NUL byte; binary ones almost always do.
    if (bytes.contains('\0'))
        return failure(QStringLiteral("it is not a text file (it holds binary data)."));
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes); // every byte is a Latin-1 character
    if (text.startsWith(QChar::ByteOrderMark))
        text.remove(0, 1);
    return {text, {}};
}

QString inTextBlocks(QString text)
{
    // A line break as the box reads one: CR LF, CR or LF.
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    constexpr int linesPerBlock = 16;
    int line = 0;
    for (QChar &c : text)
        if (c == u'\n' && ++line % linesPerBlock != 0)
            c = QChar::LineSeparator;
    return text;
}
