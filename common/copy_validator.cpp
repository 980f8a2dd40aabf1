/*
 * Keeps an entity tag and its copy's size as two text lines, with one strong-tag check guarding
 * both writing and reading.
 */
#include "common/copy_validator.h"

#include <QFile>
#include <QList>
#include <QSaveFile>
#include <algorithm>

namespace korvex {

bool IsStrongValidator(QByteArrayView etag)
{
    // The length test comes first: front() needs a byte, and a lone quote would otherwise match
    // both ends.
    return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' && etag.size() <= 256 &&
           std::none_of(etag.begin(), etag.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

QByteArray ReadValidator(const QString& validatorPath, qint64 copySize)
{
    QFile file(validatorPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.read(1024).split('\n');
    // A size mismatch means the copy changed since the tag was stored, so the tag no longer
    // describes it.
    if (lines.size() < 2 || lines[1].trimmed() != QByteArray::number(copySize))
        return {};
    const QByteArray etag = lines[0].trimmed();
    return IsStrongValidator(etag) ? etag : QByteArray();
}

bool WriteValidator(const QString& validatorPath, const QByteArray& etag, qint64 copySize)
{
    // An already absent file counts as success.
    if (!IsStrongValidator(etag))
        return !QFile::exists(validatorPath) || QFile::remove(validatorPath);
    QSaveFile file(validatorPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = etag + '\n' + QByteArray::number(copySize) + '\n';
    // Until commit() succeeds, the previous file stays in place.
    return file.write(text) == text.size() && file.commit();
}

}  // namespace korvex
