#pragma once
// The program's HTTP client (object name httpKORVEX): posts forms through an optional proxy, and
// downloads files with the system's own network settings. Both wait for the answer, and the
// program takes no clicks or keys while they wait.

#include <QNetworkProxy>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;
class QWidget;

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

    // Fetches the URL into the file with the system's proxy settings (not the proxy set above).
    // The file is replaced only by a transfer that completed with a success status; after any
    // failure it is left as it was. A new file is readable by its owner only. While it runs, a
    // progress box over `window` shows what has arrived, with a button that cancels the download.
    bool DownloadToFile(const QUrl& url, const QString& path, QWidget* window);
    // True when the last download was cancelled from its progress box.
    bool Cancelled() const { return m_cancelled; }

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

    QNetworkAccessManager* m_manager;
    QNetworkAccessManager* m_systemManager;
    TimeLimits m_limits;
    QString m_lastError;
    QString m_refusalReason;
    bool m_cancelled = false;
};
