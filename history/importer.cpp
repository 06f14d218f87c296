#include "importer.h"

#include "decoder_kit.h"
#include "store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <dirent.h>
#include <sys/stat.h>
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

// The files in a folder whose names are not UTF-8, which QDir leaves out;
// each with the replacement character for what does not decode. Hidden
// files and folders are left out, as QDir leaves out theirs.
QStringList filesNotUtf8(const QString &folder)
{
    QStringList names;
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        const QString name = QFile::decodeName(raw);
        struct stat st {};
        if (raw.startsWith('.') || QFile::encodeName(name) == raw || ::stat((path + '/' + raw).constData(), &st) != 0
            || !S_ISREG(st.st_mode))
            continue;
        names << name;
    }
    ::closedir(dir);
    return names;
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
        // Unreadable files too, so that each is said to be so.
        QStringList entries = folder.entryList(QDir::Files) + filesNotUtf8(folder.path());
        entries.sort();
        for (const QString &entry : std::as_const(entries))
            files << QDir(name).filePath(entry);
        if (entries.isEmpty())
            files << name;
    }
    return files;
}

bool readListingFile(const QString &path, QByteArray *bytes, QString *why)
{
    if (const QFileInfo folder(path); folder.isDir()) {
        *why = folder.isReadable() && folder.isExecutable() ? QStringLiteral("the folder holds no files")
                                                            : QStringLiteral("the folder cannot be read");
        return false;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        *bytes = file.readAll();
    if (file.isOpen() && file.error() == QFileDevice::NoError)
        return true;
    *why = file.errorString();
    // Names are taken as UTF-8: another encoding's name reads as one that is
    // not there.
    if (path.contains(QChar::ReplacementCharacter))
        *why += QStringLiteral(" (its name is not UTF-8, which Tolvane cannot open; rename it)");
    return false;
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
    const qsizetype floatsBefore = report->argosIds.size(), linesBefore = report->lines.size();
    if (store.record(jsons, kit, report, error))
        return ImportOutcome::Recorded;
    // A server that restarted closed the connection, and the first write on
    // it failed: once more on a new one.
    if (report->argosIds.size() == floatsBefore && store.reconnect(nullptr)) {
        report->lines.resize(linesBefore);
        error->clear();
        if (store.record(jsons, kit, report, error))
            return ImportOutcome::Recorded;
    }
    return ImportOutcome::RecordFailed;
}

} // namespace history
