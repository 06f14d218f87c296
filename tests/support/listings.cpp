#include "listings.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

QByteArray fixtureListing(const char *name)
{
    QFile f(QStringLiteral(TOLVANE_FIXTURES "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray listingPasses(const QByteArray &listing, int from, int to)
{
    static const QRegularExpression header(QStringLiteral("^\\d{5} "));
    QByteArray out;
    int n = -1;
    for (const QByteArray &line : listing.split('\n')) {
        if (header.match(QString::fromLatin1(line)).hasMatch())
            ++n;
        if (n >= from && n < to)
            out += line + '\n';
    }
    return out;
}
