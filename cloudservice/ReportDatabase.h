#pragma once

#include "cloudservice/OutcomeReport.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

// The outcome reports and the halt state of releases, in SQLite or
// PostgreSQL through QtSql, with the same SQL text on both. One object is
// one connection, to be used by the thread that opened it.
class ReportDatabase
{
public:
    struct Counts
    {
        qint64 installations = 0; // distinct installations that reported the release
        qint64 bad = 0;           // of those, distinct ones it failed or was taken back on
    };
    struct State
    {
        bool halted = false;
        qint64 haltedMs = 0;
        QString haltReason;
        qint64 resumedMs = 0; // reports received before it no longer count
    };

    ReportDatabase();
    ~ReportDatabase();
    ReportDatabase(const ReportDatabase&) = delete;
    ReportDatabase& operator=(const ReportDatabase&) = delete;

    // "sqlite:cloudservice.sqlite" beside the catalog.
    static QString defaultUrl(const QString& catalogFile);
    // Checks the form of a --database value without connecting.
    static bool isValidUrl(const QString& url, QString& errorText);

    // Connects to "sqlite:PATH" or "postgresql://USER[:PASSWORD]@HOST[:PORT]/NAME"
    // and makes the tables that are missing.
    bool open(const QString& url, QString& errorText);
    // All in one transaction; a report already stored for its installation
    // is left as it was.
    bool insert(const QVector<OutcomeReport>& reports, QString& errorText);
    bool counts(const QString& root, const QString& type, const QString& version, qint64 sinceMs,
                Counts& counts, QString& errorText);
    bool state(const QString& root, const QString& type, const QString& version, State& state,
               QString& errorText);
    bool halt(const QString& root, const QString& type, const QString& version,
              const QString& reason, qint64 nowMs, QString& errorText);
    bool resume(const QString& root, const QString& type, const QString& version, qint64 nowMs,
                QString& errorText);
    // Keys as HaltedReleases::key().
    bool haltedReleases(QSet<QString>& keys, QString& errorText);

private:
    bool createTables(QString& errorText);
    bool run(const QString& sql, const QVariantList& values, QString& errorText);

    QString m_connectionName;
    QSqlDatabase m_database;
};
