#pragma once
// The two command words that have no setting, and the teacher's words as "korvex --help" lists them.

#include <QString>

namespace korvex {

inline const QString kUploadListWord = QStringLiteral("kolbenatrix");
inline const QString kSettingsWord = QStringLiteral("morvind");

// The lines of --help that tell a teacher how to give a command and the words a new installation
// knows (the built-in administrator name and passwords; the settings panel changes them).
QString CommandWordsHelp();

}  // namespace korvex
