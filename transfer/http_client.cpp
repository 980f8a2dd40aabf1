/*
 * Sends forms and downloads files over HTTP through Qt's network classes. Posts use m_manager with
 * the proxy from SetProxy; downloads use m_systemManager with the system's proxy settings.
 * PostForm and DownloadToFile block in Wait, a nested event loop, and leave details such as the
 * error text in members that the next such call resets, so two of them must not overlap on one
 * client; PostFormInBackground keeps out of those members. DownloadToFile runs Fetch in a loop: a
 * round may bring the file, call for a login, or refuse a range, which starts the whole file
 * afresh. The target path changes only at the final commit.
 */
#include "transfer/http_client.h"

#include "common/copy_validator.h"
#include "common/private_file.h"
#include "transfer/range.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

const QByteArray THttpClient::AcceptHeader = QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
const QByteArray THttpClient::UserAgentHeader = QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)");
// StartPost sends this header only to an address that IsLoginSafe accepts; elsewhere the form goes
// out without it.
const QByteArray THttpClient::PostingKeyHeader = QByteArrayLiteral("Korvex-Key");
const QByteArray THttpClient::ReceiptHeader = QByteArrayLiteral("Korvex-Receipt");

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

}  // namespace

THttpClient::THttpClient(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_systemManager(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("httpKORVEX"));
    SetProxy({}, 0, {}, {});
    // The manager takes ownership of the factory, so nothing here deletes it.
    m_systemManager->setProxyFactory(new TSystemProxyFactory);
}

// Concerns posts only; downloads go through m_systemManager. An empty host sets NoProxy
// explicitly, because a manager left at its default would follow the application-wide proxy.
void THttpClient::SetProxy(const QString& host, int port, const QString& user, const QString& password)
{
    if (host.isEmpty()) {
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    // The port is cut to 16 bits, so callers must pass 0 to 65535: 65616 would arrive as 80.
    m_manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port), user, password));
}

QNetworkProxy THttpClient::Proxy() const
{
    return m_manager->proxy();
}

// Blocks until the reply has finished, while other events of this thread are still handled, so
// code called from them can run in the middle of a request. A limit of 0 means no limit on the
// total time; the transfer timeout set on the request still ends a silent connection.
void THttpClient::Wait(QNetworkReply* reply, int totalMilliseconds)
{
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    // The message is set before the abort, because Succeeded keeps a text that is already there
    // and would otherwise report Qt's words for an aborted request. The abort emits finished, and
    // that ends the loop.
    connect(&limit, &QTimer::timeout, reply, [reply, totalMilliseconds, this] {
        m_lastError = QStringLiteral("No answer within %1 ms").arg(totalMilliseconds);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (totalMilliseconds > 0)
        limit.start(totalMilliseconds);
    // A reply that has already finished will not emit finished again, and the loop would then
    // never end.
    if (!reply->isFinished())
        loop.exec();
}

// Must be called right after the request is started and before the event loop runs, or errors of
// the handshake could be missed. The list belongs to the one blocking request under way.
void THttpClient::WatchCertificate(QNetworkReply* reply)
{
    m_sslErrors.clear();
    m_certificateProblem.reset();
    // The errors are kept, never ignored: the handshake fails and nothing is sent.
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) { m_sslErrors += errors; });
}

bool THttpClient::Succeeded(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError) {
        // An earlier text is the real reason, such as a time limit, a cancel or a failed write;
        // the abort that followed it would only add a general message.
        if (m_lastError.isEmpty())
            m_lastError = reply->errorString();
        if (reply->error() == QNetworkReply::SslHandshakeFailedError && !m_sslErrors.isEmpty())
            m_certificateProblem = korvex::transfer::DescribeCertificateErrors(ServerOf(reply->url()), m_sslErrors);
        return false;
    }
    // Qt reports no error for a redirect that is not followed, so a 302 to a post arrives here and
    // fails as "HTTP status 302".
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299) {
        m_lastError = QStringLiteral("HTTP status %1").arg(status.toString());
        return false;
    }
    return true;
}

QNetworkReply* THttpClient::StartPost(const QUrl& url, const QByteArray& body, const QByteArray& postingKey)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", AcceptHeader);
    request.setRawHeader("User-Agent", UserAgentHeader);
    if (!postingKey.isEmpty() && IsLoginSafe(url))
        request.setRawHeader(PostingKeyHeader, postingKey);
    // A redirect is not followed, so neither the form nor the posting key goes to an address the
    // caller did not name.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_limits.silence);
    return m_manager->post(request, body);
}

// The words are matched exactly, apart from spaces around them. A missing or unknown word gives no
// receipt, which does not make the post a failure.
std::optional<THttpClient::Receipt> THttpClient::ReadReceipt(const QByteArray& headerValue)
{
    const QByteArray value = headerValue.trimmed();
    if (value == "stored")
        return Receipt::Stored;
    if (value == "duplicate")
        return Receipt::Duplicate;
    if (value == "erased")
        return Receipt::Erased;
    return std::nullopt;
}

// Returns at once; done is called from the reply's finished signal, after an abort by the time
// limit too. The client is the context of that connection, so done is not called once the client
// has been destroyed.
void THttpClient::PostFormInBackground(const QUrl& url, const QByteArray& body, const QByteArray& postingKey,
                                       std::function<void(const PostOutcome&)> done)
{
    QNetworkReply* reply = StartPost(url, body, postingKey);
    // Ignored certificate errors are none: the handshake fails, as for PostForm.
    auto* limit = new QTimer(reply);
    // The timer is a child of the reply, so it goes with it and cannot fire on a deleted reply.
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit->start(m_limits.post);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        PostOutcome outcome;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // 0 stands for no HTTP answer at all, as after a failed connection.
        outcome.status = status.isValid() ? status.toInt() : 0;
        outcome.ok = reply->error() == QNetworkReply::NoError && outcome.status >= 200 && outcome.status <= 299;
        if (outcome.ok)
            outcome.receipt = ReadReceipt(reply->rawHeader(ReceiptHeader));
        // Deleted later and not here, because the reply is still emitting the signal that runs
        // this code. The outcome has been copied out by now, so done needs nothing from the reply.
        reply->deleteLater();
        done(outcome);
    });
}

bool THttpClient::PostForm(const QUrl& url, const QByteArray& body, const QByteArray& postingKey)
{
    m_lastError.clear();
    m_certificateProblem.reset();
    m_refusalReason.clear();
    m_receipt.reset();
    QNetworkReply* reply = StartPost(url, body, postingKey);
    WatchCertificate(reply);
    Wait(reply, m_limits.post);
    const bool ok = Succeeded(reply);
    if (ok)
        m_receipt = ReadReceipt(reply->rawHeader(ReceiptHeader));
    // Becomes 0 when no answer came. The refusal reason is filled for 4xx answers only, so an
    // empty one tells the caller that the server did not refuse the form itself.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 407 is the proxy's word, not the server's.
    if (!ok && status >= 400 && status <= 499 && status != 407) {
        // The server's own word: the first line of its answer, without control characters.
        const QByteArray answer = reply->read(4096);
        // Without a line end, all that was read counts as the line. "Bad key\r\nmore" gives "Bad
        // key": the cut drops the rest, and the next step removes the CR along with other control
        // characters.
        QString line = QString::fromUtf8(answer.left(answer.indexOf('\n') < 0 ? answer.size() : answer.indexOf('\n')));
        line.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
        line = line.trimmed().left(200);
        m_refusalReason = line.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : line;
    }
    reply->deleteLater();
    return ok;
}

// Makes one request and writes a successful body into file as it arrives. An error answer such as
// a 401 writes nothing, so the same file can serve the next round; after rangeRefused it may
// already hold bytes and must be replaced. A null range means a plain download.
THttpClient::Fetched THttpClient::Fetch(const QUrl& url, const std::optional<TServerLogin>& login, QSaveFile& file, Progress* progress,
                                        const RangeAsked* range)
{
    Fetched fetched;
    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.silence);
    if (login) {
        // A login goes where it was asked for, and nowhere a redirect points.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Authorization", BasicAuthorization(*login));
    }
    if (range) {
        // The bytes as they lie in the file: a range of a compressed answer would be a range of
        // other bytes.
        request.setRawHeader("Accept-Encoding", "identity");
        // Open-ended: "bytes=1000-" asks for byte 1000, counted from 0, and all that follow it.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(range->start) + '-');
        // Not If-Range: the usual servers' tag is the file's time and size, so every append
        // changes it, and If-Range would turn every refresh into a download of the whole file.
        // The tag says instead when nothing changed at all (304).
        if (!range->validator.isEmpty())
            request.setRawHeader("If-None-Match", range->validator);
    }
    QNetworkReply* reply = m_systemManager->get(request);
    WatchCertificate(reply);
    ++m_report.requests;

    if (progress) {
        // The flag and the text are set before the abort, which can emit finished at once; the
        // code after Wait must already see the cancel.
        progress->Begin([this, reply] {
            m_cancelled = true;
            m_lastError = QStringLiteral("Cancelled");
            reply->abort();
        });
    }
    const QMetaObject::Connection advancing = connect(reply, &QNetworkReply::downloadProgress, this, [progress](qint64 received, qint64 total) {
        if (progress)
            progress->Advance(received, total);
    });

    // Only an answer with a success status is the file; an error page is read and dropped. A 206
    // is joined to the earlier copy once its overlap has arrived and equals the copy's bytes.
    enum class Body { Undecided, Whole, Joining, Unchanged, Dropped };
    // Decided once, when the first bytes arrive or at the end of an answer without any, since the
    // status and headers are known by then.
    Body body = Body::Undecided;
    // Counts the whole body of a 206, overlap included, to be held against the length in its
    // Content-Range.
    qint64 bodyBytes = 0;
    qint64 expectedBytes = -1;
    // The overlap is held back here until it is complete, so nothing reaches the file before the
    // server's bytes have been found equal to the copy's.
    QByteArray overlapArrived;
    bool writeFailed = false;
    // Gives up the range but not the download: DownloadToFile sees rangeRefused and asks for the
    // whole file. Dropped makes store ignore bytes that still come.
    auto refuseRange = [&](const QString& why) {
        fetched.rangeRefused = true;
        m_lastError = why;
        body = Body::Dropped;
        reply->abort();
    };
    // A short write counts as a failure. After the first one further calls do nothing, so its
    // message is kept.
    auto write = [&](QByteArrayView bytes) {
        if (!writeFailed && file.write(bytes.data(), bytes.size()) != bytes.size()) {
            writeFailed = true;
            m_lastError = file.errorString();
            reply->abort();
        }
    };
    // The earlier copy's bytes before the range, then the overlap.
    auto writeEarlierBytes = [&] {
        QFile earlier(range->earlierCopy);
        // The copy was measured in DownloadToFile and may have changed since; with another size,
        // the offsets in range would no longer fit it.
        if (!earlier.open(QIODevice::ReadOnly) || earlier.size() != range->copySize) {
            writeFailed = true;
            m_lastError = QStringLiteral("The earlier copy changed: %1").arg(earlier.errorString());
            reply->abort();
            return;
        }
        // Copies the bytes 0 to start - 1 in pieces of 1 MiB at most, so a large copy is not held
        // in memory. An empty read before the end is an error, not the end of the work.
        for (qint64 left = range->start; left > 0 && !writeFailed;) {
            const QByteArray chunk = earlier.read(std::min<qint64>(left, 1 << 20));
            if (chunk.isEmpty()) {
                writeFailed = true;
                m_lastError = earlier.errorString();
                reply->abort();
                return;
            }
            write(chunk);
            left -= chunk.size();
        }
        write(overlapArrived);
    };
    auto decide = [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 304 means something only if a tag was sent; otherwise it falls through to Dropped and
        // ends as an error.
        if (status == 304 && range && !range->validator.isEmpty()) {
            body = Body::Unchanged;
            return;
        }
        if (status < 200 || status > 299) {
            body = Body::Dropped;
            return;
        }
        if (status != 206) {
            body = Body::Whole;  // a 200 to a refresh is the whole file, as to any download
            return;
        }
        if (!range)
            return refuseRange(QStringLiteral("A part of the file that was not asked for"));
        const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().trimmed().toLower();
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        const auto answered = korvex::transfer::ParseContentRange(reply->rawHeader("Content-Range"));
        // Each condition would spoil the join: a multipart body has headers of its own between the
        // bytes, a compressed one does not hold the file's bytes, and a range that does not fit
        // the start and size would be joined in the wrong place.
        if (type.startsWith("multipart/") || !(encoding.isEmpty() || encoding == "identity") || !answered ||
            !korvex::transfer::AnswersRefresh(*answered, range->start, range->copySize))
            return refuseRange(QStringLiteral("Another range than asked: %1").arg(QString::fromLatin1(reply->rawHeader("Content-Range"))));
        // A file that did not grow but has another tag was written anew in place: an append
        // always makes it longer.
        const QByteArray etag = reply->rawHeader("ETag");
        // With a copy of 23,890 bytes and the tag "old", a total of 23,890 with the tag "other" is
        // refused, while a total of 27,890 with the tag "new" passes as an append. A missing tag
        // on either side leaves the decision to the overlap.
        if (!range->validator.isEmpty() && !etag.isEmpty() && etag != range->validator && answered->total == range->copySize)
            return refuseRange(QStringLiteral("The same size with another tag"));
        // Both ends are inclusive: 100-199 is 100 bytes.
        expectedBytes = answered->last - answered->first + 1;
        body = Body::Joining;
    };
    // Runs on each readyRead and once more after Wait, for bytes that arrived with the end and for
    // answers without a body.
    auto store = [&] {
        if (!reply->isOpen())
            return;
        if (body == Body::Undecided)
            decide();
        // decide may have refused the range and aborted the reply, which can then no longer be
        // read.
        if (!reply->isOpen())
            return;
        const QByteArray bytes = reply->readAll();
        m_report.received += bytes.size();
        if (body == Body::Whole) {
            write(bytes);
        } else if (body == Body::Joining) {
            qsizetype used = 0;
            if (overlapArrived.size() < range->overlap.size()) {
                // A piece may hold the end of the overlap and the first new bytes together. With
                // an overlap of 4,000 bytes, 3,000 of them here and a piece of 1,500, used is
                // 1,000; the copy is then written out, and the other 500 bytes follow below.
                used = std::min(bytes.size(), range->overlap.size() - overlapArrived.size());
                overlapArrived += bytes.first(used);
                if (!range->overlap.startsWith(overlapArrived))
                    return refuseRange(QStringLiteral("The overlap differs from the copy's end"));
                if (overlapArrived.size() == range->overlap.size())
                    writeEarlierBytes();
            }
            bodyBytes += bytes.size();
            if (bodyBytes > expectedBytes)
                return refuseRange(QStringLiteral("More bytes than the Content-Range"));
            write(QByteArrayView(bytes).sliced(used));
        }
    };
    const QMetaObject::Connection storing = connect(reply, &QIODevice::readyRead, this, store);
    // No limit on the total time, since a large file may take long; only silence ends the request.
    Wait(reply, 0);
    // The slots refer to local variables of this function, so they are cut off before it returns;
    // the reply itself lives until deleteLater takes effect.
    disconnect(storing);
    disconnect(advancing);
    store();
    if (progress)
        progress->End();

    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // After redirects this is the address that really answered, and a login is asked for and sent
    // there.
    fetched.url = reply->url();
    fetched.etag = reply->rawHeader("ETag");
    fetched.copyRewritten = range && fetched.status == 200 && reply->rawHeader("Korvex-Refresh").trimmed().toLower() == "whole";
    for (const auto& [name, value] : reply->rawHeaderPairs())
        if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0)
            fetched.challenges << value;
    // Nothing past the earlier copy's start: with the overlap asked for, the server's file is now
    // shorter than the copy.
    if (range && fetched.status == 416)
        fetched.rangeRefused = true;
    // Still undecided only if the reply was closed before store could look at it, as an abort may
    // do.
    if (body == Body::Undecided)
        decide();
    // A 304 has no body, so the overlap is taken from the copy itself and writeEarlierBytes writes
    // the copy in full. This goes around Succeeded, which accepts 2xx only. If the 304 names no
    // tag, the one that was sent stays valid.
    if (body == Body::Unchanged && !m_cancelled) {
        // Nothing changed on the server: the file is the earlier copy as it is.
        overlapArrived = range->overlap;
        writeEarlierBytes();
        fetched.etag = fetched.etag.isEmpty() ? range->validator : fetched.etag;
        fetched.ok = !writeFailed;
        if (fetched.ok)
            m_report.joined = true;
        reply->deleteLater();
        return fetched;
    }
    const bool ok = !m_cancelled && Succeeded(reply) && !writeFailed;
    // Catches a body that ended too early, for instance 90 bytes for 100-199. It is asked only
    // after an otherwise good answer, so a broken connection stays a failure and does not start a
    // second download.
    if (ok && body == Body::Joining && (overlapArrived.size() != range->overlap.size() || bodyBytes != expectedBytes)) {
        fetched.rangeRefused = true;
        m_lastError = QStringLiteral("The body does not match its Content-Range");
    }
    fetched.ok = ok && !fetched.rangeRefused;
    if (fetched.ok)
        m_report.joined = body == Body::Joining;
    // Neither a cancel nor a failed write is cured by asking for the whole file, so neither may
    // lead to another request.
    if (m_cancelled || writeFailed)
        fetched.rangeRefused = false;
    reply->deleteLater();
    return fetched;
}

// The file at path keeps its old content unless the result is Done. An empty earlierCopy in
// refresh means a plain download, and a copy that is unreadable, empty or without a usable last
// line leads to the same.
THttpClient::Download THttpClient::DownloadToFile(const QUrl& url, const QString& path, Progress* progress, const LoginPrompt& askLogin,
                                                  const Refresh& refresh)
{
    m_lastError.clear();
    m_loginSchemes.clear();
    m_certificateProblem.reset();
    m_cancelled = false;
    m_report = {};

    // A refresh asks from the start of the copy's last whole line (and at least a few kB back).
    std::optional<RangeAsked> range;
    if (!refresh.earlierCopy.isEmpty()) {
        QFile earlier(refresh.earlierCopy);
        if (earlier.open(QIODevice::ReadOnly) && earlier.size() > 0) {
            const qint64 size = earlier.size();
            const qint64 tailSize = std::min(size, korvex::transfer::kMaxTail);
            QByteArray tail;
            if (earlier.seek(size - tailSize))
                tail = earlier.read(tailSize);
            if (tail.size() == tailSize) {
                if (const auto start = korvex::transfer::RangeStart(tail, size)) {
                    // start counts from the beginning of the file, the tail from size - tailSize.
                    // With a copy of 1,000 bytes and a tail of 300, the tail begins at 700, so a
                    // start of 900 is offset 200 in it. A tag that is not strong is left out, and
                    // the range is asked without it.
                    range = RangeAsked{refresh.earlierCopy, *start, size, tail.mid(*start - (size - tailSize)),
                                       korvex::IsStrongValidator(refresh.validator) ? refresh.validator : QByteArray()};
                }
            }
        }
    }

    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        m_lastError = file->errorString();
        return Download::Failed;
    }

    // Stays Failed unless a branch below names a better reason.
    Download result = Download::Failed;
    QUrl target = url;
    std::optional<TServerLogin> login;
    QString server, realm;
    int asked = 0;
    // Each round is one request. The loop goes on after a refused range or with a login to try,
    // and ends at any other outcome.
    for (;;) {
        const Fetched fetched = Fetch(target, login, *file, progress, range ? &*range : nullptr);
        // Asked first, because a cancelled request also looks like a failed one.
        if (m_cancelled) {
            result = Download::Cancelled;
            break;
        }
        if (fetched.ok) {
            result = Download::Done;
            m_report.validator = fetched.etag;
            m_report.copyRewritten = fetched.copyRewritten;
            if (login)
                m_keptLogin = KeptLogin{server, realm, *login};
            break;
        }
        if (fetched.rangeRefused) {
            // The whole file, from a fresh start, with the login that got this far.
            range.reset();
            // The old file may already hold bytes of the refused answer; it is dropped without a
            // commit.
            file = std::make_unique<QSaveFile>(path);
            if (!file->open(QIODevice::WriteOnly)) {
                m_lastError = file->errorString();
                break;
            }
            continue;
        }
        if (m_certificateProblem) {
            result = Download::Untrusted;
            break;
        }
        if (fetched.status != 401)
            break;

        // The server wants a login. One that was sent and refused is forgotten.
        const bool refused = login.has_value();
        // Only the login kept for this very server and realm is dropped; one kept for another
        // server stays.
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
        // Checked for the address that answered, since a redirect may have led from https to
        // another place than the caller's URL.
        if (!IsLoginSafe(fetched.url)) {
            result = Download::LoginInClear;
            break;
        }
        // The next request goes straight to the final address: with a login, redirects are no
        // longer followed.
        target = fetched.url;
        server = ServerOf(target);
        realm = basic->realm;
        // A kept login is tried without a question and does not count as one. If it is refused,
        // the next round has refused set and no longer has it, so the user is asked instead of the
        // same login being sent again.
        if (!refused && m_keptLogin && m_keptLogin->server == server && m_keptLogin->realm == realm) {
            login = m_keptLogin->login;
            continue;
        }
        if (asked == kLoginTries || !askLogin) {
            result = Download::LoginRefused;
            break;
        }
        ++asked;
        // refused lets the prompt say that the previous login was not accepted. No login in return
        // means that the user gave up.
        login = askLogin(server, realm, refused);
        if (!login) {
            result = Download::Cancelled;
            break;
        }
    }

    // The save file commits a file cut short when a write stops without an error code (at the
    // file size limit): every byte must have reached the file first.
    if (result == Download::Done && !(file->flush() && korvex::CommitPrivately(*file))) {
        m_lastError = file->errorString();
        result = Download::Failed;
    }
    // The temporary file is discarded, and what was at path before stays.
    if (result != Download::Done)
        file->cancelWriting();
    return result;
}

// Tells whether a password or posting key may be sent to url: by https to any host, by http to
// this machine only. Host names are compared as text and not looked up, so another name for this
// machine does not pass.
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
    // setAddress fails for anything but a literal IP address, so an ordinary host name gives false
    // here.
    return address.setAddress(host) && address.isLoopback();
}

// The key under which logins are kept and certificate problems are reported. The port is always
// written out, so an address with the scheme's default port and the same one without a port give
// the same text.
QString THttpClient::ServerOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    QString host = url.host(QUrl::FullyEncoded);
    // A colon in the host marks an IPv6 address, which host() returns without brackets; without
    // them its end could not be told from the port.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);
}

// Reads the login schemes and their realms leniently, passing over what it cannot parse. From the
// value Negotiate abc==, Basic realm="Korvex" it makes two challenges: the first with an empty
// realm, since abc== is skipped, the second with the realm Korvex.
QList<THttpClient::Challenge> THttpClient::ParseChallenges(const QList<QByteArray>& headerValues)
{
    // challenge = scheme [ 1*SP ( token68 / #( token "=" ( token / quoted-string ) ) ) ], several
    // separated by commas, in one header or several.
    auto isTokenChar = [](char c) {
        // strchr also finds the ending zero of its list, so a zero byte has to be ruled out first.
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
        // Starts anew for each header, so a parameter is not attached to a challenge from the
        // header before.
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
            if (i < n && value[i] == '=' && inChallenge) {
                // A parameter: name=token or name="quoted string".
                while (i < n && value[i] == '=')
                    ++i;
                skipSpaces();
                QByteArray parameter;
                if (i < n && value[i] == '"') {
                    // Inside quotes a comma does not separate, and a backslash takes the next
                    // character as it is: "a\"b" reads as a"b. The step past the closing quote may
                    // pass the end of an unclosed string, which the i < n tests allow for.
                    for (++i; i < n && value[i] != '"'; ++i) {
                        if (value[i] == '\\' && i + 1 < n)
                            ++i;
                        parameter += value[i];
                    }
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
            // Looks ahead without moving i. The text is a token68 only if a comma or the end
            // follows it; for realm="x" a quote follows instead, so i stays and the next round
            // reads it as a parameter.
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

// The receiver splits at the first colon, so the user name must not contain one. Base64 hides
// nothing, which is why IsLoginSafe is asked before a login is used.
QByteArray THttpClient::BasicAuthorization(const TServerLogin& login)
{
    return "Basic " + (login.user + QLatin1Char(':') + login.password).toUtf8().toBase64();
}
