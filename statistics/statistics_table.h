#pragma once
// The database table of the statistics: every record of the central database copy "korvex.dob"
// with its operation cells and average. Kept compact (numbers and shared texts, never one object
// per cell); the grid's cell texts are formed when a view asks for them.

#include "common/prefetch.h"
#include "common/system_allocator.h"
#include "drill/exercises.h"
#include "statistics/table_list.h"
#include "statistics/text_pool.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QIODevice;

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

struct LoadReport;
struct LoadOptions;

// Told how far a load has come, after each piece of the file (half a megabyte): the bytes read of
// the file's size, and the rows taken so far.
using LoadProgress = std::function<void(qint64 bytesRead, qint64 bytesTotal, int rowsTaken)>;

// The database table. Row numbers are 0-based data rows (grid row - 1).
class StatisticsTable {
public:
    int rowCount() const { return int(m_rows.size()); }
    // Exactly the text the grid shows.
    QString cell(int row, int column) const;

    bool isEndOfYear(int row) const { return m_rows[row].endOfYear != 0; }
    const QString& kindText(int row) const;
    QString year(int row) const { return m_years.text(yearId(row)); }
    int classNo(int row) const { return m_rows[row].classNo; }  // 1 to 8
    QString classText(int row) const { return m_classes.text(classTextId(row)); }
    QString name(int row) const { return m_names.text(nameId(row)); }
    QString birthDate(int row) const { return m_birthDates.text(birthDateId(row)); }
    QString identifier(int row) const { return m_identifiers.text(identifierId(row)); }
    int reached(int row, int operation) const { return m_rows[row].reached[operation - 1]; }
    int correct(int row, int operation) const { return m_rows[row].correct[operation - 1]; }
    // The percentage of an operation against the norms the table was read with.
    int operationPercent(int row, int operation) const
    {
        const Row& r = m_rows[row];
        return m_percent[r.classNo - 1][operation - 1][r.correct[operation - 1]];
    }
    int average(int row) const;

    // The shared texts behind the rows: the school years (in order of first appearance), class
    // texts, names, birth dates and identifiers. The ids let filters compare numbers, not texts.
    const TextPool& years() const { return m_years; }
    const TextPool& classTexts() const { return m_classes; }
    const TextPool& names() const { return m_names; }
    const TextPool& birthDates() const { return m_birthDates; }
    const TextPool& identifiers() const { return m_identifiers; }
    quint32 yearId(int row) const { return m_groups[m_rows[row].group].year; }
    quint32 classTextId(int row) const { return m_groups[m_rows[row].group].classText; }
    quint32 nameId(int row) const { return m_pupils[m_rows[row].pupil].name; }
    quint32 birthDateId(int row) const { return m_pupils[m_rows[row].pupil].birthDate; }
    quint32 identifierId(int row) const { return m_pupils[m_rows[row].pupil].identifier; }
    // The pupil of a row: rows of one pupil (equal name, birth date and identifier) share it.
    quint32 pupilId(int row) const { return m_rows[row].pupil; }
    int pupilCount() const { return int(m_pupils.size()); }
    quint32 pupilNameId(quint32 pupil) const { return m_pupils[pupil].name; }
    quint32 pupilBirthDateId(quint32 pupil) const { return m_pupils[pupil].birthDate; }
    quint32 pupilIdentifierId(quint32 pupil) const { return m_pupils[pupil].identifier; }

    // The place of each name (by its number) in the ordinal order of all names, worked out at the
    // first call. The window has it worked out on a thread of its own after a load, so that the
    // first sort by name finds it ready; a call while it is being worked out waits for it.
    const std::vector<quint32>& nameOrder() const;

    // Asks for the numbers of a row that is read soon (a long walk over rows far apart).
    KORVEX_ALWAYS_INLINE void prefetchRow(int row) const { Prefetch(&m_rows[size_t(row)]); }

private:
    friend class TableBuilder;
    friend struct KeptTableFile;
    struct Row {
        quint32 pupil = 0;
        quint32 group = 0;  // the school year and class text
        std::array<quint8, kOperationCount> reached{};
        std::array<quint8, kOperationCount> correct{};
        quint8 classNo : 7 = 0;
        quint8 endOfYear : 1 = 0;
    };
    struct Group {
        quint32 year, classText;
    };
    struct Pupil {
        quint32 name, birthDate, identifier;
    };
    // A load fills the lists and pools on different threads at once, each on lines of its own.
    alignas(kCacheLine) TableList<Row> m_rows;
    alignas(kCacheLine) std::vector<Group> m_groups;
    alignas(kCacheLine) TableList<Pupil> m_pupils;
    // The percentage of every count of correct answers against the norm of each class and
    // operation; every norm of a row's class is at least 1.
    std::array<std::array<std::array<quint16, 256>, kOperationCount>, kClassCount> m_percent{};
    alignas(kCacheLine) TextPool m_years, m_classes, m_names, m_birthDates, m_identifiers;
    struct NameOrder {
        std::once_flag made;
        std::vector<quint32> places;
        // When set, works the places out instead of a sort of all names (the order of a kept
        // table brought up to date with the names a refresh added).
        std::function<void(const StatisticsTable&, std::vector<quint32>&)> make;
    };
    std::shared_ptr<NameOrder> m_nameOrder = std::make_shared<NameOrder>();
};

// How a load goes about the file: for tests, which read the same file in other ways.
struct LoadOptions {
    qint64 pieceBytes = qint64(1) << 19;  // the file is read and parsed in pieces of about this size
    int threads = 0;                      // threads of the load; 0: one per processor core
};

// What a load took and what it left out.
struct LoadReport {
    int rowsTaken = 0;
    int malformedLines = 0;
    int firstMalformedLine = 0;  // file line number, 1-based; 0 when all lines were fine
    QString firstReason;         // why that line was left out
    QString message;             // for the general error report; empty when all was fine
};

// The general error report's text of the lines a load of the file `name` left out (the report's
// count, first line and reason).
QString MalformedLinesMessage(const LoadReport& report, const QString& name);

// Appends the school years of the table that `terms` does not hold yet, in order of their first
// appearance (the list of the filter's school years only grows).
void AppendSchoolYears(const StatisticsTable& table, QStringList& terms);

// Reads the database copy (UTF-8, LF or CR LF) with the norms into `table`, replacing what it held,
// and appends its school years to `terms` in order of first appearance (the list only grows).
// A malformed line gets no row and no number; the load goes on and the report names the first.
// The file is read as far as it reached when the load began. Pieces of it are parsed on every
// processor core; the table is the same as one thread reading line after line would make.
// Throws korvex::Error when the file cannot be read; the table and terms then stay as they were.
LoadReport LoadStatisticsTable(const QString& path, const NormTable& levels, StatisticsTable& table,
                               QStringList& terms, const LoadProgress& progress = {},
                               const LoadOptions& options = {});
// The same from an open device (`name` names it in the messages).
LoadReport LoadStatisticsTable(QIODevice& device, const QString& name, const NormTable& levels,
                               StatisticsTable& table, QStringList& terms, const LoadProgress& progress = {},
                               const LoadOptions& options = {});

}  // namespace korvex
