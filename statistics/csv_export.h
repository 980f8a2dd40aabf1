#pragma once
// The CSV export of the filter result: "Export.csv", semicolon-separated, Windows-1250, CR LF.

#include "statistics/statistics_table.h"

#include <QString>
#include <vector>

class QIODevice;

namespace korvex {

// The first line, without its line end: the column names, no semicolon at the end.
QString CsvHeaderLine();

// How the lines are formed: for tests, which form the same bytes in other ways.
struct CsvOptions {
    int rowsPerPiece = 8192;  // the rows are formatted and written in pieces of this many
    int threads = 0;          // threads that format pieces (the calling one writes them in order);
                              // 0: one per processor core; 1: the calling thread does both
};

// The file's bytes for the rows of the filter result: the first line, then each row's 13 cell
// texts each followed by ";", every line ending with CR LF. A name or identifier that a
// spreadsheet would run as a formula (beginning with "=", "+", "-" or "@") gets a leading "'";
// a character that Windows-1250 cannot hold is written as "?". False when the device refused.
bool WriteCsv(QIODevice& device, const StatisticsTable& table, const std::vector<int>& rows,
              const CsvOptions& options = {});

// Writes the export to `path`, replacing the file as a whole only when it is complete. Fewer than
// two rows write nothing and give false. Throws korvex::Error naming the file when it cannot be
// written; an earlier file then stays as it was.
bool ExportCsv(const QString& path, const StatisticsTable& table, const std::vector<int>& rows);

}  // namespace korvex
