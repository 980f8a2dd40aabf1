#pragma once
// What differs between the systems the program runs on (Debian and Windows), in one place per
// system: platform_posix.cpp and platform_windows.cpp. The build takes the one file of its system.

#include <QFileDevice>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdio>

namespace korvex::platform {

// Settles the process before the application object exists: on Windows the console of the command
// prompt that started the program, and the font engine that draws text as on Debian.
void PrepareProcess();

// A write beyond the file size limit (ulimit -f) fails with an error that the program reports and
// takes back, instead of ending the program in the middle of a line.
void KeepRunningAtFileSizeLimit();

// The command line's words, with every character the system gave.
QStringList CommandLineArguments(int argc, char** argv);

// Writes text to standard output or standard error, readable on the system's terminal.
void WriteText(FILE* stream, const QString& text);

// The folder that holds the running program, read before the application object exists.
QString ProgramFolder();

// The program lies in a folder that an installation made (a package or a setup program), which
// is no place for the pupils' results even where it is writable.
bool IsInstallationFolder(const QString& programFolder);

// The user's own folder for the program's files when neither the command line nor a portable copy
// names one: ~/.local/share/korvex on Debian, %LOCALAPPDATA%\KORVEX on Windows. Only the user (and
// the administrators) can read it by the system's own permissions on Windows; on Debian each file
// with pupils' data is created readable by its owner only.
QString UserProgramFolder();

// The folder of the school-wide settings file: /etc/korvex, %PROGRAMDATA%\KORVEX.
QString SchoolSettingsFolder();

// The school's central settings by name, as text (config/policy.h says which and how written):
// on Windows the values of HKEY_LOCAL_MACHINE\Software\Policies\KORVEX (text, or a number
// value in decimal); on Debian the lines "NAME=VALUE" of /etc/korvex/policy.ini, in UTF-8, the
// name's surrounding spaces left out, empty lines and lines starting with "#" or ";" skipped.
// Nothing when there are none. Tests name another key under HKEY_CURRENT_USER (as
// "HKEY_CURRENT_USER\Software\...") or another file by KORVEX_TEST_POLICY; nothing else sets it.
QMap<QString, QString> ReadPolicyValues();

// The lines of --help that say which folders these are on this system.
QString FolderHelp();

// A window can be shown before the program has its folder (to tell why it cannot start): on
// Windows always, on Debian when a display is named (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM);
// never with Qt's platforms that have no screen (offscreen, minimal).
bool CanShowWindows();

// Makes what was written to the open file reach the disk (fsync, FlushFileBuffers).
bool FlushToDisk(QFileDevice& file);

// Starts writing what the open file holds from `from` on to the disk, without waiting:
// a later flush of a large file then has less left to wait for (sync_file_range on Debian;
// nothing on Windows).
void StartWritingToDisk(QFileDevice& file, qint64 from);

// Cuts the open file back to `size` bytes and flushes that (ftruncate, SetEndOfFile).
bool CutBack(QFileDevice& file, qint64 size);

// Marks the program as running, for as long as the process lives: the setup program, the
// uninstaller and the MSI package look for the mark and do not replace or remove the program's
// files meanwhile (Windows cannot delete a running program; a named mutex). Debian's package
// manager replaces a running program safely: no mark there.
void MarkRunning();

// Ends the program with the exit code, once its window and application object are gone and every
// file it wrote is closed (each routine closes its files; nothing is saved at the end). Standard
// output and standard error are flushed first. On Windows the process ends right here, without the
// unloading of the DLLs that an ordinary exit runs: the system ends the other threads first (Qt's
// thread pool, the network's, a statistics helper), and the unloading of the C++ and thread
// run-time of MinGW-w64 then waits for a lock that such a thread held, for ever. On Debian the
// exit code is returned, for main to return as usual.
int EndProcess(int exitCode);

// Gives a file that holds pupils' data or secrets an access list of its own: the user, SYSTEM and
// the administrators, nothing inherited from the folder (Windows). True where that is done and
// where the file system keeps no access lists (FAT on a USB stick). On Debian such files are
// created readable by their owner only (private_file.h): nothing to do here.
bool RestrictToUser(QFileDevice& openFile);
bool RestrictToUser(const QString& path);

// True when the file belongs to the user that runs the program (its owner on Debian; on Windows
// its owner is the user or the owner the user's files are given, such as the administrators).
bool OwnedByCurrentUser(const QString& path);

// Waits while another program holds the file so that it cannot be replaced, for up to about two
// seconds: an antivirus scan of a file just written, a backup tool, a spreadsheet with the file
// open (Windows refuses to rename over a file held open without delete sharing). Returns at once
// when nothing holds it, and on Debian, where a held file can be replaced.
void WaitUntilReplaceable(const QString& path);

// Gives the memory the program freed back to the system where the allocator keeps it (after a
// load that needed much room for a while).
void ReleaseFreeMemory();

// Memory of `bytes` for large tables, straight from the system, reading as zeros until written:
// pages that are never written take no memory, and nothing is written to clear them. Nothing when
// the system has no room; freed only with FreeZeroedBlock and the same size.
void* AllocateZeroedBlock(std::size_t bytes);
void FreeZeroedBlock(void* memory, std::size_t bytes);

// The processors the program may run on (those of its affinity, not all of the machine's): how
// many threads a long computation takes.
int ProcessorCount();

}  // namespace korvex::platform
