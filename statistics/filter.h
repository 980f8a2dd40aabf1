#pragma once
// The filters of the statistics: which rows of the database table go into the filter result, and
// their order.

#include "statistics/statistics_table.h"

#include <QString>
#include <vector>

namespace korvex {

// The choices of the filter tab. Item indexes are -1 when nothing is chosen.
struct FilterChoices {
    int basic = -1;        // cbBasic: 0 "Tanuló", 1 "Osztály", 2 "Évfolyam", 3 "Iskola"
    int pupil = -1;        // cbPupil: 0 "Kiválasztott tanuló", 1 "Konkrét tanuló", 2 "Tanuló fejlődése"
    int what = -1;         // cbWhat: 0 "Év eleji felmérés", 1 "Év végi felmérés", 2 "Mindkettő", 3 "Csúsztatott"
    int classIndex = -1;   // cbClass: 0 "1. osztály" ... 7 "8. osztály"
    int fClassIndex = -1;  // cbFClass: 0 "1." ... 7 "8."
    QString term;          // the text shown in cbTerm (T)
    QString termE0;        // the selected entry of cbTerm, empty when none
    QString termE1;        // the entry before it, empty when none
    bool byName = false;        // "Név:"
    bool byClass = false;       // "Osztály:"
    bool byBirthDate = false;   // "Születés:"
    bool byIdentifier = false;  // "Azonosító:"
    QString name;               // eFName
    QString birthDateText;      // the date picker's date in the short date form; spaces are removed
    QString identifier;         // eFEducationID
    int selectedTestRow = -1;   // the selected data row of the database table, -1 when none
};

// The rows of the filter result in their final order (indexes into the table). Empty means the
// grid shows one empty row. Throws korvex::Error when a mode that follows school years back finds
// no year number at the start of the school-year text while the table has rows.
std::vector<int> RunFilter(const StatisticsTable& table, const FilterChoices& choices);

// The text without any space character (U+0020).
QString StripSpaces(const QString& text);

// The order the filter result's selection sort gives: for p from the last position down to the
// first, the first position of the greatest key up to p changes place with p, unless p already
// holds that greatest key. `keys` are numbers from 0 in the order of the texts, not always one
// after the other (equal texts, equal numbers); the result lists the old positions in the new
// order. O(n log n), or O(n) for each of a few keys. From `rowsForTwoThreads` rows up, the keys
// are counted and the rows numbered by key on two threads.
inline constexpr int kSortRowsForTwoThreads = 1 << 18;
std::vector<int> SelectionSortOrder(std::vector<int> keys, int rowsForTwoThreads = kSortRowsForTwoThreads);

// Sorts the result rows by the text of a column in ordinal UTF-16 order, as the selection sort.
void SortFilterRows(const StatisticsTable& table, std::vector<int>& rows, int column);

// From the second last row up to the first: a row of the same name as the one after it that is
// an end-of-year test changes place with it.
void OrderPupilPairs(const StatisticsTable& table, std::vector<int>& rows);

}  // namespace korvex
