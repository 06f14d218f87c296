#include "store.h"

#include "decoder_kit.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <map>
#include <optional>

namespace history {

namespace {

// The decoders' own rule: a pass more than 48 hours after the end of the
// passes before it starts a new surfacing.
constexpr qint64 surfacingGapSeconds = 48 * 3600;
// The float JSON schema this reader knows.
constexpr int floatJsonVersion = 1;

QAtomicInteger<quint64> connectionCount;

bool run(QSqlQuery &q, QString *error)
{
    if (q.exec())
        return true;
    if (error)
        *error = q.lastError().text().trimmed();
    return false;
}

bool run(QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text().trimmed();
    return false;
}

QSqlQuery prepared(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q;
}

// A transaction that writes, rolled back unless committed. On SQLite it
// takes the write lock at once (IMMEDIATE), waiting its busy time for
// another writer: begun deferred, a read would come first, and SQLite
// answers a reader that then wants to write while another commits with
// "database is locked" at once.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase &db) : db_(db)
    {
        if (db.driverName() != QLatin1String("QSQLITE")) {
            open_ = db.transaction();
            return;
        }
        QSqlQuery begin(db);
        open_ = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (!open_)
            error_ = begin.lastError().text().trimmed();
    }
    // Why it could not begin; a connection that a server closed leaves no
    // error of its own.
    QString error() const
    {
        const QString why = error_.isEmpty() ? db_.lastError().text().trimmed() : error_;
        return why.isEmpty() ? QStringLiteral("the connection to the store was lost") : why;
    }
    ~Transaction()
    {
        if (open_)
            db_.rollback();
    }
    bool isOpen() const { return open_; }
    bool commit(QString *error)
    {
        open_ = false;
        if (db_.commit())
            return true;
        if (error)
            *error = db_.lastError().text().trimmed();
        db_.rollback();
        return false;
    }

private:
    QSqlDatabase &db_;
    bool open_ = false;
    QString error_;
};

QVariant nullInt() { return QVariant(QMetaType::fromType<int>()); }
QVariant nullDouble() { return QVariant(QMetaType::fromType<double>()); }
QVariant nullText() { return QVariant(QMetaType::fromType<QString>()); }

QDateTime utc(const QJsonValue &v) { return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODate).toUTC() : QDateTime(); }
double number(const QJsonValue &v) { return v.isDouble() ? v.toDouble() : NAN; }

Fix fixOf(const QJsonObject &o)
{
    Fix f;
    f.time = utc(o.value(QLatin1String("time")));
    f.latitude = number(o.value(QLatin1String("lat")));
    f.longitude = number(o.value(QLatin1String("lon")));
    f.locationClass = o.value(QLatin1String("class")).toString();
    f.satellite = o.value(QLatin1String("satellite")).toString();
    f.qc = o.value(QLatin1String("qc")).toInt();
    if (o.contains(QLatin1String("error_radius")) || o.contains(QLatin1String("semi_major"))) {
        ErrorEllipse e;
        e.radiusM = number(o.value(QLatin1String("error_radius")));
        e.semiMajorM = number(o.value(QLatin1String("semi_major")));
        e.semiMinorM = number(o.value(QLatin1String("semi_minor")));
        e.orientationDeg = number(o.value(QLatin1String("orientation")));
        f.ellipse = e;
    }
    return f;
}

Surfacing surfacingOf(qint64 id, const QString &argosId, const QJsonObject &o)
{
    Surfacing s;
    s.id = id;
    s.argosId = argosId;
    s.firstMessage = utc(o.value(QLatin1String("first_message")));
    s.lastMessage = utc(o.value(QLatin1String("last_message")));
    if (o.value(QLatin1String("profile_number")).isDouble())
        s.profileNumber = o.value(QLatin1String("profile_number")).toInt();
    for (const QJsonValue &f : o.value(QLatin1String("fixes")).toArray())
        s.fixes.append(fixOf(f.toObject()));
    const QJsonObject c = o.value(QLatin1String("message_counts")).toObject();
    s.counts.counted = o.value(QLatin1String("message_counts")).isObject();
    s.counts.expected = c.value(QLatin1String("expected")).toInt();
    s.counts.received = c.value(QLatin1String("received")).toInt();
    s.counts.good = c.value(QLatin1String("good")).toInt();
    s.counts.repaired = c.value(QLatin1String("repaired")).toInt();
    s.counts.missing = c.value(QLatin1String("missing")).toInt();
    for (const QJsonValue &w : o.value(QLatin1String("warnings")).toArray())
        s.warnings.append(w.toString());
    for (const QJsonValue &pv : o.value(QLatin1String("properties")).toArray()) {
        const QJsonObject p = pv.toObject();
        Property prop;
        prop.key = p.value(QLatin1String("key")).toString();
        prop.name = p.value(QLatin1String("name")).toString();
        prop.text = p.value(QLatin1String("text")).toString();
        if (p.value(QLatin1String("value")).isDouble())
            prop.value = p.value(QLatin1String("value")).toDouble();
        prop.unit = p.value(QLatin1String("unit")).toString();
        s.properties.append(prop);
    }
    for (const QJsonValue &pv : o.value(QLatin1String("profiles")).toArray()) {
        const QJsonObject p = pv.toObject();
        Profile prof;
        prof.kind = p.value(QLatin1String("kind")).toString();
        const QJsonArray samples = p.value(QLatin1String("samples")).toArray();
        const QJsonArray qc = p.value(QLatin1String("qc")).toArray();
        prof.samples.reserve(samples.size());
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const QJsonArray v = samples[i].toArray();
            Sample smp;
            smp.pressure = number(v.at(0));
            smp.temperature = number(v.at(1));
            smp.salinity = number(v.at(2));
            if (i < qc.size()) {
                const QJsonArray f = qc[i].toArray();
                smp.pressureQc = f.at(0).toInt();
                smp.temperatureQc = f.at(1).toInt();
                smp.salinityQc = f.at(2).toInt();
            }
            prof.samples.append(smp);
        }
        for (const QJsonValue &b : p.value(QLatin1String("breaks")).toArray()) {
            const int before = b.toObject().value(QLatin1String("before")).toInt(-1);
            if (before >= 0 && before < prof.samples.size())
                prof.samples[before].gapBefore = true;
        }
        s.profiles.append(prof);
    }
    return s;
}

// What the listing queries read without parsing the decode: the count of
// warnings and the last fix.
struct Digest
{
    int warnings = 0;
    QVariant fixTime = nullText(), fixLat = nullDouble(), fixLon = nullDouble(), fixClass = nullText();
};

Digest digestOf(const QJsonObject &o)
{
    Digest d;
    d.warnings = int(o.value(QLatin1String("warnings")).toArray().size());
    const QJsonArray fixes = o.value(QLatin1String("fixes")).toArray();
    QString latest;
    for (const QJsonValue &fv : fixes) {
        const QJsonObject f = fv.toObject();
        const QString t = f.value(QLatin1String("time")).toString();
        // The float's last place is its last fix that the tests did not flag bad.
        if (!f.value(QLatin1String("lat")).isDouble() || !f.value(QLatin1String("lon")).isDouble() || t < latest
            || fixOf(f).failedQc())
            continue;
        latest = t;
        d.fixTime = t;
        d.fixLat = f.value(QLatin1String("lat")).toDouble();
        d.fixLon = f.value(QLatin1String("lon")).toDouble();
        d.fixClass = f.value(QLatin1String("class")).toString();
    }
    return d;
}

// Passes that name no Argos ID (pieces of a web-service answer) are no one
// float's: kept as one they would mix platforms, and their pass texts, which
// name none, could not be decoded again.
bool namesNoFloat(const QString &argosId) { return argosId == QLatin1String("unknown"); }

// An Argos ID without its leading zeros: a DS listing writes 049887, the
// web service 49887, and both are one platform.
QString numberOf(const QString &argosId)
{
    qsizetype zeros = 0;
    while (zeros + 1 < argosId.size() && argosId[zeros] == u'0')
        ++zeros;
    return argosId.mid(zeros);
}

// The Argos ID that the store holds a float by: as given, else as the same
// number written with or without leading zeros; "" for a float it does not hold.
std::optional<QString> heldArgosId(QSqlDatabase &db, const QString &argosId, QString *error)
{
    QSqlQuery exact = prepared(db, QStringLiteral("SELECT 1 FROM floats WHERE argos_id = ?"), {argosId});
    if (!run(exact, error))
        return std::nullopt;
    if (exact.next())
        return argosId;
    const QString number = numberOf(argosId);
    if (number.isEmpty() || !std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); }))
        return QString();
    QSqlQuery same = prepared(db, QStringLiteral("SELECT argos_id FROM floats WHERE ltrim(argos_id, '0') = ? ORDER BY argos_id"),
                              {number});
    if (!run(same, error))
        return std::nullopt;
    return same.next() ? same.value(0).toString() : QString();
}

QString hashOf(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString messagesPhrase(const QJsonObject &surf)
{
    const QJsonValue cv = surf.value(QLatin1String("message_counts"));
    if (!cv.isObject())
        return QStringLiteral("messages not counted");
    const QJsonObject c = cv.toObject();
    const int expected = c.value(QLatin1String("expected")).toInt();
    const int received = c.value(QLatin1String("received")).toInt();
    if (expected <= 0)
        return QStringLiteral("%1 messages").arg(received);
    return QStringLiteral("%1 of %2 messages").arg(received).arg(expected);
}

QString dayOf(const QJsonObject &surf)
{
    const QString t = surf.value(QLatin1String("first_message")).toString();
    return t.isEmpty() ? QStringLiteral("of unknown date") : t.left(10);
}

// A decoded surfacing's "Float ID" property, as the float JSON's float_id is.
QString floatIdOf(const QJsonObject &surfacing)
{
    for (const QJsonValue &p : surfacing.value(QLatin1String("properties")).toArray())
        if (p.toObject().value(QLatin1String("key")).toString() == QLatin1String("float_id"))
            return p.toObject().value(QLatin1String("text")).toString();
    return QString();
}

QString plural(qsizetype n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// A stored pass as the surfacing rule sees it; times as ISO 8601 text.
struct PassSpan
{
    QString hash;
    QString start, end;
};

// The passes cut into surfacings; each group in time order, a pass without
// a time first.
QList<QList<PassSpan>> groupsOf(QList<PassSpan> passes)
{
    std::sort(passes.begin(), passes.end(), [](const PassSpan &a, const PassSpan &b) {
        return a.start != b.start ? a.start < b.start : a.hash < b.hash;
    });
    QList<QList<PassSpan>> groups;
    QDateTime end;
    for (const PassSpan &p : std::as_const(passes)) {
        const QDateTime start = utc(QJsonValue(p.start));
        if (groups.isEmpty() || (start.isValid() && end.isValid() && end.secsTo(start) > surfacingGapSeconds)) {
            groups.append(QList<PassSpan>());
            end = QDateTime();
        }
        groups.last().append(p);
        const QDateTime e = utc(QJsonValue(p.end));
        if (e.isValid() && (!end.isValid() || e > end))
            end = e;
    }
    return groups;
}

QString keyOf(const QList<PassSpan> &group)
{
    QStringList hashes;
    for (const PassSpan &p : group)
        hashes << p.hash;
    hashes.sort();
    return hashes.join(QLatin1Char(','));
}

QString keyOf(const QSet<QString> &set)
{
    QStringList hashes(set.begin(), set.end());
    hashes.sort();
    return hashes.join(QLatin1Char(','));
}

const char *const schemaV1[] = {
    "CREATE TABLE store_info (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE floats (argos_id TEXT PRIMARY KEY, float_type TEXT NOT NULL, float_id TEXT NOT NULL)",
    "CREATE TABLE passes (hash TEXT PRIMARY KEY, argos_id TEXT NOT NULL, start_utc TEXT, end_utc TEXT,"
    " body TEXT NOT NULL)",
    "CREATE INDEX passes_by_float ON passes (argos_id, start_utc)",
    "CREATE TABLE surfacings (id BIGINT PRIMARY KEY, argos_id TEXT NOT NULL, first_message TEXT,"
    " last_message TEXT, profile_number INTEGER, expected INTEGER, received INTEGER, good INTEGER,"
    " repaired INTEGER, missing INTEGER, decoded TEXT NOT NULL)",
    "CREATE INDEX surfacings_by_float ON surfacings (argos_id, first_message)",
    "CREATE TABLE surfacing_passes (surfacing_id BIGINT NOT NULL, hash TEXT NOT NULL,"
    " PRIMARY KEY (surfacing_id, hash))",
    "CREATE INDEX surfacing_passes_by_hash ON surfacing_passes (hash)",
    "INSERT INTO store_info (name, value) VALUES ('schema_version', '1')",
    "INSERT INTO store_info (name, value) VALUES ('revision', '0')",
};

// Version 2: what the float list needs of each surfacing, in columns.
const char *const schemaV2[] = {
    "ALTER TABLE surfacings ADD COLUMN warnings INTEGER",
    "ALTER TABLE surfacings ADD COLUMN fix_time TEXT",
    "ALTER TABLE surfacings ADD COLUMN fix_lat DOUBLE PRECISION",
    "ALTER TABLE surfacings ADD COLUMN fix_lon DOUBLE PRECISION",
    "ALTER TABLE surfacings ADD COLUMN fix_class TEXT",
    // The float list reads the index alone, never the rows' long decode.
    "CREATE INDEX surfacings_listing ON surfacings (argos_id, first_message, id, last_message, fix_time, fix_lat,"
    " fix_lon, fix_class, missing, warnings)",
};

// Every write starts here: the row lock makes writers on a server take
// turns, and takes SQLite's write lock at once.
bool lockForWrite(QSqlDatabase &db, QString *error)
{
    return run(db, QStringLiteral("UPDATE store_info SET value = value WHERE name = 'revision'"), error);
}

// The last surfacing ID ever given: IDs are never given again, so that a
// reader holding one read before a removal, or before its surfacing was
// decoded again, finds nothing rather than another surfacing. Stores of
// earlier versions keep no such row; their highest ID stands for it. An
// earlier version writing the store gives MAX(id) + 1 still, which the
// highest ID here takes in.
std::optional<qint64> lastSurfacingId(QSqlDatabase &db, QString *error)
{
    QSqlQuery kept = prepared(db, QStringLiteral("SELECT value FROM store_info WHERE name = 'last_surfacing_id'"));
    QSqlQuery highest = prepared(db, QStringLiteral("SELECT MAX(id) FROM surfacings"));
    if (!run(kept, error) || !run(highest, error))
        return std::nullopt;
    const qint64 k = kept.next() ? kept.value(0).toString().toLongLong() : 0;
    const qint64 h = highest.next() ? highest.value(0).toLongLong() : 0;
    return std::max(k, h);
}

bool keepLastSurfacingId(QSqlDatabase &db, qint64 id, QString *error)
{
    QSqlQuery u = prepared(db, QStringLiteral("UPDATE store_info SET value = ? WHERE name = 'last_surfacing_id'"),
                           {QString::number(id)});
    if (!run(u, error))
        return false;
    if (u.numRowsAffected() > 0)
        return true;
    QSqlQuery i = prepared(db, QStringLiteral("INSERT INTO store_info (name, value) VALUES ('last_surfacing_id', ?)"),
                           {QString::number(id)});
    return run(i, error);
}

bool bumpRevision(QSqlDatabase &db, QString *error)
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT value FROM store_info WHERE name = 'revision'"));
    if (!run(q, error))
        return false;
    const qint64 rev = q.next() ? q.value(0).toString().toLongLong() : 0;
    QSqlQuery u = prepared(db, QStringLiteral("UPDATE store_info SET value = ? WHERE name = 'revision'"),
                           {QString::number(rev + 1)});
    return run(u, error);
}

// The names of the store's tables, or nothing with `error` set when they
// cannot be read: a file that another program holds locked, or a damaged
// one, is no store without tables (Qt's own list is empty for both). On
// the server, of the schemas that the store's statements find tables in
// (the search path: a team's store in public, where the user has a schema
// of their own too).
std::optional<QStringList> tableNames(QSqlDatabase &db, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Run at once, not prepared: SQLite reads the schema when it prepares,
    // and a failed prepare leaves no reason for the run after it.
    if (!q.exec(db.driverName() == QLatin1String("QSQLITE")
                    ? QStringLiteral("SELECT name FROM sqlite_master"
                                     " WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")
                    : QStringLiteral("SELECT table_name FROM information_schema.tables"
                                     " WHERE table_schema = ANY (current_schemas(false)) AND table_type = 'BASE TABLE'"))) {
        if (error)
            *error = q.lastError().text().trimmed();
        return std::nullopt;
    }
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

} // namespace

QString Store::defaultLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tolvane/history.sqlite");
}

Store::Store(QSqlDatabase db, QString location) : db_(std::move(db)), connection_(db_.connectionName()),
    location_(std::move(location))
{
}

Store::~Store()
{
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

bool Store::isPostgreSql() const { return db_.driverName() == QLatin1String("QPSQL"); }

QString Store::resolvedLocation(const QString &location)
{
    if (!location.isEmpty())
        return location;
    const QString named = qEnvironmentVariable("TOLVANE_DB");
    return named.isEmpty() ? defaultLocation() : named;
}

std::unique_ptr<Store> Store::open(const QString &requested, QString *error, Missing missing, int lockWaitMs)
{
    QString location = resolvedLocation(requested);
    const QString name = QStringLiteral("tolvane-history-%1").arg(++connectionCount);
    const bool server = location.startsWith(QLatin1String("postgresql://")) || location.startsWith(QLatin1String("postgres://"));
    QString shown = location;
    QSqlDatabase db;
    auto fail = [&](const QString &why) -> std::unique_ptr<Store> {
        if (error)
            *error = QStringLiteral("cannot open the history store %1: %2").arg(shown, why);
        if (db.isValid()) {
            db.close();
            db = QSqlDatabase();
        }
        QSqlDatabase::removeDatabase(name);
        return nullptr;
    };
    if (server) {
        const QUrl url(location);
        if (!url.isValid() || url.path().size() < 2)
            return fail(QStringLiteral("expected postgresql://user@host/dbname"));
        shown = url.toString(QUrl::RemovePassword);
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return fail(QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed"));
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        QString host = url.host();
        const QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("host")))
            host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        db.setHostName(host);
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName(QUrl::FullyDecoded));
        db.setPassword(url.password(QUrl::FullyDecoded));
        db.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
        // A server that takes the connection and never answers (stopped, or
        // behind a firewall that swallows it) must not hold a window or a
        // command for good; ?connect_timeout=N sets another bound.
        const QString timeout = query.queryItemValue(QStringLiteral("connect_timeout"));
        db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(timeout.toInt() > 0 ? timeout.toInt() : 10));
    } else {
        if (location.startsWith(QLatin1String("file://")))
            location = QUrl(location).toLocalFile();
        // Taken for a file name, another kind of URL would make a store
        // under a name nobody meant.
        else if (QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://")).match(location).hasMatch())
            return fail(QStringLiteral("a store is a file or postgresql://user@host/dbname"));
        location = QFileInfo(location).absoluteFilePath();
        shown = location;
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return fail(QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed"));
        const QFileInfo info(location);
        if (info.isDir())
            return fail(QStringLiteral("it is a directory"));
        if (missing == Missing::Fail && !info.exists())
            return fail(QStringLiteral("there is no such file"));
        if (!QDir().mkpath(info.absolutePath()))
            return fail(QStringLiteral("cannot create the directory %1").arg(info.absolutePath()));
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(location);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(lockWaitMs));
    }
    if (!db.open())
        return fail(db.lastError().text().trimmed());
    std::unique_ptr<Store> store(new Store(db, shown));
    db = QSqlDatabase();
    QString why;
    if (!store->prepareSchema(missing, &why)) {
        if (error)
            *error = QStringLiteral("cannot open the history store %1: %2").arg(shown, why);
        return nullptr;
    }
    return store;
}

bool Store::prepareSchema(Missing missing, QString *error)
{
    const std::optional<QStringList> tables = tableNames(db_, error);
    if (!tables)
        return false;
    if (!tables->contains(QStringLiteral("store_info"))) {
        if (missing == Missing::Fail) {
            *error = QStringLiteral("it holds no Tolvane history");
            return false;
        }
        if (!makeSchema(error))
            return false;
    }
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT value FROM store_info WHERE name = 'schema_version'"));
    if (!run(q, error))
        return false;
    const int version = q.next() ? q.value(0).toString().toInt() : 0;
    q.finish(); // read: an open read would keep the upgrade from waiting for SQLite's lock
    if (version > schemaVersion) {
        *error = QStringLiteral("its schema version %1 is newer than this Tolvane knows (%2)").arg(version).arg(schemaVersion);
        return false;
    }
    if (version < 1) {
        *error = QStringLiteral("it has no schema version");
        return false;
    }
    // A store that cannot be upgraded now (a role that may only read it,
    // another program's write under way) is read as it is; a write
    // upgrades it first.
    schema_ = version;
    if (version < 2 && upgradeTo2(error))
        schema_ = 2;
    error->clear();
    return true;
}

bool Store::upgradeForWrite(QString *error)
{
    if (schema_ >= 2)
        return true;
    QString why;
    if (!upgradeTo2(&why)) {
        *error = QStringLiteral("its schema version %1 cannot be upgraded to %2: %3").arg(schema_).arg(schemaVersion).arg(why);
        return false;
    }
    schema_ = 2;
    return true;
}

// The tables of a new store, made under a lock that every other opener
// waits for, and only when none made them meanwhile: peers, or a window's
// threads, may open a new store at the same moment.
bool Store::makeSchema(QString *error)
{
    QSqlQuery probe(db_);
    if (!probe.exec(QStringLiteral("SELECT 1"))) {
        *error = probe.lastError().text().trimmed();
        return false;
    }
    probe.finish(); // an open read would keep SQLite from waiting for the lock
    Transaction tx(db_);
    // On the server, a lock of the transaction's (its number is its name).
    if (!tx.isOpen() || (isPostgreSql() && !run(db_, QStringLiteral("SELECT pg_advisory_xact_lock(74660001)"), error))) {
        if (!tx.isOpen())
            *error = tx.error();
        return false;
    }
    const std::optional<QStringList> tables = tableNames(db_, error);
    if (!tables)
        return false;
    if (tables->contains(QStringLiteral("store_info")))
        return true; // made meanwhile
    if (!tables->isEmpty()) {
        // An existing file that is not a store is left alone.
        *error = QStringLiteral("it holds other tables and no history");
        return false;
    }
    for (const char *sql : schemaV1)
        if (!run(db_, QLatin1String(sql), error))
            return false;
    return tx.commit(error);
}

bool Store::upgradeTo2(QString *error)
{
    Transaction tx(db_);
    if (!lockForWrite(db_, error))
        return false;
    // Another Tolvane may have upgraded the store while this one waited.
    QSqlQuery done = prepared(db_, QStringLiteral("SELECT value FROM store_info WHERE name = 'schema_version'"));
    if (!run(done, error))
        return false;
    const bool upgraded = done.next() && done.value(0).toString().toInt() >= 2;
    done.finish();
    if (upgraded)
        return true;
    for (const char *sql : schemaV2)
        if (!run(db_, QLatin1String(sql), error))
            return false;
    QSqlQuery all = prepared(db_, QStringLiteral("SELECT id, decoded FROM surfacings"));
    if (!run(all, error))
        return false;
    while (all.next()) {
        const Digest d = digestOf(QJsonDocument::fromJson(all.value(1).toString().toUtf8()).object());
        QSqlQuery u = prepared(db_, QStringLiteral("UPDATE surfacings SET warnings = ?, fix_time = ?, fix_lat = ?,"
                                                   " fix_lon = ?, fix_class = ? WHERE id = ?"),
                               {d.warnings, d.fixTime, d.fixLat, d.fixLon, d.fixClass, all.value(0)});
        if (!run(u, error))
            return false;
    }
    QSqlQuery v = prepared(db_, QStringLiteral("UPDATE store_info SET value = '2' WHERE name = 'schema_version'"));
    if (!run(v, error) || !bumpRevision(db_, error))
        return false;
    return tx.commit(error);
}

bool Store::record(const QList<QByteArray> &floatJsons, const DecoderKit &decoders, RecordReport *report,
                   QString *error)
{
    RecordReport local;
    RecordReport *r = report ? report : &local;
    if (!upgradeForWrite(error))
        return false;
    bool wrote = false;
    const QHash<QString, QList<QJsonObject>> ready = decodeAgainAtOnce(floatJsons, decoders);
    for (const QByteArray &json : floatJsons) {
        const int before = r->recorded + r->updated;
        if (!recordFloat(json, decoders, ready, r, error)) {
            if (wrote)
                emit changed();
            return false;
        }
        wrote = wrote || r->recorded + r->updated > before;
    }
    if (wrote)
        emit changed();
    return true;
}

QHash<QString, QList<QJsonObject>> Store::decodeAgainAtOnce(const QList<QByteArray> &floatJsons,
                                                           const DecoderKit &decoders)
{
    // The surfacings that new passes complete, found before any write: one
    // decoder run for each float type decodes them all, where one run
    // for each would cost a decoder's start each. The write checks that
    // its surfacing is the one found here, and decodes it itself if not.
    struct Job
    {
        QByteArray text;
        QList<QPair<QString, QString>> groups; // Argos ID, group key; in time order for each float
    };
    std::map<QString, Job> jobs;
    for (const QByteArray &json : floatJsons) {
        const QJsonObject doc = QJsonDocument::fromJson(json).object();
        const QString given = doc.value(QLatin1String("argos_id")).toString();
        const QString type = doc.value(QLatin1String("float_type")).toString();
        const QString held = heldArgosId(db_, given, nullptr).value_or(QString());
        const QString argosId = held.isEmpty() ? given : held;
        QSqlQuery q = prepared(db_, QStringLiteral("SELECT hash, start_utc, end_utc FROM passes WHERE argos_id = ?"),
                               {argosId});
        if (argosId.isEmpty() || namesNoFloat(argosId) || !q.exec())
            continue;
        QSqlQuery t = prepared(db_, QStringLiteral("SELECT float_type FROM floats WHERE argos_id = ?"), {argosId});
        const bool retyped = t.exec() && t.next() && t.value(0).toString() != type;
        QList<PassSpan> spans;
        QSet<QString> stored;
        while (q.next()) {
            spans.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
            stored.insert(spans.last().hash);
        }
        std::map<QString, QString> freshText;
        QSet<QString> incomingKeys;
        for (const QJsonValue &sv : doc.value(QLatin1String("surfacings")).toArray()) {
            QSet<QString> hashes;
            for (const QJsonValue &pv : sv.toObject().value(QLatin1String("passes")).toArray()) {
                const QJsonObject p = pv.toObject();
                const QString text = p.value(QLatin1String("text")).toString();
                const QString hash = hashOf(text);
                hashes.insert(hash);
                if (stored.contains(hash) || freshText.count(hash))
                    continue;
                freshText[hash] = text;
                spans.append({hash, p.value(QLatin1String("start")).toString(), p.value(QLatin1String("end")).toString()});
            }
            incomingKeys.insert(keyOf(hashes));
        }
        if (freshText.empty() && !retyped)
            continue;
        for (const QList<PassSpan> &group : groupsOf(spans)) {
            const QString key = keyOf(group);
            const bool adds = std::any_of(group.begin(), group.end(), [&](const PassSpan &p) { return freshText.count(p.hash); });
            if ((!adds && !retyped) || incomingKeys.contains(key))
                continue;
            Job &job = jobs[type];
            for (const PassSpan &p : group) {
                if (const auto it = freshText.find(p.hash); it != freshText.end()) {
                    job.text += it->second.toUtf8();
                    continue;
                }
                QSqlQuery body = prepared(db_, QStringLiteral("SELECT body FROM passes WHERE hash = ?"), {p.hash});
                if (body.exec() && body.next())
                    job.text += body.value(0).toString().toUtf8();
            }
            job.groups.append({argosId, key});
        }
    }
    QHash<QString, QList<QJsonObject>> ready;
    QList<QPair<QByteArray, QString>> runs;
    for (const auto &[type, job] : jobs)
        runs.append({job.text, type});
    const QList<DecodeOutput> outs = decoders.decodeMany(runs);
    qsizetype i = 0;
    for (const auto &[type, job] : jobs) {
        const DecodeOutput &out = outs[i++];
        std::map<QString, QJsonArray> byFloat;
        for (const QByteArray &j : out.jsons) {
            const QJsonObject f = QJsonDocument::fromJson(j).object();
            byFloat[numberOf(f.value(QLatin1String("argos_id")).toString())] = f.value(QLatin1String("surfacings")).toArray();
        }
        std::map<QString, QStringList> keys;
        for (const auto &[argosId, key] : job.groups)
            keys[argosId] << key;
        for (const auto &[argosId, list] : keys) {
            const QJsonArray surfacings = byFloat[numberOf(argosId)];
            if (surfacings.size() != list.size())
                continue; // cut otherwise than the store's passes: each decoded on its own
            for (qsizetype k = 0; k < list.size(); ++k)
                ready[list[k]] = {surfacings[k].toObject()};
        }
    }
    return ready;
}

bool Store::recordFloat(const QByteArray &json, const DecoderKit &decoders,
                        const QHash<QString, QList<QJsonObject>> &ready, RecordReport *report, QString *error)
{
    QJsonParseError parseError;
    const QJsonObject doc = QJsonDocument::fromJson(json, &parseError).object();
    const int version = doc.value(QLatin1String("schema_version")).toInt();
    QString argosId = doc.value(QLatin1String("argos_id")).toString();
    if (parseError.error != QJsonParseError::NoError || argosId.isEmpty()) {
        *error = QStringLiteral("a decoder's JSON file could not be read: %1").arg(parseError.errorString());
        return false;
    }
    if (version < 1 || version > floatJsonVersion) {
        *error = QStringLiteral("%1: the decoder's JSON has schema version %2, this Tolvane reads %3")
                     .arg(argosId).arg(version).arg(floatJsonVersion);
        return false;
    }
    if (namesNoFloat(argosId)) {
        report->lines << QStringLiteral("%1: not recorded: its passes name no Argos ID").arg(argosId);
        return true;
    }
    // Message copies pasted without their pass headers (hex lines) have no
    // pass text to keep, nor an Argos ID: nothing that could be decoded again.
    const QJsonArray surfacings = doc.value(QLatin1String("surfacings")).toArray();
    if (std::all_of(surfacings.begin(), surfacings.end(),
                    [](const QJsonValue &sv) { return sv.toObject().value(QLatin1String("passes")).toArray().isEmpty(); })) {
        report->lines << QStringLiteral("%1: not recorded: its messages came without an Argos pass").arg(argosId);
        return true;
    }
    const QString floatType = doc.value(QLatin1String("float_type")).toString();
    // Never null: the column is NOT NULL.
    const QString floatId = doc.value(QLatin1String("float_id")).toString().append(QLatin1String(""));

    Transaction tx(db_);
    if (!tx.isOpen()) {
        *error = tx.error();
        return false;
    }
    if (!lockForWrite(db_, error))
        return false;
    // Recorded to the float as the store holds it, zeros or none.
    const std::optional<QString> held = heldArgosId(db_, argosId, error);
    if (!held)
        return false;
    if (!held->isEmpty())
        argosId = *held;

    // The passes: each stored once, by content.
    struct Incoming
    {
        QJsonObject surfacing;
        QSet<QString> hashes;
    };
    QList<Incoming> incoming;
    QSet<QString> fresh;
    for (const QJsonValue &sv : surfacings) {
        Incoming in{sv.toObject(), {}};
        for (const QJsonValue &pv : in.surfacing.value(QLatin1String("passes")).toArray()) {
            const QJsonObject p = pv.toObject();
            const QString text = p.value(QLatin1String("text")).toString();
            const QString hash = hashOf(text);
            in.hashes.insert(hash);
            if (fresh.contains(hash))
                continue;
            QSqlQuery known = prepared(db_, QStringLiteral("SELECT 1 FROM passes WHERE hash = ?"), {hash});
            if (!run(known, error))
                return false;
            if (known.next())
                continue;
            auto orNull = [](const QJsonValue &v) { return v.isString() ? QVariant(v.toString()) : nullText(); };
            QSqlQuery add = prepared(db_, QStringLiteral("INSERT INTO passes (hash, argos_id, start_utc, end_utc, body)"
                                                         " VALUES (?, ?, ?, ?, ?)"),
                                     {hash, argosId, orNull(p.value(QLatin1String("start"))),
                                      orNull(p.value(QLatin1String("end"))), text});
            if (!run(add, error))
                return false;
            fresh.insert(hash);
        }
        incoming.append(in);
    }
    // A stored surfacing decoded anew from exactly its passes, with another
    // result (the decoders or the limits changed since): the new decode
    // replaces it. A decode of some of its passes only never does.
    QSet<QString> redecoded;
    for (const Incoming &in : std::as_const(incoming)) {
        if (in.hashes.isEmpty() || in.hashes.intersects(fresh))
            continue;
        QSqlQuery q = prepared(db_, QStringLiteral("SELECT surfacing_id FROM surfacing_passes WHERE hash = ?"),
                               {*in.hashes.constBegin()});
        if (!run(q, error))
            return false;
        if (!q.next())
            continue;
        const qint64 id = q.value(0).toLongLong();
        if (q.next())
            continue;
        QSqlQuery p = prepared(db_, QStringLiteral("SELECT hash FROM surfacing_passes WHERE surfacing_id = ?"), {id});
        QSqlQuery d = prepared(db_, QStringLiteral("SELECT decoded FROM surfacings WHERE id = ?"), {id});
        if (!run(p, error) || !run(d, error))
            return false;
        QSet<QString> its;
        while (p.next())
            its.insert(p.value(0).toString());
        QJsonObject now = in.surfacing;
        now.remove(QLatin1String("passes"));
        if (its == in.hashes && d.next() && d.value(0).toString() != QString::fromUtf8(QJsonDocument(now).toJson(QJsonDocument::Compact)))
            redecoded.insert(keyOf(in.hashes));
    }
    QSqlQuery known = prepared(db_, QStringLiteral("SELECT float_type, float_id FROM floats WHERE argos_id = ?"), {argosId});
    if (!run(known, error))
        return false;
    const bool isKnown = known.next();
    // A float decoded again as another type: every surfacing of it is
    // decoded again as that type, and its float ID is that type's.
    const bool retyped = isKnown && known.value(0).toString() != floatType;
    if (fresh.isEmpty() && !retyped && redecoded.isEmpty()) {
        report->unchanged++;
        report->argosIds << argosId;
        report->lines << QStringLiteral("%1: nothing new").arg(argosId);
        return true; // the transaction wrote nothing; rolled back
    }
    // What this float's write says it did, told once the write is in: a
    // write that fails leaves nothing said of it.
    RecordReport written;
    {
        // The type of the latest decode with something new decodes them all again.
        QSqlQuery w = isKnown
            ? prepared(db_, QStringLiteral("UPDATE floats SET float_type = ?, float_id = ? WHERE argos_id = ?"),
                       {floatType, floatId.isEmpty() && !retyped ? known.value(1).toString() : floatId, argosId})
            : prepared(db_, QStringLiteral("INSERT INTO floats (argos_id, float_type, float_id) VALUES (?, ?, ?)"),
                       {argosId, floatType, floatId});
        if (!run(w, error))
            return false;
    }
    const QString storedType = floatType;

    // The float's surfacings, cut over all its stored passes.
    QList<QList<PassSpan>> groups;
    {
        QSqlQuery all = prepared(db_, QStringLiteral("SELECT hash, start_utc, end_utc FROM passes WHERE argos_id = ?"),
                                 {argosId});
        if (!run(all, error))
            return false;
        QList<PassSpan> spans;
        while (all.next())
            spans.append({all.value(0).toString(), all.value(1).toString(), all.value(2).toString()});
        groups = groupsOf(spans);
    }

    // Taken before any surfacing is deleted: the highest may be one of them.
    const std::optional<qint64> lastId = lastSurfacingId(db_, error);
    if (!lastId)
        return false;
    qint64 nextId = *lastId;

    QString retypedId = floatId;
    for (const QList<PassSpan> &group : std::as_const(groups)) {
        QSet<QString> hashes;
        qsizetype added = 0;
        for (const PassSpan &p : group) {
            hashes.insert(p.hash);
            added += fresh.contains(p.hash);
        }
        if (!added && !retyped && !redecoded.contains(keyOf(hashes)))
            continue;
        QSet<qint64> old;
        for (const QString &h : std::as_const(hashes)) {
            QSqlQuery q = prepared(db_, QStringLiteral("SELECT surfacing_id FROM surfacing_passes WHERE hash = ?"), {h});
            if (!run(q, error))
                return false;
            while (q.next())
                old.insert(q.value(0).toLongLong());
        }
        QList<QJsonObject> decoded;
        for (const Incoming &in : std::as_const(incoming))
            if (in.hashes == hashes)
                decoded.append(in.surfacing);
        if (decoded.isEmpty())
            decoded = ready.value(keyOf(group));
        if (decoded.isEmpty()) {
            // Passes of this surfacing came in several pastes: decode them all.
            QByteArray text;
            for (const PassSpan &p : group) {
                QSqlQuery q = prepared(db_, QStringLiteral("SELECT body FROM passes WHERE hash = ?"), {p.hash});
                if (!run(q, error))
                    return false;
                if (q.next())
                    text += q.value(0).toString().toUtf8();
            }
            const DecodeOutput out = decoders.decode(text, storedType);
            if (!out.error.isEmpty()) {
                *error = QStringLiteral("%1: cannot decode the surfacing again: %2").arg(argosId, out.error);
                return false;
            }
            for (const QByteArray &j : out.jsons) {
                const QJsonObject f = QJsonDocument::fromJson(j).object();
                if (numberOf(f.value(QLatin1String("argos_id")).toString()) != numberOf(argosId))
                    continue;
                for (const QJsonValue &sv : f.value(QLatin1String("surfacings")).toArray())
                    decoded.append(sv.toObject());
            }
            if (decoded.isEmpty()) {
                *error = QStringLiteral("%1: decoding the surfacing again gave nothing").arg(argosId);
                return false;
            }
        }
        for (qint64 id : std::as_const(old)) {
            QSqlQuery d1 = prepared(db_, QStringLiteral("DELETE FROM surfacing_passes WHERE surfacing_id = ?"), {id});
            QSqlQuery d2 = prepared(db_, QStringLiteral("DELETE FROM surfacings WHERE id = ?"), {id});
            if (!run(d1, error) || !run(d2, error))
                return false;
        }
        for (QJsonObject s : std::as_const(decoded)) {
            if (retyped && retypedId.isEmpty())
                retypedId = floatIdOf(s);
            const qint64 id = ++nextId;
            const QString day = dayOf(s);
            const QString messages = messagesPhrase(s);
            s.remove(QLatin1String("passes"));
            const Digest d = digestOf(s);
            const QJsonObject c = s.value(QLatin1String("message_counts")).toObject();
            auto count = [&](const char *k) {
                return s.value(QLatin1String("message_counts")).isObject() ? QVariant(c.value(QLatin1String(k)).toInt()) : nullInt();
            };
            const QJsonValue profile = s.value(QLatin1String("profile_number"));
            auto text = [&](const char *k) {
                const QJsonValue v = s.value(QLatin1String(k));
                return v.isString() ? QVariant(v.toString()) : nullText();
            };
            QSqlQuery add = prepared(db_, QStringLiteral(
                "INSERT INTO surfacings (id, argos_id, first_message, last_message, profile_number, expected, received,"
                " good, repaired, missing, decoded, warnings, fix_time, fix_lat, fix_lon, fix_class)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {id, argosId, text("first_message"), text("last_message"),
                 profile.isDouble() ? QVariant(profile.toInt()) : nullInt(), count("expected"), count("received"),
                 count("good"), count("repaired"), count("missing"),
                 QString::fromUtf8(QJsonDocument(s).toJson(QJsonDocument::Compact)), d.warnings, d.fixTime, d.fixLat,
                 d.fixLon, d.fixClass});
            if (!run(add, error))
                return false;
            for (const QString &h : std::as_const(hashes)) {
                QSqlQuery link = prepared(db_, QStringLiteral("INSERT INTO surfacing_passes (surfacing_id, hash) VALUES (?, ?)"),
                                          {id, h});
                if (!run(link, error))
                    return false;
            }
            if (old.isEmpty()) {
                written.recorded++;
                written.lines << QStringLiteral("%1: surfacing %2 recorded, %3, %4")
                                    .arg(argosId, day, plural(group.size(), "pass", "passes"), messages);
            } else if (!added) {
                written.updated++;
                written.lines << QStringLiteral("%1: surfacing %2 decoded again as %3, %4")
                                    .arg(argosId, day, floatType, messages);
            } else {
                written.updated++;
                // "now" stands before a count; without one the line would read "now messages not counted".
                const bool counted = s.value(QLatin1String("message_counts")).isObject();
                written.lines << QStringLiteral("%1: surfacing %2, %3, %4")
                                    .arg(argosId, day, plural(added, "new pass", "new passes"),
                                         counted ? QStringLiteral("now ") + messages : messages);
            }
        }
    }
    if (retyped && retypedId != floatId) {
        // The pasted passes did not name the float, an earlier surfacing does.
        QSqlQuery w = prepared(db_, QStringLiteral("UPDATE floats SET float_id = ? WHERE argos_id = ?"), {retypedId, argosId});
        if (!run(w, error))
            return false;
    }
    if (nextId != *lastId && !keepLastSurfacingId(db_, nextId, error))
        return false;
    if (writeHook_)
        writeHook_();
    if (!bumpRevision(db_, error) || !tx.commit(error))
        return false;
    report->lines += written.lines;
    report->recorded += written.recorded;
    report->updated += written.updated;
    report->argosIds << argosId;
    return true;
}

bool Store::removeFloats(const QStringList &argosIds, QList<QPair<QString, int>> *removed, QString *error)
{
    removed->clear();
    Transaction tx(db_);
    if (!tx.isOpen()) {
        *error = tx.error();
        return false;
    }
    if (!lockForWrite(db_, error))
        return false;
    const std::optional<qint64> lastId = lastSurfacingId(db_, error);
    if (!lastId || !keepLastSurfacingId(db_, *lastId, error))
        return false;
    for (const QString &id : argosIds) {
        QSqlQuery known = prepared(db_, QStringLiteral("SELECT COUNT(*) FROM floats WHERE argos_id = ?"), {id});
        QSqlQuery count = prepared(db_, QStringLiteral("SELECT COUNT(*) FROM surfacings WHERE argos_id = ?"), {id});
        if (!run(known, error) || !run(count, error))
            return false;
        if (!known.next() || known.value(0).toInt() == 0)
            continue;
        removed->append({id, count.next() ? count.value(0).toInt() : 0});
        known.finish();
        count.finish();
        for (const char *sql : {"DELETE FROM surfacing_passes WHERE surfacing_id IN (SELECT id FROM surfacings WHERE argos_id = ?)",
                                "DELETE FROM surfacings WHERE argos_id = ?", "DELETE FROM passes WHERE argos_id = ?",
                                "DELETE FROM floats WHERE argos_id = ?"}) {
            QSqlQuery d = prepared(db_, QString::fromLatin1(sql), {id});
            if (!run(d, error))
                return false;
        }
    }
    if (removed->isEmpty())
        return true; // nothing written; rolled back
    if (writeHook_)
        writeHook_();
    if (!bumpRevision(db_, error) || !tx.commit(error))
        return false;
    emit changed();
    return true;
}

QList<FloatSummary> Store::floats(QString *error)
{
    QList<FloatSummary> out;
    std::map<QString, qsizetype> at;
    QSqlQuery f = prepared(db_, QStringLiteral("SELECT argos_id, float_type, float_id FROM floats ORDER BY argos_id"));
    if (!run(f, error))
        return out;
    while (f.next()) {
        FloatSummary s;
        s.argosId = f.value(0).toString();
        s.floatType = f.value(1).toString();
        s.floatId = f.value(2).toString();
        at[s.argosId] = out.size();
        out.append(s);
    }
    // A store of the first schema, not yet upgraded, has its surfacings' last
    // fix and warnings in their decodes alone, until another upgrades it.
    if (schema_ < 2) {
        QSqlQuery v = prepared(db_, QStringLiteral("SELECT value FROM store_info WHERE name = 'schema_version'"));
        if (v.exec() && v.next() && v.value(0).toString().toInt() >= 2)
            schema_ = 2;
    }
    const bool digested = schema_ >= 2;
    QSqlQuery q = prepared(db_, digested ? QStringLiteral(
        "SELECT argos_id, last_message, fix_time, fix_lat, fix_lon, fix_class, missing, warnings"
        " FROM surfacings ORDER BY argos_id, first_message, id")
                                         : QStringLiteral("SELECT argos_id, last_message, decoded, missing"
                                                          " FROM surfacings ORDER BY argos_id, first_message, id"));
    q.setForwardOnly(true);
    if (!run(q, error))
        return out;
    // ISO 8601 UTC texts sort as their times do: compared as text, and
    // parsed once for each float.
    struct Latest
    {
        QString report, fixTime;
        double lat = NAN, lon = NAN;
        QString fixClass;
    };
    std::vector<Latest> latest(size_t(out.size()));
    while (q.next()) {
        const auto it = at.find(q.value(0).toString());
        if (it == at.end())
            continue;
        FloatSummary &s = out[it->second];
        Latest &l = latest[size_t(it->second)];
        s.surfacings++;
        const QString last = q.value(1).toString();
        if (last > l.report)
            l.report = last;
        const Digest d = digested ? Digest{q.value(7).toInt(), q.value(2), q.value(3), q.value(4), q.value(5)}
                                  : digestOf(QJsonDocument::fromJson(q.value(2).toString().toUtf8()).object());
        if (!d.fixTime.isNull()) {
            const QString t = d.fixTime.toString();
            if (t >= l.fixTime) {
                l.fixTime = t;
                l.lat = d.fixLat.toDouble();
                l.lon = d.fixLon.toDouble();
                l.fixClass = d.fixClass.toString();
            }
        }
        const int missing = q.value(digested ? 6 : 3).toInt();
        s.health = missing > 0 ? Health::MissingMessages : d.warnings > 0 ? Health::Warning : Health::Good;
    }
    for (qsizetype i = 0; i < out.size(); ++i) {
        const Latest &l = latest[size_t(i)];
        out[i].lastReport = utc(QJsonValue(l.report));
        if (!l.fixTime.isEmpty()) {
            Fix fix;
            fix.time = utc(QJsonValue(l.fixTime));
            fix.latitude = l.lat;
            fix.longitude = l.lon;
            fix.locationClass = l.fixClass;
            out[i].lastFix = fix;
        }
    }
    return out;
}

QString Store::heldId(const QString &argosId)
{
    return heldArgosId(db_, argosId, nullptr).value_or(QString());
}

QString Store::floatType(const QString &argosId, QString *error)
{
    QString why;
    const std::optional<QString> held = heldArgosId(db_, argosId, &why);
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT float_type FROM floats WHERE argos_id = ?"), {held.value_or(QString())});
    if (!held || (!held->isEmpty() && !run(q, &why))) {
        // A connection that a server closed leaves no error of its own.
        if (error)
            *error = why.isEmpty() ? QStringLiteral("the connection to the store was lost") : why;
        return QString();
    }
    return !held->isEmpty() && q.next() ? q.value(0).toString() : QString();
}

QList<Surfacing> Store::surfacings(const QString &argosId, QString *error)
{
    QList<Surfacing> out;
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT id, decoded FROM surfacings WHERE argos_id = ?"
                                               " ORDER BY first_message, id"), {argosId});
    q.setForwardOnly(true);
    if (!run(q, error))
        return out;
    while (q.next())
        out.append(surfacingOf(q.value(0).toLongLong(), argosId,
                               QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object()));
    return out;
}

QList<QDateTime> Store::surfacingTimes(const QString &argosId, QString *error)
{
    QList<QDateTime> out;
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT first_message FROM surfacings WHERE argos_id = ?"
                                               " ORDER BY first_message, id"), {argosId});
    q.setForwardOnly(true);
    if (!run(q, error))
        return out;
    while (q.next())
        out.append(utc(q.value(0).toString()));
    return out;
}

bool Store::reconnect(QString *error)
{
    db_.close();
    if (db_.open())
        return true;
    if (error)
        *error = db_.lastError().text().trimmed();
    return false;
}

qint64 Store::revision()
{
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT value FROM store_info WHERE name = 'revision'"));
    return q.exec() && q.next() ? q.value(0).toString().toLongLong() : -1;
}

QStringList Store::passTexts(qint64 surfacingId, QString *error)
{
    QStringList out;
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT p.body FROM passes p JOIN surfacing_passes l ON l.hash = p.hash"
                                               " WHERE l.surfacing_id = ? ORDER BY p.start_utc, p.hash"), {surfacingId});
    if (!run(q, error))
        return {};
    while (q.next())
        out << q.value(0).toString();
    return out;
}

} // namespace history
