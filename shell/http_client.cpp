/*
 * Posts forms and downloads a file over HTTP; each call holds its caller in a local event loop
 * while user input is dropped. Forms go through the manager that SetProxy configures, downloads
 * through a second one that follows the system's proxy settings. DownloadToFile calls Fetch round
 * by round: an answer of 401 is parsed for its challenges, and a kept or newly typed login goes
 * out with the next request. The bytes collect in a save file that replaces the target only at the
 * end. The last error and the cancel flag are members shared by these steps, cleared when a call
 * starts.
 */
#include "shell/http_client.h"

#include "common/private_file.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

const QByteArray THttpClient::AcceptHeader = QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
const QByteArray THttpClient::UserAgentHeader = QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)");

namespace {

// The operating system's proxy settings (on Linux the usual proxy environment variables), asked
// for each request, without touching the application-wide proxy configuration.
class TSystemProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};

// While it lives, clicks, keys and close requests from the window system are dropped, and the
// mouse shows the wait cursor: the window takes no input while a transfer runs. Only `open` (a
// progress box with its cancel button) takes input.
class TInputBlocker : public QObject {
public:
    // A filter on the application object sees the events of every widget. Override cursors form a
    // stack, so the destructor has to take back exactly the one set here.
    explicit TInputBlocker(QWidget* open = nullptr) : m_open(open)
    {
        qApp->installEventFilter(this);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TInputBlocker() override
    {
        QApplication::restoreOverrideCursor();
        qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Input reaches the box's native window first and is then passed on to the widget inside,
        // so both have to be let through. Before the box has been shown its window handle may be
        // null, which matches no watched object.
        if (m_open) {
            if (watched == static_cast<QObject*>(m_open->windowHandle()))
                return false;
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && (widget == m_open || m_open->isAncestorOf(widget)))
                return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        case QEvent::Close:
            // Only a close request from the window system is dropped; a close() called by the
            // program passes.
            if (event->spontaneous()) {
                event->ignore();
                return true;
            }
            return false;
        // Painting, timers and network events go on, or the windows would freeze and the transfer
        // would not end.
        default:
            return false;
        }
    }

private:
    QWidget* m_open;
};

// The progress box of a download: what has arrived, and of how much when the server says.
QString ProgressText(qint64 received, qint64 total)
{
    // Rounded up, so that a single byte already counts as 1 kB and 1025 bytes as 2 kB.
    auto kilobytes = [](qint64 bytes) { return QLocale(QLocale::Hungarian).toString((bytes + 1023) / 1024); };
    // The total is -1 while the server has not told the size.
    if (total > 0)
        return QStringLiteral("Letöltés folyamatban: %1 kB / %2 kB").arg(kilobytes(received), kilobytes(total));
    return QStringLiteral("Letöltés folyamatban: %1 kB").arg(kilobytes(received));
}

}  // namespace

THttpClient::THttpClient(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_systemManager(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("httpKORVEX"));
    SetProxy({}, 0, {}, {});
    // The manager takes ownership of the factory.
    m_systemManager->setProxyFactory(new TSystemProxyFactory);
}

void THttpClient::SetProxy(const QString& host, int port, const QString& user, const QString& password)
{
    // An empty host means a direct connection, set explicitly so that the application-wide proxy
    // is not used in its place.
    if (host.isEmpty()) {
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    m_manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port), user, password));
}

QNetworkProxy THttpClient::Proxy() const
{
    return m_manager->proxy();
}

// Blocks until the reply has finished. A limit of 0 sets no bound on the whole time; a transfer
// then ends by itself only through the silence limit of its request. `open` must outlive the call,
// because the input blocker refers to it.
void THttpClient::Wait(QNetworkReply* reply, int totalMilliseconds, QWidget* open)
{
    // A finished reply does not send its signal again, so the loop would never be left.
    if (reply->isFinished())
        return;
    TInputBlocker blocker(open);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, reply, [reply, totalMilliseconds, this] {
        // Written before abort(), so that Succeeded finds a reason already there and does not
        // replace it with the general text for an aborted request.
        m_lastError = QStringLiteral("No answer within %1 ms").arg(totalMilliseconds);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (totalMilliseconds > 0)
        limit.start(totalMilliseconds);
    if (!reply->isFinished())
        loop.exec();
}

bool THttpClient::Succeeded(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError) {
        // A reason noted earlier, such as a time limit, a cancel or a failed write, says more than
        // the text of the abort it caused.
        if (m_lastError.isEmpty())
            m_lastError = reply->errorString();
        return false;
    }
    // A redirect that was not followed is no network error, so only this test makes a 3xx answer a
    // failure. A reply without any HTTP status fails here too.
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299) {
        m_lastError = QStringLiteral("HTTP status %1").arg(status.toString());
        return false;
    }
    return true;
}

// Sends the form once and reports whether the answer had a success status. When the server itself
// refuses with a 4xx status, m_refusalReason holds its words; after every other failure it stays
// empty and only m_lastError tells why.
bool THttpClient::PostForm(const QUrl& url, const QByteArray& body)
{
    m_lastError.clear();
    m_refusalReason.clear();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", AcceptHeader);
    request.setRawHeader("User-Agent", UserAgentHeader);
    // The form is not sent on to another address: a redirect comes back as the answer and counts
    // as failed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // This limit runs while no data moves, the one given to Wait covers the whole exchange.
    request.setTransferTimeout(m_limits.silence);

    QNetworkReply* reply = m_manager->post(request, body);
    Wait(reply, m_limits.post);
    const bool ok = Succeeded(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 407 is the proxy's word, not the server's.
    if (!ok && status >= 400 && status <= 499 && status != 407) {
        // The server's own word: the first line of its answer, without control characters.
        const QByteArray answer = reply->read(4096);
        // An answer without a line break is taken whole. In one that ends its lines with "\r\n"
        // the "\r" is still there and goes with the control characters.
        QString line = QString::fromUtf8(answer.left(answer.indexOf('\n') < 0 ? answer.size() : answer.indexOf('\n')));
        line.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
        line = line.trimmed().left(200);
        // An empty first line still gives a reason, for example "HTTP 403".
        m_refusalReason = line.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : line;
    }
    reply->deleteLater();
    return ok;
}

// Makes one request and writes a successful answer into the file. Status, final address and
// challenges are filled in after a failure as well, because DownloadToFile needs them to answer a
// 401.
THttpClient::Fetched THttpClient::Fetch(const QUrl& url, const std::optional<TServerLogin>& login, QSaveFile& file, QWidget* window)
{
    Fetched fetched;
    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.silence);
    if (login) {
        // A login goes where it was asked for, and nowhere a redirect points.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Authorization", BasicAuthorization(*login));
    }
    QNetworkReply* reply = m_systemManager->get(request);

    // The progress box shows up when the download takes more than a moment.
    QProgressDialog progress(ProgressText(0, -1), QStringLiteral("Mégsem"), 0, 0, window);
    progress.setObjectName(QStringLiteral("downloadProgress"));
    progress.setWindowTitle(QApplication::applicationName());
    // Not modal: a modal box would run events of its own at each step; the input blocker keeps
    // the window from taking clicks and keys meanwhile.
    progress.setWindowModality(Qt::NonModal);
    // Without these two the box would reset or close itself on reaching its maximum, while the
    // reply may still be running.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // Keeps the box from choosing its own moment to appear; the timer below shows it after 300 ms.
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    QTimer showLater;
    showLater.setSingleShot(true);
    connect(&showLater, &QTimer::timeout, &progress, &QProgressDialog::show);
    showLater.start(300);
    connect(&progress, &QProgressDialog::canceled, reply, [this, reply] {
        // Set before abort(), which finishes the reply: the flag is what tells a cancel from a
        // failed download.
        m_cancelled = true;
        m_lastError = QStringLiteral("Cancelled");
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, &progress, [&progress](qint64 received, qint64 total) {
        progress.setLabelText(ProgressText(received, total));
        // The bar counts in kB because its range is an int. The added 1 keeps it short of full:
        // for 10240 bytes the maximum is 11 and the last value 10. A maximum of 0 shows a busy bar
        // while the size is unknown.
        progress.setMaximum(total > 0 ? int(std::min<qint64>(total / 1024 + 1, std::numeric_limits<int>::max())) : 0);
        if (total > 0)
            progress.setValue(int(std::min<qint64>(received / 1024, progress.maximum())));
    });

    // Only an answer with a success status is the file; an error page is read and dropped.
    bool writeFailed = false;
    auto store = [&] {
        // An aborted reply is closed and has nothing left to read.
        if (!reply->isOpen())
            return;
        // Read before the status is looked at, so that the body of an error page is emptied out of
        // the reply too.
        const QByteArray bytes = reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299)
            return;
        // A short write, for instance on a full disk, ends the transfer. Its reason is noted
        // before abort(), and the flag stops further writes.
        if (!writeFailed && file.write(bytes) != bytes.size()) {
            writeFailed = true;
            m_lastError = file.errorString();
            reply->abort();
        }
    };
    const QMetaObject::Connection storing = connect(reply, &QIODevice::readyRead, this, store);
    Wait(reply, 0, &progress);
    // The lambda refers to locals of this method, while the reply lives on until its deferred
    // deletion, so the connection is cut first. The call after it fetches what arrived since the
    // last signal.
    disconnect(storing);
    store();
    showLater.stop();
    progress.hide();

    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.url = reply->url();
    // A server may send several of these headers, each with challenges of its own; header names
    // are compared without regard to case.
    for (const auto& [name, value] : reply->rawHeaderPairs())
        if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0)
            fetched.challenges << value;
    // writeFailed is asked separately because the last store() can fail after the reply has
    // already finished without an error.
    fetched.ok = !m_cancelled && Succeeded(reply) && !writeFailed;
    reply->deleteLater();
    return fetched;
}

// Returns Done only when the whole file has been committed to `path`. Until then the bytes sit in
// the save file's temporary file, so a copy that was already at `path` survives every other
// outcome.
THttpClient::Download THttpClient::DownloadToFile(const QUrl& url, const QString& path, QWidget* window, const LoginPrompt& askLogin)
{
    m_lastError.clear();
    m_loginSchemes.clear();
    m_cancelled = false;
    // Remembers whether the file was made by this call: then it is removed again unless the
    // download succeeds, so that no empty file stays behind.
    const bool created = korvex::CreatePrivateFile(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = file.errorString();
        if (created)
            QFile::remove(path);
        return Download::Failed;
    }

    Download result = Download::Failed;
    QUrl target = url;
    std::optional<TServerLogin> login;
    QString server, realm;
    int asked = 0;
    // Only a 401 leads to another round, and Fetch writes nothing from such an answer, so the same
    // save file can serve every round.
    for (;;) {
        const Fetched fetched = Fetch(target, login, file, window);
        if (m_cancelled) {
            result = Download::Cancelled;
            break;
        }
        if (fetched.ok) {
            result = Download::Done;
            // A login is kept only after it has worked, together with the server and realm it
            // worked for.
            if (login)
                m_keptLogin = KeptLogin{server, realm, *login};
            break;
        }
        if (fetched.status != 401)
            break;

        // The server wants a login. One that was sent and refused is forgotten.
        const bool refused = login.has_value();
        // A kept login for another server or realm has not been refused and stays.
        if (refused && m_keptLogin && m_keptLogin->server == server && m_keptLogin->realm == realm)
            m_keptLogin.reset();
        login.reset();
        const QList<Challenge> challenges = ParseChallenges(fetched.challenges);
        if (challenges.isEmpty()) {
            result = Download::LoginNoScheme;
            break;
        }
        const auto basic = std::find_if(challenges.begin(), challenges.end(), [](const Challenge& challenge) {
            return challenge.scheme.compare(QLatin1String("Basic"), Qt::CaseInsensitive) == 0;
        });
        if (basic == challenges.end()) {
            for (const Challenge& challenge : challenges)
                if (!m_loginSchemes.contains(challenge.scheme))
                    m_loginSchemes << challenge.scheme;
            result = Download::LoginUnknownScheme;
            break;
        }
        // Judged by the address that sent the 401, which after a redirect may differ from the one
        // first asked, and before the user is asked to type anything.
        if (!IsLoginSafe(fetched.url)) {
            result = Download::LoginInClear;
            break;
        }
        // The next request goes straight to the address that asked, since a request with a login
        // follows no redirect.
        target = fetched.url;
        server = ServerOf(target);
        realm = basic->realm;
        // A kept login is tried first, without a prompt and without counting as a try. If it is
        // refused, `refused` is set in the next round and the prompt follows, so it cannot be sent
        // over and over.
        if (!refused && m_keptLogin && m_keptLogin->server == server && m_keptLogin->realm == realm) {
            login = m_keptLogin->login;
            continue;
        }
        // After kLoginTries prompts, or when there is no prompt to call, the refusal is final.
        if (asked == kLoginTries || !askLogin) {
            result = Download::LoginRefused;
            break;
        }
        ++asked;
        login = askLogin(server, realm, refused);
        // No login from the prompt means that the user gave up, which is reported as a cancel and
        // not as an error.
        if (!login) {
            result = Download::Cancelled;
            break;
        }
    }

    // The save file commits a file cut short when a write stops without an error code (at the
    // file size limit): every byte must have reached the file first.
    if (result == Download::Done && !(file.flush() && korvex::CommitPrivately(file))) {
        m_lastError = file.errorString();
        result = Download::Failed;
    }
    if (result != Download::Done) {
        // Drops the temporary file, so an earlier file at `path` keeps its content.
        file.cancelWriting();
        if (created)
            QFile::remove(path);
    }
    return result;
}

// Decides whether a login may be sent to this address. Basic only encodes the password, so it
// needs https; plain http is accepted when the host is this very machine, where nothing crosses
// the network.
bool THttpClient::IsLoginSafe(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("localhost."))
        return true;
    QHostAddress address;
    // setAddress() fails for a host name, which is not looked up here, so only a loopback address
    // written in numbers passes.
    return address.setAddress(host) && address.isLoopback();
}

// Makes the key under which a login is kept. The port is always written out, so an https address
// without a port and the same one with port 443 give one key.
QString THttpClient::ServerOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    QString host = url.host(QUrl::FullyEncoded);
    // An IPv6 address has colons of its own; the brackets set them apart from the one before the
    // port.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);
}

// Reads the challenges in the order they were sent and keeps scheme and realm of each; other
// parameters are read past. From Basic realm="a, b", Digest realm=x come two entries, Basic with
// the realm "a, b" and Digest with "x".
QList<THttpClient::Challenge> THttpClient::ParseChallenges(const QList<QByteArray>& headerValues)
{
    // challenge = scheme [ 1*SP ( token68 / #( token "=" ( token / quoted-string ) ) ) ], several
    // separated by commas, in one header or several.
    auto isTokenChar = [](char c) {
        // strchr also finds the terminating zero of its list, so a zero byte has to be ruled out
        // first.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    };
    QList<Challenge> challenges;
    for (const QByteArray& value : headerValues) {
        qsizetype i = 0;
        const qsizetype n = value.size();
        auto skipSpaces = [&] {
            while (i < n && (value[i] == ' ' || value[i] == '\t'))
                ++i;
        };
        auto token = [&] {
            const qsizetype start = i;
            while (i < n && isTokenChar(value[i]))
                ++i;
            return value.mid(start, i - start);
        };
        // Starts anew with each header, so a parameter is not added to a challenge from the header
        // before.
        bool inChallenge = false;
        while (i < n) {
            skipSpaces();
            if (i < n && value[i] == ',') {
                ++i;
                continue;
            }
            const QByteArray name = token();
            if (name.isEmpty()) {
                ++i;  // not HTTP: skipped a character at a time
                continue;
            }
            skipSpaces();
            // An equals sign after the name tells a parameter from a new scheme, but only once a
            // scheme has been read in this header.
            if (i < n && value[i] == '=' && inChallenge) {
                // A parameter: name=token or name="quoted string".
                while (i < n && value[i] == '=')
                    ++i;
                skipSpaces();
                QByteArray parameter;
                if (i < n && value[i] == '"') {
                    // Inside the quotes a comma belongs to the value, and a backslash takes the
                    // next character as it is.
                    for (++i; i < n && value[i] != '"'; ++i) {
                        if (value[i] == '\\' && i + 1 < n)
                            ++i;
                        parameter += value[i];
                    }
                    // Steps over the closing quote. When that is missing, i ends up past n, and
                    // the loop condition ends the reading of this header.
                    ++i;
                } else {
                    parameter = token();
                }
                if (name.compare("realm", Qt::CaseInsensitive) == 0 && !challenges.isEmpty())
                    challenges.last().realm = QString::fromUtf8(parameter);
                continue;
            }
            // A new challenge: its scheme, perhaps followed by a token68 of its own ("abc==").
            challenges << Challenge{QString::fromLatin1(name), {}};
            inChallenge = true;
            // Looks ahead without moving i. In "Negotiate abc==" the text runs up to the end or a
            // comma and is skipped as a token68; in Basic realm="x" a quote follows the equals
            // sign, so i stays and the next round reads realm as a parameter.
            qsizetype j = i;
            while (j < n && (std::isalnum(static_cast<unsigned char>(value[j])) ||
                             (value[j] != 0 && std::strchr("-._~+/", value[j]) != nullptr)))
                ++j;
            const bool someToken = j > i;
            while (j < n && value[j] == '=')
                ++j;
            while (j < n && (value[j] == ' ' || value[j] == '\t'))
                ++j;
            if (someToken && (j >= n || value[j] == ','))
                i = j;
        }
    }
    return challenges;
}

QByteArray THttpClient::BasicAuthorization(const TServerLogin& login)
{
    // User and password are joined by a colon and encoded as UTF-8: "a" and "b" give "Basic YTpi".
    // The receiver splits at the first colon, so a user name cannot contain one.
    return "Basic " + (login.user + QLatin1Char(':') + login.password).toUtf8().toBase64();
}
