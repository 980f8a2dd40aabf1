#pragma once
// A small HTTPS proxy on 127.0.0.1 for the transfer tests: it answers CONNECT to a loopback
// address, then passes the bytes both ways unchanged, and counts what went to the client. It can
// cut a tunnel after a number of bytes towards the client, as a broken line would.

#include <QByteArray>
#include <QTcpServer>

class TestTunnelProxy : public QTcpServer {
public:
    TestTunnelProxy();
    ~TestTunnelProxy() override;

    // Cuts each tunnel once this many bytes went to the client (-1: never).
    qint64 cutAfter = -1;
    qint64 toClient = 0;  // bytes from the servers to the clients, all tunnels
    int tunnels = 0;      // CONNECT requests answered
    int cut = 0;          // tunnels cut

protected:
    void incomingConnection(qintptr descriptor) override;
};
