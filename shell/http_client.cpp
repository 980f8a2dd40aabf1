#include "shell/http_client.h"

#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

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
// mouse shows the wait cursor: the window takes no input while a transfer runs.
class TInputBlocker : public QObject {
public:
    TInputBlocker()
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
    bool eventFilter(QObject*, QEvent* event) override
    {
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
            if (event->spontaneous()) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

}  // namespace

THttpClient::THttpClient(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_systemManager(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("httpKORVEX"));
    SetProxy({}, 0, {}, {});
    m_systemManager->setProxyFactory(new TSystemProxyFactory);
}

void THttpClient::SetProxy(const QString& host, int port, const QString& user, const QString& password)
{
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

void THttpClient::Wait(QNetworkReply* reply, int totalMilliseconds)
{
    if (reply->isFinished())
        return;
    TInputBlocker blocker;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, reply, [reply, totalMilliseconds, this] {
        m_lastError = QStringLiteral("No answer within %1 ms").arg(totalMilliseconds);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(totalMilliseconds);
    if (!reply->isFinished())
        loop.exec();
}

bool THttpClient::Succeeded(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError) {
        if (m_lastError.isEmpty())
            m_lastError = reply->errorString();
        return false;
    }
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299) {
        m_lastError = QStringLiteral("HTTP status %1").arg(status.toString());
        return false;
    }
    return true;
}

bool THttpClient::PostForm(const QUrl& url, const QByteArray& body)
{
    m_lastError.clear();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", AcceptHeader);
    request.setRawHeader("User-Agent", UserAgentHeader);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_limits.silence);

    QNetworkReply* reply = m_manager->post(request, body);
    Wait(reply, m_limits.post);
    const bool ok = Succeeded(reply);
    reply->deleteLater();
    return ok;
}

bool THttpClient::DownloadToFile(const QUrl& url, const QString& path)
{
    m_lastError.clear();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = file.errorString();
        return false;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.silence);
    QNetworkReply* reply = m_systemManager->get(request);
    bool writeFailed = false;
    auto store = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray bytes = reply->readAll();
        if (!writeFailed && file.write(bytes) != bytes.size()) {
            writeFailed = true;
            m_lastError = file.errorString();
            reply->abort();
        }
    };
    const QMetaObject::Connection storing = connect(reply, &QIODevice::readyRead, this, store);
    Wait(reply, m_limits.download);
    disconnect(storing);
    store();

    bool ok = Succeeded(reply) && !writeFailed;
    reply->deleteLater();
    if (ok && !file.commit()) {
        m_lastError = file.errorString();
        ok = false;
    }
    if (!ok)
        file.cancelWriting();
    return ok;
}
