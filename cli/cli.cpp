#include "cli.h"

#include "decoder_kit.h"
#include "export.h"
#include "importer.h"
#include "store.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

int fail(const QString &message, int status = 2)
{
    err() << "tolvane: " << message << Qt::endl;
    return status;
}

// The launcher starts the program in its working directory; names on the
// command line are the caller's.
QDir callerDir()
{
    const QString base = qEnvironmentVariable("TOLVANE_CALLER_DIR");
    return QDir(base.isEmpty() ? QDir::currentPath() : base);
}

QString callerPath(const QString &name) { return callerDir().absoluteFilePath(name); }

const QString dbHelp = QStringLiteral("The history store: a file, or postgresql://user@host/dbname "
                                      "(default: $TOLVANE_DB, else the user's data directory).");

// The parser's own help, under the usage line and what the command does:
// its "Usage:" paragraph names no option, and --help-all's Qt options are
// the window's, not a command's.
QString optionsText(const QCommandLineParser &p)
{
    QStringList lines = p.helpText().split(u'\n');
    while (!lines.isEmpty() && !lines.first().isEmpty())
        lines.removeFirst();
    lines.removeIf([](const QString &line) { return line.trimmed().startsWith(QLatin1String("--help-all")); });
    return lines.join(u'\n').trimmed();
}

bool parse(QCommandLineParser &p, const QStringList &arguments, const QString &syntax, const QString &about)
{
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.addOption({QStringLiteral("db"), dbHelp, QStringLiteral("URL")});
    p.addHelpOption();
    if (!p.parse(arguments)) {
        fail(QStringLiteral("%1\nusage: tolvane %2").arg(p.errorText(), syntax));
        return false;
    }
    if (p.isSet(QStringLiteral("help"))) {
        out() << "usage: tolvane " << syntax << "\n\n" << about << "\n\n" << optionsText(p) << "\n" << Qt::flush;
        return false;
    }
    return true;
}

std::unique_ptr<history::Store> openStore(const QCommandLineParser &p, history::Store::Missing missing)
{
    QString location = p.value(QStringLiteral("db"));
    if (!location.isEmpty() && !location.contains(QLatin1String("://")))
        location = callerPath(location);
    QString error;
    auto store = history::Store::open(location, &error, missing);
    if (!store)
        fail(error, 3);
    return store;
}

// "" and "-" are standard output, which run() flushes and checks. A file is
// replaced whole, so that a failed export leaves the one before; a device
// or a pipe (a FIFO, or a name under /dev such as /dev/stdout, which may
// stand for a file that the shell opened to append) is written to as it
// is, appended to and never replaced.
int writeOutput(const QString &name, const QByteArray &bytes)
{
    if (name.isEmpty() || name == QLatin1String("-")) {
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
            return fail(QStringLiteral("cannot write to standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))), 1);
        return 0;
    }
    const QString path = callerPath(name);
    const QFileInfo info(path);
    if (path.startsWith(QLatin1String("/dev/")) || path.startsWith(QLatin1String("/proc/"))
        || (info.exists() && !info.isFile() && !info.isDir())) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) || !history::writeWhole(file, bytes))
            return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()), 1);
        return 0;
    }
    if (const QString why = history::saveWhole(path, bytes); !why.isEmpty())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, why), 1);
    return 0;
}

// As the window reads a file: text holds no NUL byte, unless it is UTF-16
// with its byte order mark, which the decoders read.
int importCommand(const QStringList &arguments)
{
    const QString syntax = QStringLiteral("import [--db URL] [--type APEX1|APEX2|PROVORSBES|auto] FILE...");
    QCommandLineParser p;
    p.addOption({QStringLiteral("type"), QStringLiteral("The float type, or auto (the default)."), QStringLiteral("TYPE"),
                 QStringLiteral("auto")});
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Listings to import; - for standard input."));
    if (!parse(p, arguments, syntax,
               QStringLiteral("Decodes Argos listings and records their surfacings in the history store (made if it is not there).\n"
                              "A folder is read for its files. A text file without an Argos pass is said and is no failure;\n"
                              "a file that is not text is one (exit status 1).")))
        return p.isSet(QStringLiteral("help")) ? 0 : 2;
    const QString type = p.value(QStringLiteral("type"));
    const bool automatic = type.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0;
    const QString typeName = history::DecoderKit::typeNameOf(type);
    if (!automatic && typeName.isEmpty())
        return fail(QStringLiteral("unknown float type %1 (APEX1, APEX2, PROVORSBES or auto)").arg(type));
    if (p.positionalArguments().isEmpty())
        return fail(QStringLiteral("no file to import\nusage: tolvane %1").arg(syntax));
    auto store = openStore(p, history::Store::Missing::Create);
    if (!store)
        return 3;
    const history::DecoderKit kit;
    int status = 0;
    QStringList names;
    for (const QString &name : p.positionalArguments())
        names += name == QLatin1String("-") ? QStringList{name} : history::listingFiles({name}, callerDir());
    for (const QString &name : std::as_const(names)) {
        const bool standardInput = name == QLatin1String("-");
        const QString shown = standardInput ? QStringLiteral("standard input") : name;
        QByteArray listing;
        QString error;
        bool read = true;
        if (standardInput) {
            QFile in;
            if (in.open(stdin, QIODevice::ReadOnly))
                listing = in.readAll();
            read = in.isOpen() && in.error() == QFileDevice::NoError;
            error = in.errorString();
        } else {
            read = history::readListingFile(callerPath(name), &listing, &error);
        }
        if (!read) {
            fail(QStringLiteral("cannot read %1: %2").arg(shown, error), 1);
            status = 1;
            continue;
        }
        error.clear();
        history::RecordReport report;
        const history::ImportOutcome outcome =
            history::importListing(*store, kit, listing, automatic ? QString() : typeName, &report, &error);
        if (outcome == history::ImportOutcome::DecodeFailed) {
            fail(QStringLiteral("%1: %2").arg(shown, error), 1);
            status = 1;
            continue;
        }
        if (outcome == history::ImportOutcome::NotText) {
            fail(QStringLiteral("%1: not a listing: it holds binary data, not text").arg(shown), 1);
            status = 1;
            continue;
        }
        // A day's listing with no pass in it is no failure.
        if (outcome == history::ImportOutcome::NoPass) {
            out() << shown << ": no Argos pass found\n" << Qt::flush;
            continue;
        }
        for (const QString &line : std::as_const(report.lines))
            out() << line << "\n";
        out().flush();
        if (outcome == history::ImportOutcome::RecordFailed) {
            fail(QStringLiteral("%1: not recorded: %2").arg(shown, error), 1);
            status = 1;
        }
    }
    return status;
}

QString fixText(const history::FloatSummary &f)
{
    if (!f.lastFix)
        return QStringLiteral("no fix");
    return QStringLiteral("%1 %2 %3 %4")
        .arg(f.lastFix->time.toString(Qt::ISODate))
        .arg(f.lastFix->latitude, 0, 'f', 3)
        .arg(f.lastFix->longitude, 0, 'f', 3)
        .arg(f.lastFix->locationClass.isEmpty() ? QStringLiteral("-") : f.lastFix->locationClass);
}

int floatsCommand(const QStringList &arguments)
{
    QCommandLineParser p;
    if (!parse(p, arguments, QStringLiteral("floats [--db URL]"),
               QStringLiteral("Lists the floats in the history store: Argos ID, float type, float ID, surfacings, last fix.")))
        return p.isSet(QStringLiteral("help")) ? 0 : 2;
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1\nusage: tolvane floats [--db URL]").arg(p.positionalArguments().first()));
    auto store = openStore(p, history::Store::Missing::Fail);
    if (!store)
        return 3;
    QString error;
    const QList<history::FloatSummary> floats = store->floats(&error);
    if (!error.isEmpty())
        return fail(QStringLiteral("cannot read the history store %1: %2").arg(store->location(), error), 3);
    for (const history::FloatSummary &f : floats)
        out() << f.argosId << '\t' << f.floatType << '\t' << (f.floatId.isEmpty() ? QStringLiteral("-") : f.floatId)
              << '\t' << f.surfacings << (f.surfacings == 1 ? " surfacing" : " surfacings") << '\t' << fixText(f) << "\n";
    out().flush();
    return 0;
}

QString exportSyntax()
{
    return QStringLiteral("export [--db URL] [--float ID]... --format %1 [-o FILE|-]")
        .arg(history::exportFormatNames().join(QLatin1Char('|')));
}

int exportCommand(const QStringList &arguments)
{
    const QString syntax = exportSyntax();
    QCommandLineParser p;
    p.addOption({QStringLiteral("float"), QStringLiteral("Only this float (Argos ID); may be repeated."), QStringLiteral("ID")});
    p.addOption({QStringLiteral("format"), QStringLiteral("One of %1.").arg(history::exportFormatNames().join(QStringLiteral(", "))),
                 QStringLiteral("F")});
    p.addOption({{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("The file to write; - (the default) for standard output."),
                 QStringLiteral("FILE")});
    if (!parse(p, arguments, syntax,
               QStringLiteral("Writes the floats of the history store (all, or those named) in one format.")))
        return p.isSet(QStringLiteral("help")) ? 0 : 2;
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1\nusage: tolvane %2").arg(p.positionalArguments().first(), syntax));
    // An empty name is most often a shell variable that was not set: not
    // standard output, which "-" asks for.
    if (p.isSet(QStringLiteral("output")) && p.value(QStringLiteral("output")).isEmpty())
        return fail(QStringLiteral("-o names no file (- for standard output)\nusage: tolvane %1").arg(syntax));
    const QString format = p.value(QStringLiteral("format"));
    if (format.isEmpty())
        return fail(QStringLiteral("no --format given\nusage: tolvane %1").arg(syntax));
    const std::optional<history::ExportFormat> chosen = history::exportFormatFromName(format);
    if (!chosen)
        return fail(QStringLiteral("unknown format %1 (%2)").arg(format, history::exportFormatNames().join(QStringLiteral(", "))));
    auto store = openStore(p, history::Store::Missing::Fail);
    if (!store)
        return 3;
    QString error;
    QList<history::FloatSummary> floats = store->floats(&error);
    if (!error.isEmpty())
        return fail(QStringLiteral("cannot read the history store %1: %2").arg(store->location(), error), 3);
    QStringList wanted;
    for (const QString &id : p.values(QStringLiteral("float"))) {
        wanted << store->heldId(id);
        if (wanted.last().isEmpty())
            return fail(QStringLiteral("no float with Argos ID %1 in the history store %2").arg(id, store->location()), 4);
    }
    if (!wanted.isEmpty())
        floats.removeIf([&](const history::FloatSummary &f) { return !wanted.contains(f.argosId); });
    QList<history::Surfacing> surfacings;
    for (const history::FloatSummary &f : std::as_const(floats)) {
        // A float whose cycles cannot be read must not go missing from an export said to be made.
        surfacings += store->surfacings(f.argosId, &error);
        if (!error.isEmpty())
            return fail(QStringLiteral("cannot read the history store %1: %2").arg(store->location(), error), 3);
    }
    return writeOutput(p.value(QStringLiteral("output")), history::exportFleet(*chosen, floats, surfacings));
}

int removeCommand(const QStringList &arguments)
{
    const QString syntax = QStringLiteral("remove [--db URL] --float ID...");
    QCommandLineParser p;
    p.addOption({QStringLiteral("float"), QStringLiteral("The float to remove (Argos ID); may be repeated."), QStringLiteral("ID")});
    if (!parse(p, arguments, syntax,
               QStringLiteral("Takes floats recorded by mistake out of the history store, with their surfacings and passes.")))
        return p.isSet(QStringLiteral("help")) ? 0 : 2;
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1\nusage: tolvane %2").arg(p.positionalArguments().first(), syntax));
    const QStringList wanted = p.values(QStringLiteral("float"));
    if (wanted.isEmpty())
        return fail(QStringLiteral("no --float given\nusage: tolvane %1").arg(syntax));
    auto store = openStore(p, history::Store::Missing::Fail);
    if (!store)
        return 3;
    QList<QPair<QString, int>> removed;
    QString error;
    if (!store->removeFloats(wanted, &removed, &error))
        return fail(QStringLiteral("nothing removed from the history store %1: %2").arg(store->location(), error), 1);
    QStringList missing = wanted;
    for (const auto &[id, surfacings] : std::as_const(removed)) {
        out() << id << ": removed, " << surfacings << (surfacings == 1 ? " surfacing\n" : " surfacings\n");
        missing.removeAll(id);
    }
    out().flush();
    for (const QString &id : std::as_const(missing))
        fail(QStringLiteral("no float with Argos ID %1 in the history store %2").arg(id, store->location()), 4);
    return missing.isEmpty() ? 0 : 4;
}

} // namespace

namespace {

// As each command's own help takes them.
bool asksForHelp(const QString &word)
{
    return word == QLatin1String("help") || word == QLatin1String("--help") || word == QLatin1String("-h")
        || word == QLatin1String("-?");
}

} // namespace

bool isCommand(const QString &first)
{
    // The window's own options (Qt's -platform, -style ...) start with one
    // dash; any other first word is meant as a command, and a mistyped one
    // is better told so than answered with a window.
    return !first.isEmpty() && (!first.startsWith(u'-') || asksForHelp(first));
}

int run(const QStringList &arguments)
{
    const QString commands = QStringLiteral(
        "usage: tolvane                 (the window)\n"
        "       tolvane import [--db URL] [--type APEX1|APEX2|PROVORSBES|auto] FILE...\n"
        "       tolvane floats [--db URL]\n"
        "       tolvane %1\n"
        "       tolvane remove [--db URL] --float ID...\n"
        "tolvane COMMAND --help says what a command does and what its options mean.\n"
        "Exit status: 0 done; 1 a file not read, not a listing, not decoded, recorded or written;\n"
        "2 a wrong command line; 3 a history store that cannot be opened or read; 4 no such float.").arg(exportSyntax());
    const QString command = arguments.value(0);
    if (asksForHelp(command)) {
        out() << commands << "\n" << Qt::flush;
        return 0;
    }
    if (command != QLatin1String("import") && command != QLatin1String("floats") && command != QLatin1String("export")
        && command != QLatin1String("remove"))
        return fail(QStringLiteral("unknown command \"%1\"\n%2").arg(command, commands));
    // The parser takes the program's name first.
    QStringList args = arguments;
    args[0] = QStringLiteral("tolvane ") + arguments.first();
    int status = 0;
    if (command == QLatin1String("import"))
        status = importCommand(args);
    else if (command == QLatin1String("floats"))
        status = floatsCommand(args);
    else if (command == QLatin1String("remove"))
        status = removeCommand(args);
    else
        status = exportCommand(args);
    // What a full disk or a closed pipe refused shows only when the last of
    // the output is flushed: no success for a cut-off answer.
    out().flush();
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0)
        return fail(QStringLiteral("cannot write to standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))), 1);
    return status;
}

} // namespace cli
