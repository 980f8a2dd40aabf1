#pragma once
// The settings file "korvex.ini" as plain computations: the encoding of secret values,
// the file's lines, reading a file's bytes into settings values and rewriting one section.
// The window's LoadSettings and SaveSettings (config/settings_panel.cpp) call these.

#include "drill/exercises.h"
#include "common/codepage.h"
#include "common/files.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>

namespace korvex {

// The headers of the sections, exact and case-sensitive.
inline const QString kPWsHeader = QStringLiteral("[KORVEX PWs]");
inline const QString kServerAndProxyHeader = QStringLiteral("[KORVEX Server And Proxy]");
inline const QString kLevelsHeader = QStringLiteral("[Levels]");
// The school's posting key, which the server's technician gives out with the school's settings
// file (korvex-server add-school / posting-key): one line "Key=" + the encoded key. The settings
// panel never writes this section; every save copies it through.
inline const QString kPostingKeyHeader = QStringLiteral("[KORVEX Posting Key]");
// How long delivered records stay in the local results file: one line "Days=" + a whole number
// of days (0: for ever, as without the section). The settings panel never writes this section;
// every save copies it through.
inline const QString kKeptResultsHeader = QStringLiteral("[KORVEX Kept Results]");
// The exercise sections in operation order (index 0 is addition).
inline const std::array<QString, kOperationCount> kExerciseHeaders = {
    QStringLiteral("[Additions]"), QStringLiteral("[Subtractions]"), QStringLiteral("[Completes]"),
    QStringLiteral("[Multiplications]"), QStringLiteral("[Divisions]")};

// The value of an empty secret.
inline const QString kNoPass = QStringLiteral("NOPASS");

// Keys 0 to 6 of "[KORVEX PWs]" and their defaults (FormCreate step 9), which "NOPASS" brings back.
inline constexpr int kKeyCount = 7;
inline const std::array<QString, kKeyCount> kDefaultKeys = {
    QStringLiteral("tovak"),   QStringLiteral("Kelvora"), QStringLiteral("vorb"), QStringLiteral("plimbart"),
    QStringLiteral("garvelon"), QStringLiteral("frison"),  QStringLiteral("7gulf")};

// The central server of a new installation: the local one that run.sh starts.
inline const QString kDefaultServerURL = QStringLiteral("http://127.0.0.1:8080/");

// A posting key: exactly this many letters A-Z, a-z and digits 0-9, as the server makes them.
inline constexpr int kPostingKeyLength = 32;
bool IsPostingKey(QStringView key);

// The longest encoded value the panel lets through (the other copies of the program keep encoded
// values in 255 code units).
inline constexpr int kMaxEncodedLength = 255;

// Every setting the file can change, in one plain value; a new value holds the defaults that the
// program starts with.
struct Settings {
    // Keys 0 to 6: UserName, SendDataPassword, ExamPassword, ExercisePassword, ShutdownPassword,
    // UpdatePassword, StatisticsPassword.
    std::array<QString, kKeyCount> keys = kDefaultKeys;
    QString ServerURL = kDefaultServerURL;
    QString ProxyServer, ProxyUser, ProxyPassword;
    qint32 ProxyPort = 0;
    // Sent with every post; empty: none is sent.
    QString PostingKey;
    // Delivered records older than this many days leave the local results file at start; 0 keeps
    // every record.
    qint32 KeepDeliveredDays = 0;
    // Additions, Subtractions, Completes, Multiplications, Divisions (index 0 is addition).
    std::array<ExerciseList, kOperationCount> lists = {DefaultAdditions, DefaultSubtractions, DefaultCompletes,
                                                       DefaultMultiplications, DefaultDivisions};
    NormTable Levels = DefaultLevels;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// --- Encoded values ------------------------------------------------------------------------------

// "" gives "NOPASS"; otherwise each UTF-16 code unit u gives 65535 - u, joined by ",".
QString EncodeSetting(const QString& text);
// Each ","-separated item is a decimal integer n and gives the code unit ~n (low 16 bits).
// ok is false, and the text empty, when an item is not a decimal integer (an empty value too).
QString DecodeSetting(const QString& value, bool* ok = nullptr);

// The text of the file: Windows-1250, or UTF-8 when the file starts with the UTF-8 byte order mark
// (as editors write it). Headers and labels are ASCII, the same bytes in both.
enum class SettingsEncoding { Windows1250, Utf8 };
inline const QByteArray kUtf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");
SettingsEncoding EncodingOf(QByteArrayView bytes);
QString DecodeSettingsText(QByteArrayView bytes, SettingsEncoding encoding);
// Nothing when a character has no byte in the encoding.
std::optional<QByteArray> EncodeSettingsText(QStringView text, SettingsEncoding encoding);

// A decimal integer as the file holds it: an optional "+" or "-", then ASCII digits, nothing else,
// within 32 bits.
std::optional<qint32> ParseDecimal(QStringView text);

// --- Text and lines ------------------------------------------------------------------------------

// The lines of a text file: a line ends at CR LF, at LF alone or at CR alone (files saved with
// the line ends of old Macintosh editors). A last line without line end is a line; nothing after
// the final line end is.
QList<QByteArray> SplitLines(QByteArrayView bytes);

// A line equal to one of the headers above: the reader starts a section there, and neither the
// reader nor the rewrite ever takes it for a value line.
bool IsSectionHeader(QByteArrayView line);

// --- Reading -------------------------------------------------------------------------------------

// Why reading stopped: the line (1-based; 0 when the fault is the whole file's) and a Hungarian
// description of the fault.
struct SettingsFault {
    int line = 0;
    QString text;
};

// Reads the file's bytes into values as LoadSettings steps 2 and 3 say: sections by exact header,
// a header on the last line starts nothing, value lines by position with their labels cut by
// length. Values are stored one by one as they are read: at a fault reading stops and returns it,
// and what was read before stays in values.
//
// Decided here: an encoded value with nothing after its label counts as "NOPASS"; a value line
// missing at the end of the file, or a section header where a value line should stand, is a
// fault; numbers are strict (no spaces) 32-bit decimals, and items beyond the 75th or 5th are not
// looked at; a proxy port outside 0 to 65535 is a fault; a posting key that is not one
// (IsPostingKey) is a fault, and "NOPASS" or nothing there means no key; a number of days to keep
// delivered records that is negative is a fault. A file that holds bytes but no section (an empty
// file, a file in UTF-16, binary garbage, a text of comments) is a fault of line 0.
std::optional<SettingsFault> ReadSettings(const QByteArray& bytes, Settings& values);

// --- Writing -------------------------------------------------------------------------------------

// The seven value lines of "[KORVEX PWs]" from the texts of keys 0 to 6.
QStringList PWsLines(const std::array<QString, kKeyCount>& keyTexts);
// The five value lines of "[KORVEX Server And Proxy]"; the port text goes in as typed.
QStringList ServerAndProxyLines(const QString& url, const QString& proxy, const QString& portText,
                                const QString& proxyUser, const QString& proxyPassword);

// The new bytes of the file as SaveSettings steps 2 to 4 say. old is the old file's bytes (nothing
// when there is no file). Every line of the old file is copied byte for byte, except a final empty
// line; after each line equal to the header the next valueLines.size() old lines are left out and
// the new value lines written instead. Then one empty line, and, when the header was not found,
// the header, the value lines and an empty line. Every line ends with CR LF.
//
// Nothing is lost from a file that is not in the program's own layout: the old lines left out
// stop at a section header (a section cut short loses no header after it), and a section header
// on the old file's last line, which starts nothing, stays the last line, below what is written.
// A file with the UTF-8 mark keeps it, and its new lines are written in UTF-8; the value lines
// must fit the encoding (the panel's checks see to it).
QByteArray RewriteSettings(const std::optional<QByteArray>& old, const QString& header,
                           const QStringList& valueLines);

// --- Checks of the panel -------------------------------------------------------------------------

// Each gives a Hungarian message naming the field, or nothing when the value may be saved.
// A secret value: its encoded form must fit in 255 code units.
std::optional<QString> CheckSecretValue(const QString& fieldName, const QString& text);
// A plain text value (URL, proxy host): every character must have a Windows-1250 byte, and no
// line break.
std::optional<QString> CheckPlainValue(const QString& fieldName, const QString& text);
// The proxy port: a whole number from 0 to 65535 that the reader takes back.
std::optional<QString> CheckPort(const QString& fieldName, const QString& text);

}  // namespace korvex
