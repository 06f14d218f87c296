#include "decoder_kit.h"
#include "saw.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

namespace history {

namespace {

struct TypeRow
{
    const char *word;
    const char *name;
    const char *script;
};

constexpr TypeRow typeRows[] = {
    {"APEX1", "APEX V1", "APEXreader-v1.pl"},
    {"APEX2", "APEX V2", "APEXreader-v2.pl"},
    {"PROVORSBES", "PROVOR SBE STANDARD", "PROVORreader-SBE-standard.pl"},
};

const TypeRow *rowOf(const QString &name)
{
    for (const TypeRow &r : typeRows)
        if (name == QLatin1String(r.name) || name.compare(QLatin1String(r.word), Qt::CaseInsensitive) == 0)
            return &r;
    return nullptr;
}

bool hasDecoders(const QString &dir)
{
    return !dir.isEmpty() && QFileInfo::exists(dir + QStringLiteral("/APEXreader-v1.pl"));
}

// A decoder started in its own directory; the caller waits for it.
struct Started
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
    QString error;
};

Started start(const QString &decoders, const QByteArray &listing, const QString &typeName)
{
    Started s;
    const TypeRow *row = rowOf(typeName);
    if (!row) {
        s.error = QStringLiteral("unknown float type %1").arg(typeName);
        return s;
    }
    s.dir = std::make_unique<QTemporaryDir>();
    QFile input(s.dir->filePath(QStringLiteral("temp.txt")));
    if (!s.dir->isValid() || !input.open(QIODevice::WriteOnly) || input.write(listing) != listing.size()) {
        s.error = QStringLiteral("cannot write a temporary file: %1")
                      .arg(s.dir->isValid() ? input.errorString() : s.dir->errorString());
        return s;
    }
    input.close();
    // The operator's own limits, which amend the decoders' in the working
    // directory, amend them here too: an import warns as a window's run does.
    const QString limits = QStringLiteral("tolvane-limits.txt");
    if (QFileInfo(limits).isFile()) {
        QFile own(limits);
        if (!own.copy(s.dir->filePath(limits))) {
            s.error = QStringLiteral("cannot copy %1 of the working directory: %2").arg(limits, own.errorString());
            return s;
        }
    }
    s.process = std::make_unique<QProcess>();
    s.process->setWorkingDirectory(s.dir->path());
    s.process->setProcessChannelMode(QProcess::SeparateChannels);
    s.process->setStandardOutputFile(QProcess::nullDevice());
    // The thread that starts a decoder waits for it, so the decoder lives
    // as long as it is waited for, and no longer: a killed import leaves
    // none at work.
    s.process->setChildProcessModifier([parentPid = qint64(::getpid())] { SAW::tieToParent(parentPid); });
    s.process->start(QStringLiteral("perl"),
                     {QDir(decoders).filePath(QLatin1String(row->script)), QStringLiteral("temp.txt")});
    return s;
}

DecodeOutput finish(Started &s, const QString &typeName)
{
    DecodeOutput out;
    if (!s.error.isEmpty()) {
        out.error = s.error;
        return out;
    }
    QProcess &p = *s.process;
    if (!p.waitForStarted(-1)) {
        // The system's own word for a program not found is "execvp: No such file or directory".
        out.error = QStandardPaths::findExecutable(QStringLiteral("perl")).isEmpty()
            ? QStringLiteral("cannot start the decoder: there is no program \"perl\" on the search path")
            : QStringLiteral("cannot start perl: %1").arg(p.errorString());
        return out;
    }
    p.waitForFinished(-1);
    const QString stderrText = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    QFile summary(s.dir->filePath(QStringLiteral("summary.txt")));
    if (p.exitStatus() != QProcess::NormalExit || !summary.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("the %1 decoder failed%2").arg(typeName,
            stderrText.isEmpty() ? QString() : QStringLiteral(": ") + stderrText.section(QLatin1Char('\n'), 0, 0));
        return out;
    }
    out.summary = summary.readAll();
    for (const QString &id : summaryArgosIds(out.summary)) {
        QFile json(s.dir->filePath(id + QStringLiteral(".json")));
        if (json.open(QIODevice::ReadOnly))
            out.jsons.append(json.readAll());
    }
    return out;
}

} // namespace

DecoderKit::DecoderKit(QString directory) : dir_(directory.isEmpty() ? locate() : std::move(directory)) {}

QString DecoderKit::locate()
{
    const QString env = qEnvironmentVariable("TOLVANE_DECODERS_DIR");
    if (!env.isEmpty())
        return env;
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QString app = QCoreApplication::applicationDirPath();
        candidates << app + QStringLiteral("/../../share/tolvane/decoders");
    }
#ifdef TOLVANE_SOURCE_DECODERS
    candidates << QStringLiteral(TOLVANE_SOURCE_DECODERS);
#endif
    for (const QString &c : candidates)
        if (hasDecoders(c))
            return QDir(c).canonicalPath();
    return QDir::currentPath();
}

QStringList DecoderKit::typeNames()
{
    QStringList names;
    for (const TypeRow &r : typeRows)
        names << QLatin1String(r.name);
    return names;
}

QString DecoderKit::typeNameOf(const QString &word)
{
    const TypeRow *row = rowOf(word);
    return row ? QLatin1String(row->name) : QString();
}

DecodeOutput DecoderKit::decode(const QByteArray &listing, const QString &typeName) const
{
    Started s = start(dir_, listing, typeName);
    return finish(s, typeName);
}

QList<DecodeOutput> DecoderKit::decodeAll(const QByteArray &listing, const QStringList &names) const
{
    QList<QPair<QByteArray, QString>> runs;
    for (const QString &n : names)
        runs.append({listing, n});
    return decodeMany(runs);
}

QList<DecodeOutput> DecoderKit::decodeMany(const QList<QPair<QByteArray, QString>> &runs) const
{
    std::vector<Started> running;
    for (const auto &[listing, type] : runs)
        running.push_back(start(dir_, listing, type));
    QList<DecodeOutput> out;
    for (qsizetype i = 0; i < runs.size(); ++i)
        out.append(finish(running[size_t(i)], runs[i].second));
    return out;
}

QStringList summaryArgosIds(const QByteArray &summary)
{
    QStringList ids;
    const QList<QByteArray> lines = summary.split('\n');
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i].trimmed() == "Service Argos ID") {
            const QString id = QString::fromLatin1(lines[i + 2].trimmed());
            if (!id.isEmpty() && !ids.contains(id))
                ids << id;
            i += 2;
        }
    }
    return ids;
}

} // namespace history
