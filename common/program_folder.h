#pragma once
// The program's folder: where "korvex.ini", "korvex.dod", "korvex.dob" and "Export.csv" live.
// The program's entry chooses it by these rules and enters it before the window is made, so the
// window takes it as its current directory.

#include <QString>

namespace korvex {

// What the choice of the folder depends on.
struct ProgramFolderFacts {
    QString commandLineFolder;            // --folder DIR; empty when not given
    QString currentFolder;                // the current directory at start (for a relative DIR)
    QString programFolder;                // the folder that holds the program
    bool programFolderWritable = false;
    bool programFolderInstalled = false;  // the program lies in the bin folder of an installation
    QString userFolder;                   // the user's own folder for the program, e.g. ~/.local/share/korvex
};

// The folder, as a clean absolute path: --folder when given; otherwise the program's own folder
// when it is writable and not an installation (a copied, portable program); otherwise the
// user's own folder for the program.
QString ChooseProgramFolder(const ProgramFolderFacts& facts);

// The facts of this process, with DIR from the command line (or empty).
ProgramFolderFacts CurrentProgramFolderFacts(const QString& commandLineFolder);

// Creates the folder when it is missing and checks that a file can be written in it. Returns
// empty when the folder can be used, else a message for the user.
QString PrepareProgramFolder(const QString& folder);

// The school-wide settings file that the technician puts on every machine.
QString SchoolSettingsFile();

enum class SchoolSettings {
    Absent,  // there is no school-wide settings file
    Kept,    // the folder has its own settings file, which stays as it is
    Copied,  // the folder had none: the school-wide file was copied into it
    Failed,  // the folder had none, and the copy could not be made
};

// Copies the school-wide settings file into a folder that has no "korvex.ini" yet; never over
// an existing one.
SchoolSettings CopySchoolSettings(const QString& schoolSettingsFile, const QString& folder);

}  // namespace korvex
