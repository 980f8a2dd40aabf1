#pragma once
// Why a server's certificate was not trusted, from the errors of the TLS handshake.

#include <QList>
#include <QSslError>
#include <QString>
#include <QStringList>

namespace korvex::transfer {

struct CertificateProblem {
    QString server;              // scheme, host and port, as THttpClient::ServerOf names it
    bool unknownIssuer = false;  // signed by nobody this machine trusts (or by itself)
    bool expired = false;
    bool notYetValid = false;
    bool otherName = false;      // issued for another name than the server's
    QStringList names;           // the names the certificate is for (when otherName)
    QStringList other;           // any other reason, in the TLS library's words
};

// The problem that the handshake's errors describe; the certificate's names come from the
// first error that carries the certificate.
CertificateProblem DescribeCertificateErrors(const QString& server, const QList<QSslError>& errors);

}  // namespace korvex::transfer
