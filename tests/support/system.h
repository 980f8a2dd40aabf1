#pragma once
// What the tests do to the system underneath the program (file size limits, a small file system of
// their own, permissions), in one place per system: system_posix.cpp and system_windows.cpp. What a
// system cannot do is reported with its reason, and the test that needs it is skipped.

#include <QByteArray>
#include <QMap>
#include <QVariant>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

// The reason a test cannot run here; empty when it can.
using SkipReason = QString;

// Prints "SKIP <test>: <reason>" (ctest shows it) and skips the test when the reason is not empty.
#define SKIP_WITH_REASON(reason)                                                                       \
    do {                                                                                               \
        const QString skipReason = (reason);                                                           \
        if (!skipReason.isEmpty()) {                                                                   \
            std::printf("SKIP %s: %s\n", QTest::currentTestFunction(), qPrintable(skipReason));       \
            std::fflush(stdout);                                                                       \
            QSKIP(qPrintable(skipReason));                                                             \
        }                                                                                              \
    } while (false)

// The process may write into any folder whatever its rights say (root).
bool RunsAsRoot();

// Gives the file to another user (root only); the reason when that cannot be done here.
SkipReason GiveToAnotherUser(const QString& path);

// A write beyond `bytes` fails for as long as the object lives (the program keeps running:
// platform::KeepRunningAtFileSizeLimit).
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    static SkipReason unavailable();

private:
    struct Saved;
    Saved* m_saved = nullptr;
};

// A small file system of its own, mounted on a fresh folder that is the current directory while
// the object lives (root only): full when `options` says "size=...".
class SmallFileSystem {
public:
    explicit SmallFileSystem(const QString& options);
    ~SmallFileSystem();
    bool remountReadOnly();
    SkipReason reason() const { return m_reason; }
    bool mounted() const { return m_mounted; }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
    QString m_reason;
    bool m_mounted = false;
};

// A folder nothing can be created in, for as long as the object lives: read-only rights, or for
// root (whom rights do not stop) the file system's immutable flag.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& path);
    ~UnwritableFolder();
    // True when creating a file there really fails.
    bool works() const;

private:
    QString m_path;
    bool m_chmod = false;
    bool m_immutable = false;
};

// The Unix permission bits of a file (0600...), or nothing where the system has none.
std::optional<int> Permissions(const QString& path);
// Sets them; false where that fails or the system has none. Where a system has only a read-only
// flag, a mode without the owner's write bit sets it on a file.
bool SetPermissions(const QString& path, int mode);
// The process's mask of permissions for new files, while the object lives (no effect without one).
class FileMask {
public:
    explicit FileMask(int mask);
    ~FileMask();

private:
    int m_old = 0;
};

// Why a file's permissions are no test here (empty where they are).
SkipReason NoPermissionBits();

// Why files' access lists are no test here (empty where they are: Windows).
SkipReason NoAccessLists();
// What in the file's access list lets in anyone but the user, SYSTEM and the administrators, or
// comes from the folder (an inherited entry); empty when nothing does.
QString OthersInAccessList(const QString& path);
// Lets everyone into the folder and what is made in it (inheritable entries for Everyone), as a
// shared drive's folder may.
bool OpenFolderToEveryone(const QString& path);

// The system's own Windows-1250 converter, to hold the program's table against: ICU through Qt
// on Debian, the system's code page 1250 on Windows. Nothing when the system has none.
std::optional<QString> SystemDecode1250(const QByteArray& bytes);
std::optional<QByteArray> SystemEncode1250(const QString& text);  // nothing also when it does not fit
SkipReason NoSystem1250();

// Another program holding a file open for reading, as Windows programs hold a file they show
// (sharing reading and writing with others, not deleting), while the object lives.
class HeldOpen {
public:
    explicit HeldOpen(const QString& path);
    ~HeldOpen();
    bool isOpen() const;

private:
    qintptr m_handle = -1;
};

// The test program itself, started again with --hold-file PATH MILLISECONDS, holding the file open
// as HeldOpen does (a virus scanner, a backup tool, a spreadsheet) and letting it go after that
// long. The object returns once the other process holds the file, and waits for its end.
class HeldByAnotherProcess {
public:
    HeldByAnotherProcess(const QString& path, int milliseconds);
    ~HeldByAnotherProcess();
    bool holds() const { return m_holds; }

private:
    struct Process;
    Process* m_process = nullptr;
    bool m_holds = false;
};
// The other process's part; the test's main calls it for --hold-file and returns its exit code.
int HoldFileForAWhile(const QString& path, int milliseconds);

// Whether a file held open so can be replaced by renaming another file over it (POSIX: yes; Windows:
// not until it is closed).
bool HeldFilesCanBeReplaced();

// Where the window's fonts (Arial, Tahoma, "MS Shell Dlg 2") are missing, as under Wine with the
// offscreen platform, the fonts Debian's fontconfig puts in their place: Liberation Sans and
// DejaVu Sans. Nothing where the system has them or substitutes them itself.
void UseFontsAsOnDebian();

// The system's proxy for the program's downloads, while the object lives: the http_proxy variable
// on Debian, Windows' own internet settings (WinHTTP's default connection) on Windows.
class SystemProxy {
public:
    SystemProxy(const QString& host, quint16 port);
    ~SystemProxy();

private:
    QByteArray m_saved;
    bool m_had = false;
};

// The school's central settings (platform::ReadPolicyValues), while the object lives: a registry
// key of the test's own under HKEY_CURRENT_USER on Windows, a file of its own on Debian, named to
// the program by KORVEX_TEST_POLICY. Nothing is set until set() is called.
class SchoolPolicy {
public:
    SchoolPolicy();
    ~SchoolPolicy();
    // Replaces what is set: a text as a text value (REG_SZ), a number as a number (REG_DWORD on
    // Windows, its decimal text on Debian).
    void set(const QMap<QString, QVariant>& values);

private:
    QTemporaryDir m_dir;  // Debian's file lies in it
    QString m_place;
};
