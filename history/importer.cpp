#include "importer.h"

#include "decoder_kit.h"
#include "store.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <map>

namespace history {

namespace {

int goodMessages(const QByteArray &json)
{
    int good = 0;
    for (const QJsonValue &s : QJsonDocument::fromJson(json).object().value(QLatin1String("surfacings")).toArray())
        good += s.toObject().value(QLatin1String("message_counts")).toObject().value(QLatin1String("good")).toInt();
    return good;
}

QString argosIdOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().value(QLatin1String("argos_id")).toString();
}

} // namespace

QList<QByteArray> decodeAuto(const DecoderKit &kit, const QByteArray &listing, QString *error)
{
    const QStringList types = DecoderKit::typeNames();
    const QList<DecodeOutput> outs = kit.decodeAll(listing, types);
    std::map<QString, QString> suggested;
    QStringList order;
    for (qsizetype t = 0; t < outs.size(); ++t) {
        if (!outs[t].error.isEmpty()) {
            *error = outs[t].error;
            return {};
        }
        for (const auto &[id, name] : summarySuggestions(outs[t].summary))
            if (!DecoderKit::typeNameOf(name).isEmpty() && !suggested.count(id))
                suggested[id] = DecoderKit::typeNameOf(name);
        for (const QByteArray &j : outs[t].jsons)
            if (!order.contains(argosIdOf(j)))
                order << argosIdOf(j);
    }
    QList<QByteArray> chosen;
    for (const QString &id : std::as_const(order)) {
        QByteArray best;
        int bestGood = -1;
        for (qsizetype t = 0; t < outs.size(); ++t) {
            for (const QByteArray &j : outs[t].jsons) {
                if (argosIdOf(j) != id)
                    continue;
                const auto s = suggested.find(id);
                const int good = s != suggested.end() ? (s->second == types[t] ? INT_MAX : -1) : goodMessages(j);
                if (good > bestGood) {
                    bestGood = good;
                    best = j;
                }
            }
        }
        if (!best.isEmpty())
            chosen << best;
    }
    return chosen;
}

QStringList listingFiles(const QStringList &names, const QDir &base)
{
    QStringList files;
    for (const QString &name : names) {
        const QDir folder(base.absoluteFilePath(name));
        if (!QFileInfo(folder.path()).isDir()) {
            files << name;
            continue;
        }
        for (const QString &entry : folder.entryList(QDir::Files | QDir::Readable, QDir::Name))
            files << QDir(name).filePath(entry);
    }
    return files;
}

ImportOutcome importListing(Store &store, const DecoderKit &kit, const QByteArray &listing, const QString &typeName,
                            RecordReport *report, QString *error)
{
    QList<QByteArray> jsons;
    if (typeName.isEmpty()) {
        jsons = decodeAuto(kit, listing, error);
    } else {
        const DecodeOutput o = kit.decode(listing, typeName);
        *error = o.error;
        jsons = o.jsons;
    }
    if (!error->isEmpty())
        return ImportOutcome::DecodeFailed;
    if (jsons.isEmpty())
        return ImportOutcome::NoPass;
    return store.record(jsons, kit, report, error) ? ImportOutcome::Recorded : ImportOutcome::RecordFailed;
}

} // namespace history
