/*
 * Pairs each accepted client socket with a second socket towards the server it names, both
 * children of the proxy. Client bytes collect in a per-tunnel buffer until the request head is
 * complete; then the server socket connects, and from there each side's readyRead copies to the
 * other. The handlers share the buffer and a byte count through shared pointers and hold the
 * sockets by QPointer, as either may be gone when a signal comes.
 */
#include "tests/support/tunnel_proxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

TestTunnelProxy::TestTunnelProxy()
{
    // Port 0 lets the system pick a free port, so parallel test programs don't collide.
    listen(QHostAddress::LocalHost, 0);
}

TestTunnelProxy::~TestTunnelProxy()
{
    close();
    // Aborting can run the disconnected handlers below, but these only schedule deletion, so the
    // pointers in this list stay valid.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->abort();
}

void TestTunnelProxy::incomingConnection(qintptr descriptor)
{
    auto* client = new QTcpSocket(this);
    client->setSocketDescriptor(descriptor);
    auto* server = new QTcpSocket(this);
    auto head = std::make_shared<QByteArray>();
    auto passed = std::make_shared<qint64>(0);
    QPointer<QTcpSocket> c(client), s(server);
    auto finish = [c, s] {
        if (c)
            c->deleteLater();
        if (s)
            s->deleteLater();
    };
    connect(client, &QTcpSocket::readyRead, this, [this, c, s, head] {
        if (!c || !s)
            return;
        // An empty buffer on a connected server means the head is done and any early bytes are
        // sent, so order is kept.
        if (s->state() == QAbstractSocket::ConnectedState && head->isEmpty()) {
            s->write(c->readAll());
            return;
        }
        *head += c->readAll();
        const qsizetype end = head->indexOf("\r\n\r\n");
        // Bytes that come while the server is still connecting stay in the buffer; the state check
        // prevents a second connect.
        if (end < 0 || s->state() != QAbstractSocket::UnconnectedState)
            return;
        const QList<QByteArray> line = head->left(head->indexOf("\r\n")).split(' ');
        const QByteArray target = line.value(1);
        const qsizetype colon = target.lastIndexOf(':');
        const QHostAddress address(QString::fromLatin1(target.left(colon)));
        if (line.value(0) != "CONNECT" || colon < 0 || !address.isLoopback()) {
            c->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            c->disconnectFromHost();
            return;
        }
        head->remove(0, end + 4);
        s->connectToHost(address, quint16(target.mid(colon + 1).toUInt()));
    });
    connect(server, &QTcpSocket::connected, this, [this, c, s, head] {
        if (!c || !s)
            return;
        ++tunnels;
        c->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!head->isEmpty())
            s->write(*head);
        head->clear();
    });
    connect(server, &QTcpSocket::readyRead, this, [this, c, s, passed] {
        if (!c || !s)
            return;
        QByteArray bytes = s->readAll();
        if (cutAfter >= 0 && *passed + bytes.size() > cutAfter) {
            // With cutAfter 1000 and 800 passed, a chunk of 500 is shortened to 200. Reaching
            // exactly 1000 doesn't cut yet; the next byte does.
            bytes.truncate(std::max<qint64>(0, cutAfter - *passed));
            c->write(bytes);
            toClient += bytes.size();
            // abort() drops unsent data, so the last bytes are flushed first.
            c->flush();
            ++cut;
            c->abort();
            s->abort();
            return;
        }
        *passed += bytes.size();
        toClient += bytes.size();
        c->write(bytes);
    });
    // The client's end closes the tunnel; the server's end only after the client got everything.
    connect(client, &QTcpSocket::disconnected, this, [s, finish] {
        if (s)
            s->abort();
        finish();
    });
    connect(server, &QTcpSocket::disconnected, this, [c] {
        if (c)
            c->disconnectFromHost();
    });
    connect(server, &QTcpSocket::errorOccurred, this, [c, s](QAbstractSocket::SocketError) {
        // This covers a failed connect; an error on a socket still connected is left to the
        // disconnected handler.
        if (c && s && s->state() == QAbstractSocket::UnconnectedState)
            c->abort();
    });
}
