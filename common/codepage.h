#pragma once
// The program's 8-bit code page, Windows-1250: the settings file and the local results file are
// written in it, so that the schools' existing files and tools read them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace korvex {

// Every byte maps to a character.
QString DecodeText(QByteArrayView bytes);
// Nothing when a character has no byte in the code page.
std::optional<QByteArray> EncodeText(QStringView text);
bool FitsCodePage(QStringView text);

}  // namespace korvex
