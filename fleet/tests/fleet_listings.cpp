#include "fleet_listings.h"

#include "decoder_kit.h"
#include "store.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace fleet::listings {

QByteArray listing(const QString &fixture, const QString &argosId, const QList<Cycle> &cycles)
{
    QFile file(QStringLiteral(TOLVANE_FIXTURES "/") + fixture);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString base = QString::fromLatin1(file.readAll());
    // Header lines: program, Argos ID, ..., date, time, latitude, longitude, ...
    static const QRegularExpression header(QStringLiteral("^(\\d{5}) (\\d+)( .* )(\\d{4}-\\d\\d-\\d\\d)( \\d\\d:\\d\\d:\\d\\d) +(-?[\\d.]+) +(-?[\\d.]+)"),
                                           QRegularExpression::MultilineOption);
    QByteArray out;
    for (const Cycle &c : cycles) {
        QString text = base;
        const QString day = c.day.toString(Qt::ISODate);
        QString result;
        qsizetype at = 0;
        for (auto it = header.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            result += QStringView(text).mid(at, m.capturedStart() - at);
            result += QStringLiteral("%1 %2%3%4%5 %6 %7")
                          .arg(m.captured(1), argosId, m.captured(3), day, m.captured(5))
                          .arg(c.latitude, 7, 'f', 3)
                          .arg(c.longitude, 8, 'f', 3);
            at = m.capturedEnd();
        }
        result += QStringView(text).mid(at);
        // Message lines carry the day too.
        result.replace(QRegularExpression(QStringLiteral("\\b\\d{4}-\\d\\d-\\d\\d\\b")), day);
        out += result.toLatin1();
    }
    return out;
}

QList<Cycle> cycles(int count, int days, const QDate &last, double latitude, double longitude, double north, double east)
{
    QList<Cycle> out;
    for (int i = 0; i < count; ++i) {
        double lon = longitude + east * i;
        lon = std::fmod(lon + 540.0, 360.0) - 180.0;
        out.append({last.addDays(qint64(days) * (i - count + 1)), latitude + north * i, lon});
    }
    return out;
}

QString import(const QString &location, const QByteArray &listing, const QString &floatType)
{
    QString error;
    auto store = history::Store::open(location, &error);
    if (!store)
        return error;
    const history::DecoderKit kit;
    const history::DecodeOutput decoded = kit.decode(listing, floatType);
    if (!decoded.error.isEmpty())
        return decoded.error;
    if (!store->record(decoded.jsons, kit, nullptr, &error))
        return error;
    return {};
}

} // namespace fleet::listings
