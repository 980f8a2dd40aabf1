#pragma once
// The validator kept beside a database copy for the next refresh: the entity tag the download came
// with and the size of the copy it came with, in a small file of its own ("korvex.dob.etag").

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace korvex {

// A validator kept for the next refresh: a strong entity tag ("..."), never a weak one (W/"...").
bool IsStrongValidator(QByteArrayView etag);

// Read only when the copy still has the size the tag came with; written atomically; an empty tag
// removes the file. Nothing is kept that a server did not send.
QByteArray ReadValidator(const QString& validatorPath, qint64 copySize);
bool WriteValidator(const QString& validatorPath, const QByteArray& etag, qint64 copySize);

}  // namespace korvex
