#pragma once
// The names of the program's files, all of which live in the program folder (AppPath).

#include <QString>

namespace korvex {

inline const QString kSettingsFileName = QStringLiteral("korvex.ini");
// The local results file: every record sent from this machine.
inline const QString kResultsFileName = QStringLiteral("korvex.dod");
// Beside it: which of its records the central server has confirmed (results/receipts.h).
inline const QString kReceiptsFileName = QStringLiteral("korvex_receipts.dat");
// The copy of the central database and its backup while a new copy is fetched.
inline const QString kDatabaseFileName = QStringLiteral("korvex.dob");
inline const QString kDatabaseBackupFileName = QStringLiteral("korvex_backup.dob");
// The CSV export of the statistics.
inline const QString kExportFileName = QStringLiteral("Export.csv");

}  // namespace korvex
