#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real HTTP proxy for one test: squid on 127.0.0.1 with a generated
// configuration that lets through only the user kUser with kPassword (basic
// authentication, checked by squid's own helper), plain requests and CONNECT
// alike. Stopped when this object goes.
class SquidProxy
{
public:
    static constexpr const char* kUser = "proxyuser";
    static constexpr const char* kPassword = "pr0xy-s3cret";

    SquidProxy() = default;
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    // Waits until the proxy accepts connections.
    bool start();
    QString startError() const { return m_startError; }
    int port() const { return m_port; }
    // "http://user:password@127.0.0.1:port", or without credentials when
    // `user` is empty.
    QString url(const QString& user, const QString& password) const;
    // What the proxy logged: one line per request it answered.
    QString accessLog() const;

private:
    bool writeFiles();

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_startError;
    int m_port = 0;
};
