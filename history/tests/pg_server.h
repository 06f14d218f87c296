#pragma once

// A PostgreSQL server of the test's own: initdb in a temporary directory
// and pg_ctl on a Unix socket there, as an unprivileged user (the server
// refuses to run as root). Stopped when the object goes.

#include <QString>
#include <QTemporaryDir>

class PgServer
{
public:
    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Starts the server; false with `why` when it cannot be started here.
    bool start(QString *why);
    bool isRunning() const { return running_; }
    // A new empty database and the store URL that reaches it.
    QString newDatabaseUrl(const QString &name, QString *why);
    // Stops and starts the server, as a maintenance would: every
    // connection to it is dropped.
    bool restart(QString *why);
    // Stops the server for a while, and starts it again on the same data.
    bool pause(QString *why);
    bool resume(QString *why);

private:
    bool runTool(const QString &tool, const QStringList &arguments, QString *why);
    bool control(const QString &action, QString *why);

    QTemporaryDir root_;
    QString bin_;
    bool running_ = false;
};
