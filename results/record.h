#pragma once
// The result record and the texts around its transfer: the record line, the form encoding of the
// post, the line break of the send dialog and the first-line test of the database copy.

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace korvex {

// What goes into one result record. Counts are indexed by operation (1 to 5); index 0 is unused.
struct ResultRecordData {
    bool beginOfYear = true;     // "e", else "v"
    QString schoolYear;          // as shown, e.g. 2021/2022
    QList<int> classes;          // the numbers of the selected class buttons (one in practice)
    QString name;                // already normalised
    QDate birthDate;
    QString educationId;
    std::array<quint8, 6> reached{};
    std::array<quint8, 6> correct{};
};

// The 16 comma-separated fields of a record (15 commas, no quoting, no line end). What a record
// field may not hold (see RecordFieldText) never reaches a text field: it is left out, so that
// every record keeps its 16 fields.
QString ResultRecordText(const ResultRecordData& data);

// The text without what a record field may not hold: commas, semicolons (the CSV export's
// separator), control characters (line breaks,
// TAB, DEL, U+0080 to U+009F), the line and paragraph separators, characters that have no byte in
// the results file's code page, and double quotes at its start (the statistics read a field that
// opens with one as quoted text). What the pupil fields refuse; the central server refuses the same
// but for the semicolon, which records of earlier versions may hold.
QString RecordFieldText(const QString& text);

// The most characters of the name, the identifier and the school year: with them every record
// stays well within kMaxRecordBytes.
inline constexpr int kMaxFieldLength = 32;

// The longest record the central server takes, in UTF-8 bytes.
inline constexpr qsizetype kMaxRecordBytes = 1024;

// The central server's rule for a record: its one-line reason for refusing it, word for word as
// server/korvex.php gives it, or nothing when it takes the record. Both sides' tests read the
// cases of tests/fixtures/records/records.json.
std::optional<QString> RecordProblem(const QString& record);

// The value of a URL-encoded form field: A-Z, a-z, 0-9, "*", "-", "." and "_" stay, a space
// becomes "+", every other character is written as %XX for each of its UTF-8 bytes.
QByteArray FormUrlEncode(const QString& value);

// The record as the send dialog shows it: one carriage return after its fifth comma.
QString BreakAfterFifthComma(const QString& record);

// True when a downloaded database copy starts like a record: the first line, read as 8-bit
// text, has at least two characters and the second is a comma.
bool IsValidDatabaseStart(QByteArrayView firstBytes);

// The line without leading and trailing spaces and control characters (bytes up to 0x20).
QByteArrayView TrimmedLine(QByteArrayView line);

// The text without leading and trailing spaces and control characters (up to U+0020).
QString TrimmedText(const QString& text);

}  // namespace korvex
