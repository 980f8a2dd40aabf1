#pragma once
// The database table of the statistics: every record of the central database copy "korvex.dob"
// with its operation cells and average. Kept compact (numbers and shared texts, never one object
// per cell); the grid's cell texts are formed when a view asks for them.

#include "drill/exercises.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace korvex {

inline constexpr int kStatisticsColumns = 13;

// The columns of the database table and of the filter result.
enum StatisticsColumn {
    colNumber = 0,
    colKind = 1,
    colYear = 2,
    colClass = 3,
    colBirthDate = 4,
    colIdentifier = 5,
    colName = 6,
    colFirstOperation = 7,  // addition; operation k is column 6 + k
    colAverage = 12,
};

const std::array<QString, kStatisticsColumns>& StatisticsHeaders();    // "#", "Felmérés", ... "%"
const std::array<int, kStatisticsColumns>& StatisticsColumnWidths();  // 60, 80, 100, ...

// The texts of the measurement kind column.
QString BeginOfYearText();  // "Év eleji"
QString EndOfYearText();    // "Év végi"

// One operation of a record set against the norm: the cell text (such as 30/25=167%) and the
// percentage.
struct OperationResult {
    QString text;
    quint16 percent = 0;
};
// Nothing for an operation or class without a norm row, or a norm of 0.
std::optional<OperationResult> OperationCell(const NormTable& levels, int operation, int classNo, int reached,
                                             int correct);
QString OperationCellText(int reached, int correct, int percent);

// Distinct texts, each kept once and named by a small number. Texts arrive as UTF-8 bytes; equal
// texts get the same number even when their bytes differ (bytes that are not UTF-8 read as
// U+FFFD).
class TextPool {
public:
    quint32 add(std::string_view utf8);
    const QString& text(quint32 id) const { return m_texts[id]; }
    int size() const { return int(m_texts.size()); }
    // The number of a text, or -1 when the pool does not hold it.
    int find(const QString& text) const;

private:
    std::vector<QString> m_texts;
    QHash<QString, quint32> m_byText;
};

// Memory for the rows of the database table. A district's database fills tens of megabytes of
// rows at once, and the system takes a page fault at the first touch of every small page, which
// cost as much as reading the whole file; large blocks therefore ask for large pages where the
// system offers them.
void* AllocateRowMemory(size_t bytes);
void FreeRowMemory(void* memory);

template <typename T>
struct RowAllocator {
    using value_type = T;
    RowAllocator() = default;
    template <typename U>
    RowAllocator(const RowAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count) { return static_cast<T*>(AllocateRowMemory(count * sizeof(T))); }
    void deallocate(T* memory, size_t) noexcept { FreeRowMemory(memory); }
    bool operator==(const RowAllocator&) const = default;
};

struct LoadReport;

// Told how far a load has come, after each piece of the file (a few megabytes): the bytes read of
// the file's size, and the rows taken so far.
using LoadProgress = std::function<void(qint64 bytesRead, qint64 bytesTotal, int rowsTaken)>;

// The database table. Row numbers are 0-based data rows (grid row - 1).
class StatisticsTable {
public:
    int rowCount() const { return int(m_rows.size()); }
    // Exactly the text the grid shows.
    QString cell(int row, int column) const;

    bool isEndOfYear(int row) const { return m_rows[row].endOfYear; }
    const QString& kindText(int row) const;
    const QString& year(int row) const { return m_years.text(m_rows[row].year); }
    int classNo(int row) const { return m_rows[row].classNo; }           // 1 to 8
    const QString& classText(int row) const { return m_classes.text(m_rows[row].classText); }
    const QString& name(int row) const { return m_names.text(m_rows[row].name); }
    const QString& birthDate(int row) const { return m_birthDates.text(m_rows[row].birthDate); }
    const QString& identifier(int row) const { return m_identifiers.text(m_rows[row].identifier); }
    int reached(int row, int operation) const { return m_rows[row].reached[operation - 1]; }
    int correct(int row, int operation) const { return m_rows[row].correct[operation - 1]; }
    // The percentage of an operation against the norms the table was read with.
    int operationPercent(int row, int operation) const;
    int average(int row) const { return m_rows[row].average; }

    // The shared texts behind the rows: the school years (in order of first appearance), class
    // texts, names, birth dates and identifiers. The ids let filters compare numbers, not texts.
    const TextPool& years() const { return m_years; }
    const TextPool& classTexts() const { return m_classes; }
    const TextPool& names() const { return m_names; }
    const TextPool& birthDates() const { return m_birthDates; }
    const TextPool& identifiers() const { return m_identifiers; }
    quint32 yearId(int row) const { return m_rows[row].year; }
    quint32 classTextId(int row) const { return m_rows[row].classText; }
    quint32 nameId(int row) const { return m_rows[row].name; }
    quint32 birthDateId(int row) const { return m_rows[row].birthDate; }
    quint32 identifierId(int row) const { return m_rows[row].identifier; }

private:
    friend class StatisticsReader;
    friend LoadReport LoadStatisticsTable(const QString&, const NormTable&, StatisticsTable&, QStringList&,
                                          const LoadProgress&);
    struct Row {
        quint32 year = 0;
        quint32 name = 0;
        quint32 birthDate = 0;
        quint32 identifier = 0;
        quint32 classText = 0;
        quint8 classNo = 0;
        bool endOfYear = false;
        std::array<quint8, kOperationCount> reached{};
        std::array<quint8, kOperationCount> correct{};
        quint16 average = 0;
    };
    std::vector<Row, RowAllocator<Row>> m_rows;
    NormTable m_levels{};  // every norm of a row's class is at least 1
    TextPool m_years, m_classes, m_names, m_birthDates, m_identifiers;
};

// What a load took and what it left out.
struct LoadReport {
    int rowsTaken = 0;
    int malformedLines = 0;
    int firstMalformedLine = 0;  // file line number, 1-based; 0 when all lines were fine
    QString firstReason;         // why that line was left out
    QString message;             // for the general error report; empty when all was fine
};

// Reads the database copy (UTF-8, LF or CR LF) with the norms into `table`, replacing what it held,
// and appends its school years to `terms` in order of first appearance (the list only grows).
// A malformed line gets no row and no number; the load goes on and the report names the first.
// Throws korvex::Error when the file cannot be read; the table and terms then stay as they were.
LoadReport LoadStatisticsTable(const QString& path, const NormTable& levels, StatisticsTable& table,
                               QStringList& terms, const LoadProgress& progress = {});

}  // namespace korvex
