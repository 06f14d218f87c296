#include "pg_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace {

bool asRoot() { return ::geteuid() == 0; }

// The directory's owner becomes the user the server runs as.
bool handOver(const QString &path)
{
    if (!asRoot())
        return true;
    const passwd *pw = ::getpwnam("nobody");
    return pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

} // namespace

PgServer::~PgServer()
{
    if (running_) {
        QString ignored;
        runTool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), root_.filePath(QStringLiteral("data")),
                                           QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                           QStringLiteral("stop")}, &ignored);
    }
}

bool PgServer::runTool(const QString &tool, const QStringList &arguments, QString *why)
{
    QProcess p;
    QString program = bin_ + QLatin1Char('/') + tool;
    QStringList args = arguments;
    if (asRoot()) {
        args.prepend(program);
        args = QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")} + args;
        program = QStringLiteral("runuser");
    }
    p.setWorkingDirectory(root_.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(-1) || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = QStringLiteral("%1 failed: %2").arg(tool,
            QString::fromLocal8Bit(p.readAll()).trimmed().section(QLatin1Char('\n'), -1).left(200) + p.errorString());
        return false;
    }
    return true;
}

bool PgServer::start(QString *why)
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    if (versions.isEmpty() || !QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(versions.last()))) {
        *why = QStringLiteral("no initdb in /usr/lib/postgresql");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *why = QStringLiteral("Qt's QPSQL driver is not installed");
        return false;
    }
    bin_ = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(versions.last());
    const QString data = root_.filePath(QStringLiteral("data"));
    const QString socket = root_.filePath(QStringLiteral("socket"));
    if (!root_.isValid() || !QDir().mkpath(data) || !QDir().mkpath(socket)
        || !QFile::setPermissions(root_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                    | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup)
        || !handOver(data) || !handOver(socket) || !handOver(root_.path())) {
        *why = QStringLiteral("cannot prepare %1 for the server").arg(root_.path());
        return false;
    }
    if (!runTool(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"),
                                            QStringLiteral("-U"), QStringLiteral("tolvane"), QStringLiteral("-E"),
                                            QStringLiteral("UTF8"), QStringLiteral("--no-sync")}, why))
        return false;
    if (!control(QStringLiteral("start"), why))
        return false;
    running_ = true;
    return true;
}

bool PgServer::control(const QString &action, QString *why)
{
    return runTool(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), root_.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                    root_.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-m"),
                    QStringLiteral("fast"), QStringLiteral("-o"),
                    QStringLiteral("-k %1 -c listen_addresses= -c fsync=off").arg(root_.filePath(QStringLiteral("socket"))),
                    action},
                   why);
}

bool PgServer::restart(QString *why) { return running_ && control(QStringLiteral("restart"), why); }
bool PgServer::pause(QString *why) { return running_ && control(QStringLiteral("stop"), why); }
bool PgServer::resume(QString *why) { return running_ && control(QStringLiteral("start"), why); }

QString PgServer::newDatabaseUrl(const QString &name, QString *why)
{
    const QString socket = root_.filePath(QStringLiteral("socket"));
    const QString connection = QUuid::createUuid().toString();
    bool ok;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(socket);
        db.setUserName(QStringLiteral("tolvane"));
        db.setDatabaseName(QStringLiteral("postgres"));
        ok = db.open();
        if (ok) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
            if (!ok)
                *why = q.lastError().text();
        } else {
            *why = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok ? QStringLiteral("postgresql://tolvane@/%1?host=%2").arg(name, socket) : QString();
}
