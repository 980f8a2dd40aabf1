#include "shell/http_client.h"

#include "common/private_file.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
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
            if (event->spontaneous()) {
                event->ignore();
                return true;
            }
            return false;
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
    auto kilobytes = [](qint64 bytes) { return QLocale(QLocale::Hungarian).toString((bytes + 1023) / 1024); };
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

void THttpClient::Wait(QNetworkReply* reply, int totalMilliseconds, QWidget* open)
{
    if (reply->isFinished())
        return;
    TInputBlocker blocker(open);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, reply, [reply, totalMilliseconds, this] {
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
    m_refusalReason.clear();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", AcceptHeader);
    request.setRawHeader("User-Agent", UserAgentHeader);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_limits.silence);

    QNetworkReply* reply = m_manager->post(request, body);
    Wait(reply, m_limits.post);
    const bool ok = Succeeded(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 407 is the proxy's word, not the server's.
    if (!ok && status >= 400 && status <= 499 && status != 407) {
        // The server's own word: the first line of its answer, without control characters.
        const QByteArray answer = reply->read(4096);
        QString line = QString::fromUtf8(answer.left(answer.indexOf('\n') < 0 ? answer.size() : answer.indexOf('\n')));
        line.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
        line = line.trimmed().left(200);
        m_refusalReason = line.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : line;
    }
    reply->deleteLater();
    return ok;
}

bool THttpClient::DownloadToFile(const QUrl& url, const QString& path, QWidget* window)
{
    m_lastError.clear();
    m_cancelled = false;
    const bool created = korvex::CreatePrivateFile(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = file.errorString();
        if (created)
            QFile::remove(path);
        return false;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.silence);
    QNetworkReply* reply = m_systemManager->get(request);

    // The progress box shows up when the download takes more than a moment.
    QProgressDialog progress(ProgressText(0, -1), QStringLiteral("Mégsem"), 0, 0, window);
    progress.setObjectName(QStringLiteral("downloadProgress"));
    progress.setWindowTitle(QApplication::applicationName());
    // Not modal: a modal box would run events of its own at each step; the input blocker keeps
    // the window from taking clicks and keys meanwhile.
    progress.setWindowModality(Qt::NonModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    QTimer showLater;
    showLater.setSingleShot(true);
    connect(&showLater, &QTimer::timeout, &progress, &QProgressDialog::show);
    showLater.start(300);
    connect(&progress, &QProgressDialog::canceled, reply, [this, reply] {
        m_cancelled = true;
        m_lastError = QStringLiteral("Cancelled");
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, &progress, [&progress](qint64 received, qint64 total) {
        progress.setLabelText(ProgressText(received, total));
        progress.setMaximum(total > 0 ? int(std::min<qint64>(total / 1024 + 1, std::numeric_limits<int>::max())) : 0);
        if (total > 0)
            progress.setValue(int(std::min<qint64>(received / 1024, progress.maximum())));
    });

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
    Wait(reply, 0, &progress);
    disconnect(storing);
    store();
    showLater.stop();
    progress.hide();

    bool ok = !m_cancelled && Succeeded(reply) && !writeFailed;
    reply->deleteLater();
    // The save file commits a file cut short when a write stops without an error code (at the
    // file size limit): every byte must have reached the file first.
    if (ok && !(file.flush() && file.commit())) {
        m_lastError = file.errorString();
        ok = false;
    }
    if (!ok) {
        file.cancelWriting();
        if (created)
            QFile::remove(path);
    }
    return ok;
}
