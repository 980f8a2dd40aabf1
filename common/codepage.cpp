/*
 * Converts text to and from the code page with a fresh converter for each call, so no state or
 * error flag carries over between texts.
 */
#include "common/codepage.h"

#include "common/error.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace korvex {

namespace {

constexpr const char* kCodePage = "windows-1250";

template <class Converter>
Converter Make()
{
    Converter converter(kCodePage, QStringConverter::Flag::Stateless);
    if (!converter.isValid())
        throw Error(QStringLiteral("A Windows-1250 kódolás nem érhető el ezen a gépen."));
    return converter;
}

}  // namespace

QString DecodeText(QByteArrayView bytes)
{
    return Make<QStringDecoder>().decode(bytes);
}

std::optional<QByteArray> EncodeText(QStringView text)
{
    auto encoder = Make<QStringEncoder>();
    QByteArray bytes = encoder.encode(text);
    // The flag tells something only after encode() has run; one unmappable character discards the
    // whole result.
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

bool FitsCodePage(QStringView text)
{
    return EncodeText(text).has_value();
}

}  // namespace korvex
