#include "cloudservice/ServiceOptions.h"

#include "cloudservice/ReportDatabase.h"

#include <QStringList>

namespace {

bool toNumber(const QString& text, long long minimum, long long maximum, long long& value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= minimum && value <= maximum;
}

} // namespace

bool ServiceOptions::parse(int argc, char** argv, QString& errorText)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        const int equals = name.indexOf('=');
        if (name.startsWith("--") && equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            help = true;
            continue;
        }
        if (name == "--metrics") {
            metrics = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                errorText = QString("option %1 needs a value").arg(name);
                return false;
            }
            value = arguments.at(++i);
        }
        long long number = 0;
        if (name == "--host") {
            host = value;
        } else if (name == "--port") {
            if (!toNumber(value, 0, 65535, number)) {
                errorText = QString("--port must be 0 to 65535, not \"%1\"").arg(value);
                return false;
            }
            port = int(number);
        } else if (name == "--cert") {
            certificateFile = value;
        } else if (name == "--key") {
            keyFile = value;
        } else if (name == "--catalog") {
            catalogFile = value;
        } else if (name == "--packages") {
            packagesFolder = value;
        } else if (name == "--database") {
            if (!ReportDatabase::isValidUrl(value, errorText))
                return false;
            databaseUrl = value;
        } else if (name == "--threads") {
            if (!toNumber(value, 1, 4096, number)) {
                errorText = QString("--threads must be 1 to 4096, not \"%1\"").arg(value);
                return false;
            }
            threads = int(number);
        } else if (name == "--throttle-kbps") {
            if (!toNumber(value, 0, 1LL << 40, throttleKbps)) {
                errorText = QString("--throttle-kbps must be a whole number >= 0");
                return false;
            }
        } else if (name == "--fail-package-after") {
            if (!toNumber(value, 0, 1LL << 62, failPackageAfter)) {
                errorText = QString("--fail-package-after must be a whole number >= 0");
                return false;
            }
        } else if (name == "--delay-ms") {
            if (!toNumber(value, 0, 600000, number)) {
                errorText = QString("--delay-ms must be 0 to 600000");
                return false;
            }
            delayMs = int(number);
        } else {
            errorText = QString("unknown option \"%1\" (see --help)").arg(name);
            return false;
        }
    }
    if (help)
        return true;
    if (catalogFile.isEmpty()) {
        errorText = "--catalog FILE is required (see --help)";
        return false;
    }
    if (certificateFile.isEmpty() != keyFile.isEmpty()) {
        errorText = "HTTPS needs both --cert and --key";
        return false;
    }
    if (databaseUrl.isEmpty())
        databaseUrl = ReportDatabase::defaultUrl(catalogFile);
    return true;
}

QString ServiceOptions::helpText()
{
    return QString(R"(Usage: cloudservice --catalog FILE [options]
       cloudservice release show|rollout|halt|resume ... (release --help)

A stand-in for the vendor's cloud service. It answers the updater's signed
version check, takes its outcome reports and serves update packages.

  POST /cloudService/version/checkVersion   the version check
  POST /cloudService/update/report          outcome reports of installations
  GET  /metrics                             counters and state (--metrics)
  GET  /packages/<file>                     a package from --packages, with
                                            Content-Length and Range support

Options:
  --catalog FILE      release catalog (JSON, see README.md). Required. Held
                      in memory and re-read when the file changes (looked at
                      once a second at most); a file that fails to parse
                      keeps the last good catalog and the reason is logged.
                      A release may name its signed release document
                      ("release": FILE), the catalog newer signed roots
                      ("roots": [FILE, ...], oldest first); paths are
                      relative to the catalog's folder. They are re-read
                      with the catalog only: touch it after re-signing.
  --packages DIR      folder served below /packages/ (nothing is served when
                      not given). Paths with ".." or leading outside the
                      folder are refused.
  --database URL      where outcome reports and halts are kept:
                      sqlite:PATH or postgresql://USER[:PASSWORD]@HOST[:PORT]/NAME
                      (default: sqlite:cloudservice.sqlite beside the catalog).
                      Instances sharing a catalog should share the database.
  --metrics           serve GET /metrics in the Prometheus text format
  --host ADDRESS      address to listen on (default 127.0.0.1)
  --port N            port to listen on; 0 picks a free one (default 0)
  --cert FILE         PEM certificate: serve HTTPS instead of HTTP
  --key FILE          PEM private key of --cert
  --threads N         connections served at once, 1 to 4096 (default 128); a
                      kept-alive connection holds one while it stays open
  -h, --help          this text

Test and demo aids (not for production use):
  --delay-ms N            wait N milliseconds before each version-check answer
  --throttle-kbps N       send each package transfer at N KiB/s at most
  --fail-package-after B  drop the connection after B bytes of each package
                          transfer (counted from the start of the range)

When ready, one line goes to standard output:
  cloudservice listening on http(s)://HOST:PORT
Each request is logged on standard error as one line: method, path, status
and body bytes.
TERM or INT ends the service gracefully: no new connections, and the
requests under way are answered first (5 seconds at most).

Answers to the version check are always HTTP 200 with the JSON envelope
{"success", "code", "message", "data"}; refused requests have success false
and one of these codes:
  4001 a header is missing or empty (platform, version, timestamp, sign);
       langType and token may be empty, and an empty header line cannot be
       told from a missing one here, so they count as empty when absent
  4002 timestamp is not decimal milliseconds
  4003 sign is not the lowercase hex MD5 of token + timestamp + body
  4004 the body is not a JSON object
  4005 platformType, softwareRoot, version or versionType is missing or not
       a string; for reports, a member named in the message is wrong
  4006 a report without a valid X-Installation-Id (32 lowercase hex digits)
  4007 too many reports wait to be stored; send them again later
A software root or version type missing from the catalog is not an error:
the answer is success with needUpdate false.

With the header X-Installation-Id, an installation gets releases whose
rollout covers it; without it, only releases offered to everyone. Halted
releases are offered to no one.

Besides the decision, "data" carries "release" (the offered release's signed
document, when the catalog names one) and "roots" (the signed roots, when the
catalog lists any). The service passes signed documents on without verifying
them: the updater trusts the signatures, not the service or the transport.
)");
}
