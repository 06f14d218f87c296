#include "importer.h"

#include "decoder_kit.h"
#include "store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringConverter>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

namespace history {

namespace {

// Text holds no NUL byte, unless it is UTF-16; binary data almost always does.
bool notText(const QByteArray &bytes)
{
    const auto bom = QStringConverter::encodingForData(bytes);
    return bytes.contains('\0') && bom != QStringConverter::Utf16LE && bom != QStringConverter::Utf16BE;
}

// What a decode says of its float: which float, how many of its messages
// it read, of how many surfacings, and how many look like another type's,
// and which.
struct Reading
{
    QString argosId;
    int good = 0;
    int surfacings = 0;
    int elsewhere = 0;
    QString suggested;
    // The suggestion is APEX, V1 or V2 alike: the decoder names V1 where
    // no message 1 tells the layouts apart.
    bool eitherApex = false;

    // Most of its surfacings read as this type: one damaged surfacing that
    // looks like another's does not make the float another's.
    bool fits() const { return 2 * elsewhere < surfacings || surfacings == 0; }
    bool pointsTo(const QString &type) const
    {
        return !suggested.isEmpty()
            && (suggested == type || (eitherApex && type.startsWith(QLatin1String("APEX "))));
    }
};

Reading readingOf(const QByteArray &json)
{
    Reading r;
    const QJsonObject decoded = QJsonDocument::fromJson(json).object();
    r.argosId = decoded.value(QLatin1String("argos_id")).toString();
    for (const QJsonValue &v : decoded.value(QLatin1String("surfacings")).toArray()) {
        const QJsonObject s = v.toObject();
        ++r.surfacings;
        r.good += s.value(QLatin1String("message_counts")).toObject().value(QLatin1String("good")).toInt();
        const QString suggested = s.value(QLatin1String("suggested_float_type")).toString();
        if (suggested.isEmpty())
            continue;
        ++r.elsewhere;
        if (!r.suggested.isEmpty())
            continue;
        r.suggested = suggested;
        for (const QJsonValue &line : s.value(QLatin1String("counts_text")).toArray())
            r.eitherApex = r.eitherApex || line.toString().contains(QLatin1String("does not tell APEX V1 from APEX V2"));
    }
    return r;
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

// Each float as the type that reads it best: one whose decode says most of
// its surfacings look like no other type's, then the one the other decodes
// point to, then the one that reads most good messages, then the type the
// store holds it as, then the first.
QList<QByteArray> decodeAuto(const DecoderKit &kit, const QByteArray &listing, QString *error,
                             const std::function<QString(const QString &)> &storedType)
{
    const QStringList types = DecoderKit::typeNames();
    const QList<DecodeOutput> outs = kit.decodeAll(listing, types);
    struct Candidate
    {
        qsizetype type;
        QByteArray json;
        Reading reading;
    };
    std::map<QString, QList<Candidate>> candidates;
    QStringList order;
    for (qsizetype t = 0; t < outs.size(); ++t) {
        if (!outs[t].error.isEmpty()) {
            *error = outs[t].error;
            return {};
        }
        for (const QByteArray &j : outs[t].jsons) {
            Reading reading = readingOf(j);
            if (!candidates.count(reading.argosId))
                order << reading.argosId;
            candidates[reading.argosId].append({t, j, std::move(reading)});
        }
    }
    QList<QByteArray> chosen;
    for (const QString &id : std::as_const(order)) {
        const QList<Candidate> &of = candidates[id];
        // A day's passes that tell no type from another (a late pass without
        // message 1 reads alike as APEX V1 and V2) leave the float as it is:
        // taken as another type, all its surfacings would be decoded again so.
        const QString stored = storedType ? storedType(id) : QString();
        auto rank = [&](const Candidate &c) {
            // Votes from the decodes that do not fit, for the type they point to.
            const auto pointers = std::count_if(of.cbegin(), of.cend(), [&](const Candidate &o) {
                return !o.reading.fits() && o.reading.pointsTo(types[c.type]);
            });
            return std::make_tuple(c.reading.fits(), pointers, c.reading.good, types[c.type] == stored);
        };
        const Candidate *best = &of.first();
        for (const Candidate &c : of)
            if (rank(c) > rank(*best))
                best = &c;
        chosen << best->json;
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
    // Whether a float's type in the store could not be read, and so was
    // not taken into the choice of its type.
    bool unread = false;
    auto decode = [&] {
        unread = false;
        if (!typeName.isEmpty()) {
            const DecodeOutput o = kit.decode(listing, typeName);
            *error = o.error;
            return o.jsons;
        }
        return decodeAuto(kit, listing, error, [&](const QString &argosId) {
            QString why;
            const QString type = store.floatType(argosId, &why);
            unread = unread || !why.isEmpty();
            return type;
        });
    };
    QList<QByteArray> jsons = decode();
    if (!error->isEmpty())
        return ImportOutcome::DecodeFailed;
    if (jsons.isEmpty())
        return notText(listing) ? ImportOutcome::NotText : ImportOutcome::NoPass;
    const qsizetype floatsBefore = report->argosIds.size(), linesBefore = report->lines.size();
    if (store.record(jsons, kit, report, error))
        return ImportOutcome::Recorded;
    // A server that restarted closed the connection, and the first write on
    // it failed: once more on a new one.
    if (report->argosIds.size() == floatsBefore && store.reconnect(nullptr)) {
        report->lines.resize(linesBefore);
        error->clear();
        if (unread) {
            jsons = decode();
            if (!error->isEmpty())
                return ImportOutcome::DecodeFailed;
        }
        if (store.record(jsons, kit, report, error))
            return ImportOutcome::Recorded;
    }
    return ImportOutcome::RecordFailed;
}

} // namespace history
