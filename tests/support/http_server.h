#pragma once
// A small HTTP server on 127.0.0.1 for the transfer tests. It runs in the test's thread (the
// program's waiting loop serves it), records every request as received, and answers as told: a
// status and a body, late, never, a byte at a time, or cut short. As a proxy it wants basic
// authentication and answers 407 without it; as a server that wants a login, 401.

#include <QByteArray>
#include <QHash>
#include <functional>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

class TestHttpServer : public QTcpServer {
    Q_OBJECT
public:
    enum class Mode {
        Answer,          // the status and body, after `delay` milliseconds
        NeverAnswer,     // reads the request and stays silent
        Trickle,         // announces a large body and sends one byte every 100 ms
        BrokenTransfer,  // announces more than the body and closes after the body
        Slow,            // announces the body and sends `piece` bytes of it every `delay` ms
    };

    struct Request {
        QByteArray method;
        QByteArray target;  // the path, or the absolute URL when asked as a proxy
        QByteArray head;    // request line and headers as received
        QByteArray body;
        // The value of the first header of that name (any letter case); empty when missing.
        QByteArray header(const QByteArray& name) const;
    };

    // Listens on 127.0.0.1 on a free port; with tls, speaks HTTPS with a self-signed certificate.
    explicit TestHttpServer(bool tls = false);
    ~TestHttpServer() override;

    QString url() const;  // e.g. http://127.0.0.1:41234/

    int status = 200;
    QByteArray body = QByteArrayLiteral("OK");
    // Header lines ("Name: value\r\n" each) that an answer in Answer mode carries besides its own.
    QByteArray headers;
    Mode mode = Mode::Answer;
    int delay = 0;
    qsizetype piece = 1;
    // When set ("user:password"), a request without this Proxy-Authorization gets a 407.
    QByteArray proxyCredentials;
    // When set ("user:password", the bytes of the basic-authentication login), a request without
    // this Authorization gets a 401 with `loginChallenge` as its WWW-Authenticate header (none
    // when that is empty).
    QByteArray loginCredentials;
    QByteArray loginChallenge = QByteArrayLiteral("Basic realm=\"KORVEX\"");
    // With HTTPS: the certificate and its key shown (both in one PEM text); empty for the
    // built-in one that nobody trusts.
    QByteArray certificatePem;
    // As a static file server does in Answer mode: an ETag (`etag`, when set), a request with
    // If-None-Match of that tag answered 304, and one with "Range: bytes=N-" answered 206 with the
    // body from N (416 past its end).
    bool ranges = false;
    QByteArray etag;
    // When set, answers every request that passed the logins in place of the modes: it writes
    // the whole answer (status line, headers, body) itself.
    std::function<void(QTcpSocket*, const Request&)> handler;

    QList<Request> requests;  // answered requests, in order
    int challenges = 0;       // 407 answers given
    QList<Request> refused;   // requests answered 401 for want of the login, in order

protected:
    void incomingConnection(qintptr descriptor) override;

public:
    // Writes an answer: the status line, the header lines given, "Connection: close" and the body;
    // with close, the connection ends after it.
    static void Send(QTcpSocket* socket, int status, const QByteArray& headers, const QByteArray& body, bool close);

private:
    void Read(QTcpSocket* socket);
    void Respond(QTcpSocket* socket, const Request& request);

    bool m_tls;
    QHash<QTcpSocket*, QByteArray> m_received;
};
