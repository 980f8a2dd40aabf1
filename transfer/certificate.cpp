/*
 * Sorts the errors of one TLS handshake into a few reasons that can be told to a user. A handshake
 * can report several errors, so the flags add up and none excludes another. The names in the
 * certificate are collected only when it was issued for another server.
 */
#include "transfer/certificate.h"

#include <QSslCertificate>

namespace korvex::transfer {

CertificateProblem DescribeCertificateErrors(const QString& server, const QList<QSslError>& errors)
{
    CertificateProblem problem;
    problem.server = server;
    QSslCertificate certificate;
    for (const QSslError& error : errors) {
        // Not every error carries a certificate, so the first one found is kept for the names
        // below.
        if (certificate.isNull() && !error.certificate().isNull())
            certificate = error.certificate();
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
            problem.unknownIssuer = true;
            break;
        case QSslError::CertificateExpired:
            problem.expired = true;
            break;
        case QSslError::CertificateNotYetValid:
            problem.notYetValid = true;
            break;
        case QSslError::HostNameMismatch:
            problem.otherName = true;
            break;
        default:
            // Reasons without a flag keep the library's text, once each.
            if (!problem.other.contains(error.errorString()))
                problem.other << error.errorString();
            break;
        }
    }
    // Works on the finished flags, so the order of the errors does not matter.
    if (problem.otherName && !certificate.isNull()) {
        for (const QString& name : certificate.subjectAlternativeNames().values())
            if (!problem.names.contains(name))
                problem.names << name;
        // Older certificates may carry their name only in the subject.
        if (problem.names.isEmpty())
            problem.names = certificate.subjectInfo(QSslCertificate::CommonName);
    }
    return problem;
}

}  // namespace korvex::transfer
