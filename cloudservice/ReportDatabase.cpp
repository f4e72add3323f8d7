#include "cloudservice/ReportDatabase.h"

#include "cloudservice/HaltedReleases.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>
#include <atomic>

namespace {

const char* const schema[] = {
    "CREATE TABLE IF NOT EXISTS reports ("
    " installation_id TEXT NOT NULL, report_id TEXT NOT NULL,"
    " software_root TEXT NOT NULL, version_type TEXT NOT NULL,"
    " to_version TEXT NOT NULL, from_version TEXT NOT NULL,"
    " outcome TEXT NOT NULL, kind TEXT NOT NULL, reason TEXT NOT NULL,"
    " exit_code BIGINT, exit_signal BIGINT, at_ms BIGINT NOT NULL, received_ms BIGINT NOT NULL,"
    " UNIQUE (installation_id, report_id))",
    "CREATE INDEX IF NOT EXISTS reports_by_release"
    " ON reports (software_root, version_type, to_version, received_ms)",
    "CREATE TABLE IF NOT EXISTS release_state ("
    " software_root TEXT NOT NULL, version_type TEXT NOT NULL, version TEXT NOT NULL,"
    " halted INTEGER NOT NULL, halted_ms BIGINT NOT NULL, halt_reason TEXT NOT NULL,"
    " resumed_ms BIGINT NOT NULL,"
    " PRIMARY KEY (software_root, version_type, version))",
};

const char* const insertReport =
    "INSERT INTO reports (installation_id, report_id, software_root, version_type, to_version,"
    " from_version, outcome, kind, reason, exit_code, exit_signal, at_ms, received_ms)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (installation_id, report_id) DO NOTHING";

// Download and disk-space failures say more about the installation's
// surroundings than about the release, so they do not count as bad.
const char* const countReports =
    "SELECT COUNT(DISTINCT installation_id), COUNT(DISTINCT CASE WHEN outcome = 'rolledBack'"
    " OR (outcome = 'failed' AND kind IN ('installation', 'damagedPackage', 'notVerified'))"
    " THEN installation_id END)"
    " FROM reports WHERE software_root = ? AND version_type = ? AND to_version = ?"
    " AND received_ms > ?";

const char* const haltRelease =
    "INSERT INTO release_state (software_root, version_type, version, halted, halted_ms,"
    " halt_reason, resumed_ms) VALUES (?, ?, ?, 1, ?, ?, 0)"
    " ON CONFLICT (software_root, version_type, version) DO UPDATE SET halted = 1,"
    " halted_ms = excluded.halted_ms, halt_reason = excluded.halt_reason";

const char* const resumeRelease =
    "INSERT INTO release_state (software_root, version_type, version, halted, halted_ms,"
    " halt_reason, resumed_ms) VALUES (?, ?, ?, 0, 0, '', ?)"
    " ON CONFLICT (software_root, version_type, version) DO UPDATE SET halted = 0,"
    " resumed_ms = excluded.resumed_ms";

// A null QString binds as NULL, which the NOT NULL text columns refuse.
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QString("")) : QVariant(value);
}

QVariant nullable(const QVariant& value)
{
    return value.isNull() ? QVariant(QVariant::LongLong) : value;
}

QString lastError(const QSqlError& error)
{
    return error.text().trimmed();
}

} // namespace

ReportDatabase::ReportDatabase()
{
    static std::atomic<int> connections{0};
    m_connectionName = QString("cloudservice-%1").arg(++connections);
}

ReportDatabase::~ReportDatabase()
{
    if (!m_database.isValid())
        return;
    m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString ReportDatabase::defaultUrl(const QString& catalogFile)
{
    return "sqlite:" + QFileInfo(catalogFile).absoluteDir().filePath("cloudservice.sqlite");
}

bool ReportDatabase::isValidUrl(const QString& url, QString& errorText)
{
    if (url.startsWith("sqlite:") && url.size() > 7)
        return true;
    const QUrl parsed(url, QUrl::StrictMode);
    const bool postgres = parsed.scheme() == "postgresql" || parsed.scheme() == "postgres";
    if (postgres && parsed.isValid() && !parsed.host().isEmpty() && !parsed.userName().isEmpty() &&
        parsed.path().size() > 1)
        return true;
    errorText = QString("--database must be sqlite:PATH or "
                        "postgresql://USER[:PASSWORD]@HOST[:PORT]/NAME, not \"%1\"")
                    .arg(url);
    return false;
}

bool ReportDatabase::open(const QString& url, QString& errorText)
{
    if (!isValidUrl(url, errorText))
        return false;
    const bool sqlite = url.startsWith("sqlite:");
    m_database = QSqlDatabase::addDatabase(sqlite ? "QSQLITE" : "QPSQL", m_connectionName);
    if (!m_database.isValid()) {
        errorText =
            QString("the Qt SQL driver for %1 is not installed")
                .arg(sqlite ? "SQLite (libqt5sql5-sqlite)" : "PostgreSQL (libqt5sql5-psql)");
        return false;
    }
    if (sqlite) {
        m_database.setDatabaseName(url.mid(7));
        // Instances and the release command may write at the same time.
        m_database.setConnectOptions("QSQLITE_BUSY_TIMEOUT=10000");
    } else {
        const QUrl parsed(url);
        m_database.setHostName(parsed.host());
        m_database.setPort(parsed.port(5432));
        m_database.setUserName(parsed.userName());
        m_database.setPassword(parsed.password());
        m_database.setDatabaseName(parsed.path().mid(1));
        // Creating what exists already is the rule at every start, not news.
        m_database.setConnectOptions("connect_timeout=5;options='-c client_min_messages=warning'");
    }
    if (!m_database.open()) {
        errorText = QString("cannot open the database: %1").arg(lastError(m_database.lastError()));
        return false;
    }
    if (sqlite && !run("PRAGMA journal_mode=WAL", {}, errorText))
        return false;
    return createTables(errorText);
}

bool ReportDatabase::createTables(QString& errorText)
{
    for (const char* statement : schema) {
        if (!run(statement, {}, errorText))
            return false;
    }
    return true;
}

bool ReportDatabase::run(const QString& sql, const QVariantList& values, QString& errorText)
{
    QSqlQuery query(m_database);
    // PostgreSQL prepares no table definitions: those run as they are.
    bool ok = values.isEmpty() ? query.exec(sql) : query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (ok && !values.isEmpty())
        ok = query.exec();
    if (!ok)
        errorText = lastError(query.lastError());
    return ok;
}

bool ReportDatabase::insert(const QVector<OutcomeReport>& reports, QString& errorText)
{
    if (!m_database.transaction()) {
        errorText = lastError(m_database.lastError());
        return false;
    }
    QSqlQuery query(m_database);
    bool ok = query.prepare(insertReport);
    for (int i = 0; ok && i < reports.size(); ++i) {
        const OutcomeReport& r = reports.at(i);
        for (const QVariant& value :
             {text(r.installationId), text(r.reportId), text(r.softwareRoot), text(r.versionType),
              text(r.toVersion), text(r.fromVersion), text(r.outcome), text(r.kind), text(r.reason),
              nullable(r.exitCode), nullable(r.signal), QVariant(r.atMs), QVariant(r.receivedMs)})
            query.addBindValue(value);
        ok = query.exec();
    }
    if (ok && m_database.commit())
        return true;
    errorText = lastError(query.lastError().isValid() ? query.lastError() : m_database.lastError());
    m_database.rollback();
    return false;
}

bool ReportDatabase::counts(const QString& root, const QString& type, const QString& version,
                            qint64 sinceMs, Counts& counts, QString& errorText)
{
    QSqlQuery query(m_database);
    if (!query.prepare(countReports)) {
        errorText = lastError(query.lastError());
        return false;
    }
    for (const QVariant& value :
         {QVariant(root), QVariant(type), QVariant(version), QVariant(sinceMs)})
        query.addBindValue(value);
    if (!query.exec() || !query.next()) {
        errorText = lastError(query.lastError());
        return false;
    }
    counts.installations = query.value(0).toLongLong();
    counts.bad = query.value(1).toLongLong();
    return true;
}

bool ReportDatabase::state(const QString& root, const QString& type, const QString& version,
                           State& state, QString& errorText)
{
    QSqlQuery query(m_database);
    query.prepare("SELECT halted, halted_ms, halt_reason, resumed_ms FROM release_state"
                  " WHERE software_root = ? AND version_type = ? AND version = ?");
    for (const QVariant& value : {QVariant(root), QVariant(type), QVariant(version)})
        query.addBindValue(value);
    if (!query.exec()) {
        errorText = lastError(query.lastError());
        return false;
    }
    state = State();
    if (query.next())
        state = State{query.value(0).toInt() != 0, query.value(1).toLongLong(),
                      query.value(2).toString(), query.value(3).toLongLong()};
    return true;
}

bool ReportDatabase::halt(const QString& root, const QString& type, const QString& version,
                          const QString& reason, qint64 nowMs, QString& errorText)
{
    return run(haltRelease, {root, type, version, nowMs, text(reason)}, errorText);
}

bool ReportDatabase::resume(const QString& root, const QString& type, const QString& version,
                            qint64 nowMs, QString& errorText)
{
    return run(resumeRelease, {root, type, version, nowMs}, errorText);
}

bool ReportDatabase::haltedReleases(QSet<QString>& keys, QString& errorText)
{
    QSqlQuery query(m_database);
    if (!query.exec("SELECT software_root, version_type, version FROM release_state"
                    " WHERE halted = 1")) {
        errorText = lastError(query.lastError());
        return false;
    }
    keys.clear();
    while (query.next())
        keys.insert(HaltedReleases::key(query.value(0).toString(), query.value(1).toString(),
                                        query.value(2).toString()));
    return true;
}
