#pragma once
// The database table kept between openings of the statistics: beside the database copy, in a
// file of the program's own ("korvex_table.cache", readable by its user only), the loaded table
// as it stands in memory, read back at once at the next opening when it belongs to the copy as
// it is now. Anything else is never used: the copy is loaded and the kept table written anew.

#include "statistics/statistics_table.h"

#include <QString>
#include <QStringList>

namespace korvex {

// The kept table of the database copy at `copyPath`: in the copy's folder. A kept table that
// cannot be put in its place because a table still maps the one there (Windows cannot replace a
// mapped file) goes to the second place; an opening takes whichever of the two fits.
QString KeptTablePath(const QString& copyPath);
QString SecondKeptTablePath(const QString& copyPath);

// How an opening went with the kept table.
struct KeptTableUse {
    bool used = false;    // the table came from the kept table
    bool extended = false; // ... extended by the records a refresh appended to the copy
    QString whyNotUsed;   // when it did not: what did not match (for tests; no one is shown it)
    QString writeFailure; // the kept table could not be written: why; the next opening tries again
    // After a load: the kept table is still to be written (KeepStatisticsTable), for this copy.
    bool toWrite = false;
    QString copyPath;
    QByteArray header;
    NormTable levels{};
    LoadReport report;
    qint64 covered = 0;
    QString generation;  // of the server's file, from the copy's validator; empty when unknown
    qint64 lines = -1;   // of the covered part; -1: to be counted
    int extendedPlace = -1;  // after an extension: the place of the kept table it came from (0, 1)
};

// Fills the table as LoadStatisticsTable does (the same table, report and school years), from the
// kept table when it was written by this version of the program and this user for the copy as it
// is now: the same size, the same time of its last change, the same bytes at the places it
// samples, the same norms, and its own contents whole (a checksum). When the copy only grew since
// (its validator, "korvex.dob.etag", names the same generation of the server's file as when the
// kept table was written, and the copy's present size; the kept part ends with a line end and its
// sampled bytes are the same), the kept table is extended by the records after its part, read as
// far as the copy reached when the opening began, and written anew. Otherwise the copy is loaded
// and the kept table written anew; a failure to write it (a full disk) leaves the statistics as
// they are, told in `use` and on standard error. Throws korvex::Error as LoadStatisticsTable does.
// With `keepAtOnce` false the kept table is not written here: the caller hands `use` and the table
// to KeepStatisticsTable later, on any thread (the window does so while the table is shown).
LoadReport OpenStatisticsTable(const QString& copyPath, const NormTable& levels, StatisticsTable& table,
                               QStringList& terms, const LoadProgress& progress = {}, KeptTableUse* use = nullptr,
                               const LoadOptions& options = {}, bool keepAtOnce = true);

// Writes the kept table of a load that OpenStatisticsTable left to be written, with the order of
// the names (worked out here if it is not yet), unless the copy changed since it was read. True
// when it is written; a failure is told in `use` and on standard error.
bool KeepStatisticsTable(KeptTableUse& use, const StatisticsTable& table);

}  // namespace korvex
