#pragma once
// The program's HTTP client (object name httpKORVEX): posts forms through an optional proxy, and
// downloads files with the system's own network settings. Both wait for the answer, and the
// program takes no clicks or keys while they wait.

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class QWidget;

// A login to a server (HTTP basic authentication). Held in memory only.
struct TServerLogin {
    QString user;
    QString password;
};

class THttpClient : public QObject {
    Q_OBJECT
public:
    explicit THttpClient(QObject* parent);

    // An empty host means a direct connection.
    void SetProxy(const QString& host, int port, const QString& user, const QString& password);
    QNetworkProxy Proxy() const;

    QNetworkAccessManager* Manager() const { return m_manager; }

    // Posts a URL-encoded form body. True when the server answered with a success status; a
    // refused connection, a proxy failure, an HTTP error status, a redirect or a time-out is a
    // failure. Redirects are not followed.
    bool PostForm(const QUrl& url, const QByteArray& body);

    // When the server refused the last post (an answer of 400 to 499, but 407, which is the
    // proxy's): its one-line reason, the first line of its answer (or the status when the answer
    // is empty). Empty otherwise.
    QString RefusalReason() const { return m_refusalReason; }

    // What a download came to.
    enum class Download {
        Done,           // the file arrived whole with a success status
        Failed,         // no connection, an error status, a broken transfer, a file not written
        Cancelled,      // cancelled from its progress box or its login dialog
        LoginRefused,   // the server refused three logins in a row
        LoginInClear,   // the server wants a login over plain HTTP to another machine: none sent
        LoginNoScheme,  // the server wants a login but does not say how (401 without a challenge)
        LoginUnknownScheme,  // the server wants a login of a kind not known here (LoginSchemes())
    };
    // Asks for a login to `server` (scheme, host and port) for its `realm` (may be empty);
    // `refused` when the server refused the last one. Nothing when the user cancelled.
    using LoginPrompt = std::function<std::optional<TServerLogin>(const QString& server, const QString& realm, bool refused)>;
    // At most this many logins are asked for in one download.
    static constexpr int kLoginTries = 3;

    // Fetches the URL into the file with the system's proxy settings (not the proxy set above).
    // The file is replaced only by a transfer that completed with a success status; after any
    // failure it is left as it was. A new file is readable by its owner only. While it runs, a
    // progress box over `window` shows what has arrived, with a button that cancels the download.
    // When the server answers 401 with a basic-authentication challenge, the download is tried
    // again with a login: the one this client last got through for that server and realm, or one
    // asked for by `askLogin`. A login goes only over HTTPS or over plain HTTP to this machine
    // (IsLoginSafe), only to the address that asked for it, and never after a redirect. A login
    // that got through is kept in memory for the next download, never written anywhere.
    Download DownloadToFile(const QUrl& url, const QString& path, QWidget* window, const LoginPrompt& askLogin = {});
    // The kinds of login the server named in the last LoginUnknownScheme.
    QStringList LoginSchemes() const { return m_loginSchemes; }

    // A login may be sent to this address: over HTTPS, or over plain HTTP to a loopback address
    // (127.0.0.0/8, ::1, localhost), where it never leaves the machine.
    static bool IsLoginSafe(const QUrl& url);
    // Scheme, host and port, e.g. "https://korvex.iskola.example:443".
    static QString ServerOf(const QUrl& url);
    // The challenges of WWW-Authenticate header values: each scheme (as sent) with its realm
    // (empty when it has none).
    struct Challenge {
        QString scheme;
        QString realm;
    };
    static QList<Challenge> ParseChallenges(const QList<QByteArray>& headerValues);
    // The request header value of a basic-authentication login: the user name, a colon and the
    // password in UTF-8, base64-encoded.
    static QByteArray BasicAuthorization(const TServerLogin& login);

    // Why the last post or download failed (a technical text; not shown to pupils).
    QString LastError() const { return m_lastError; }

    // Time limits in milliseconds: a transfer that receives nothing for `silence` fails, and so
    // does a post that has not finished after `post` in all. A download has no limit in all: a
    // large database on a slow line takes as long as it takes, as long as bytes keep arriving.
    struct TimeLimits {
        int silence = 15000;
        int post = 30000;
    };
    void SetTimeLimits(const TimeLimits& limits) { m_limits = limits; }
    TimeLimits Limits() const { return m_limits; }

    // The header values every post carries.
    static const QByteArray AcceptHeader;
    static const QByteArray UserAgentHeader;

private:
    // Runs a local event loop until the reply finishes or the time is up (0: no limit in all),
    // with user input refused except in `open`.
    void Wait(QNetworkReply* reply, int totalMilliseconds, QWidget* open = nullptr);
    bool Succeeded(QNetworkReply* reply);
    // One GET of a download: the body goes to the file only with a success status.
    struct Fetched {
        bool ok = false;
        int status = 0;
        QUrl url;  // where the answer came from, after redirects
        QList<QByteArray> challenges;
    };
    Fetched Fetch(const QUrl& url, const std::optional<TServerLogin>& login, QSaveFile& file, QWidget* window);

    QNetworkAccessManager* m_manager;
    QNetworkAccessManager* m_systemManager;
    TimeLimits m_limits;
    QString m_lastError;
    QString m_refusalReason;
    bool m_cancelled = false;
    QStringList m_loginSchemes;
    // The login that last got through, and where: in memory for the program's run.
    struct KeptLogin {
        QString server;
        QString realm;
        TServerLogin login;
    };
    std::optional<KeptLogin> m_keptLogin;
};
