#pragma once
// The program's HTTP client (object name httpKORVEX): posts forms through an optional proxy, and
// downloads files with the system's own network settings, refreshing a copy by asking only for
// what was added to it. Both wait for the answer in a local event loop. It knows nothing of the
// window: the window hands in what shows a download's progress and what asks for a login, and
// keeps its own input away while a transfer waits.

#include "transfer/certificate.h"

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSslError>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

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
    // A posting key (not empty) goes with it as the header Korvex-Key, only where a login may go
    // (IsLoginSafe): over plain HTTP to another machine the post is sent without it, so the key
    // never travels unencrypted (the server then refuses the post, and the refusal says why).
    bool PostForm(const QUrl& url, const QByteArray& body, const QByteArray& postingKey = {});

    // The server's receipt of a post: the header Korvex-Receipt of a success answer, "stored",
    // "duplicate" or "erased" (exactly, around it only spaces). Only a receipt makes a record
    // delivered; a success without one (a web server that hands out the script instead of
    // running it, a page of another program) leaves it waiting.
    enum class Receipt { Stored, Duplicate, Erased };
    static std::optional<Receipt> ReadReceipt(const QByteArray& headerValue);
    static const QByteArray ReceiptHeader;
    // The receipt of the last PostForm; nothing when it failed or came without one.
    std::optional<Receipt> LastReceipt() const { return m_receipt; }

    // A post that does not wait: `done` gets its outcome once, after this has returned, from the
    // event loop. The same request and time limits as PostForm; nothing of LastError,
    // RefusalReason or LastReceipt changes. `done` is not called when the client is destroyed
    // first (the post is then cut off).
    struct PostOutcome {
        bool ok = false;   // a success status, as PostForm's result
        int status = 0;    // the HTTP status; 0 without an answer
        std::optional<Receipt> receipt;
    };
    void PostFormInBackground(const QUrl& url, const QByteArray& body, const QByteArray& postingKey,
                              std::function<void(const PostOutcome&)> done);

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
        Untrusted,      // the server's certificate is not trusted (CertificateProblem()): nothing sent
    };
    // Asks for a login to `server` (scheme, host and port) for its `realm` (may be empty);
    // `refused` when the server refused the last one. Nothing when the user cancelled.
    using LoginPrompt = std::function<std::optional<TServerLogin>(const QString& server, const QString& realm, bool refused)>;
    // At most this many logins are asked for in one download.
    static constexpr int kLoginTries = 3;

    // What shows a download's progress (the window's progress box). Each request of a download
    // begins and ends it once; `cancel` stops the download and may be called while it waits.
    class Progress {
    public:
        virtual ~Progress() = default;
        virtual void Begin(std::function<void()> cancel) = 0;
        virtual void Advance(qint64 received, qint64 total) = 0;
        virtual void End() = 0;
    };

    // A refresh: the copy that the server's file may continue (a file that only grows at its
    // end), and the entity tag it came with (empty when none is known).
    struct Refresh {
        QString earlierCopy;
        QByteArray validator;
    };
    // What a download did.
    struct Report {
        bool joined = false;    // the new bytes were joined to the earlier copy
        int requests = 0;       // requests sent
        qint64 received = 0;    // bytes of answer bodies received, all requests together
        QByteArray validator;   // the entity tag of the file written (empty when none was sent)
        // A refresh answered with the whole file because the server rewrote it since the earlier
        // copy (its answer's "Korvex-Refresh: whole"): the earlier copy may hold records that the
        // server has erased or corrected.
        bool copyRewritten = false;
    };

    // Fetches the URL into the file with the system's proxy settings (not the proxy set above).
    // The file is replaced only by a transfer that completed with a success status; after any
    // failure it is left as it was. While it runs, `progress` (may be null) shows what has
    // arrived and can cancel the download.
    // With a refresh, only the bytes past the earlier copy are asked for, with the copy's last
    // bytes again as an overlap (RangeStart), and with If-None-Match when its validator is known:
    // a 304 (nothing changed) makes the earlier copy the file as it is. The answer is joined to
    // the earlier copy only when it is a 206 for exactly that range whose overlap equals the
    // copy's own bytes; a 200 is the whole file; anything else (another range, a body that does
    // not match its Content-Range, several ranges, a 416, a different overlap, a file of the
    // copy's size with another tag) is followed by a download of the whole file. The file
    // written is always what a download of the whole file would have written.
    // When the server answers 401 with a basic-authentication challenge, the download is tried
    // again with a login: the one this client last got through for that server and realm, or one
    // asked for by `askLogin`. A login goes only over HTTPS or over plain HTTP to this machine
    // (IsLoginSafe), only to the address that asked for it, and never after a redirect. A login
    // that got through is kept in memory for the next download, never written anywhere; the
    // request for the whole file after a refresh uses it without asking again.
    Download DownloadToFile(const QUrl& url, const QString& path, Progress* progress = nullptr,
                            const LoginPrompt& askLogin = {}, const Refresh& refresh = {});
    // What the last download did.
    Report LastReport() const { return m_report; }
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
    // When the last post or download failed on the server's certificate: why, and which server.
    std::optional<korvex::transfer::CertificateProblem> CertificateProblem() const { return m_certificateProblem; }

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
    // The name of the header that carries the school's posting key.
    static const QByteArray PostingKeyHeader;

private:
    // Runs a local event loop until the reply finishes or the time is up (0: no limit in all).
    void Wait(QNetworkReply* reply, int totalMilliseconds);
    // Sends the post of PostForm and PostFormInBackground.
    QNetworkReply* StartPost(const QUrl& url, const QByteArray& body, const QByteArray& postingKey);
    bool Succeeded(QNetworkReply* reply);
    // Keeps the certificate errors of the reply's handshake, for CertificateProblem().
    void WatchCertificate(QNetworkReply* reply);
    // One GET of a download. The body goes to the file only with a success status; a 206 only
    // when it answers `range` (then the earlier copy's bytes before it go first).
    struct RangeAsked {
        QString earlierCopy;
        qint64 start = 0;
        qint64 copySize = 0;
        QByteArray overlap;  // the copy's bytes from `start` to its end
        QByteArray validator;
    };
    struct Fetched {
        bool ok = false;
        int status = 0;
        bool rangeRefused = false;  // the answer could not be joined: the whole file is fetched
        QUrl url;  // where the answer came from, after redirects
        QList<QByteArray> challenges;
        QByteArray etag;
        bool copyRewritten = false;
    };
    Fetched Fetch(const QUrl& url, const std::optional<TServerLogin>& login, QSaveFile& file, Progress* progress,
                  const RangeAsked* range);

    QNetworkAccessManager* m_manager;
    QNetworkAccessManager* m_systemManager;
    TimeLimits m_limits;
    QString m_lastError;
    QString m_refusalReason;
    std::optional<Receipt> m_receipt;
    bool m_cancelled = false;
    QStringList m_loginSchemes;
    QList<QSslError> m_sslErrors;
    std::optional<korvex::transfer::CertificateProblem> m_certificateProblem;
    Report m_report;
    // The login that last got through, and where: in memory for the program's run.
    struct KeptLogin {
        QString server;
        QString realm;
        TServerLogin login;
    };
    std::optional<KeptLogin> m_keptLogin;
};
