/*
 * Keeps one network access manager, owned through its parent, and sets whether its requests go out
 * directly or through an HTTP proxy.
 */
#include "results/http_client.h"

#include <QNetworkAccessManager>

THttpClient::THttpClient(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("httpKORVEX"));
    // An empty host selects NoProxy, so a new client connects directly until a host is set.
    SetProxy({}, 0, {}, {});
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
