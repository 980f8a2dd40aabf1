#pragma once
// A plain reading of the database copy and a plain run of the filters, written from the rules of
// the table and the filters step by step: one line after the other, texts as Qt reads them, the
// selection sort as it stands. Slow and obviously right; the tests and the fuzz target hold the
// real load, its kept table and its filters against it.

#include "drill/exercises.h"
#include "statistics/filter.h"
#include "statistics/statistics_table.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace korvex::reference {

struct Row {
    std::array<QString, kStatisticsColumns> cells;
    bool endOfYear = false;
    int classNo = 0;
    // Numbers in order of first appearance: of each text, and of the pupil (name, birth date and
    // identifier together).
    int year = 0, classText = 0, name = 0, birthDate = 0, identifier = 0, pupil = 0;
};

struct Table {
    QList<Row> rows;
    QStringList terms;  // the school years after the load: the list it began with, then the new ones
    int malformedLines = 0;
    int firstMalformedLine = 0;
    QString firstReason;
    // The rows of every filter (EveryFilter), worked out at the first comparison.
    mutable std::optional<QStringList> filterRows;
};

// Reads the file's bytes with the norms; `terms` is the school-year list before the load.
Table Read(const QByteArray& file, const NormTable& levels, const QStringList& terms = {});

// The rows (0-based) of the filter result in their order. Throws korvex::Error where the filter
// finds no year number at the start of the chosen school year.
std::vector<int> Filter(const Table& table, const FilterChoices& choices);

// Every filter mode with and without the pupil's and class's tests, on the last school year of
// `terms`, the pupil of the row a third down the table (its cells 4, 5, 6: birth date, identifier,
// name) and the classes 1 and 4.
std::vector<FilterChoices> EveryFilter(const QStringList& terms, int rows, const QStringList& pupilCells);
std::vector<FilterChoices> EveryFilter(const Table& table);

// What differs between a loaded table and the reference (cells, numbers of texts and pupils, the
// report, the school years, every filter's rows), or an empty text when nothing does.
QString Compare(const StatisticsTable& table, const QStringList& terms, const LoadReport& report,
                const Table& expected);

// Generated databases of both kinds, with bad lines of every kind among the records when `bad`:
// a district (pupils over school years, both tests a year, few names) and a country (two records
// a pupil, an identifier each, many names).
QByteArray District(int records, quint32 seed, bool bad);
QByteArray Country(int records, quint32 seed, bool bad);

}  // namespace korvex::reference
