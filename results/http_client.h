#pragma once
// The program's HTTP client (object name httpKORVEX): posts forms through an optional proxy.

#include <QNetworkProxy>
#include <QObject>

class QNetworkAccessManager;

class THttpClient : public QObject {
    Q_OBJECT
public:
    explicit THttpClient(QObject* parent);

    // An empty host means a direct connection.
    void SetProxy(const QString& host, int port, const QString& user, const QString& password);
    QNetworkProxy Proxy() const;

    QNetworkAccessManager* Manager() const { return m_manager; }

private:
    QNetworkAccessManager* m_manager;
};
