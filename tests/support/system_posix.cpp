/*
 * Puts the process and its files into the states the tests need, through Linux system calls and
 * environment variables. The scoped objects change something when constructed and take it back
 * when destroyed. Limits, the file mask, the current directory and the environment belong to the
 * whole process, so nested objects must end in reverse order. Where a condition cannot be had, a
 * reason text or an empty optional tells the test, and an empty reason means it can run.
 */
#include "tests/support/system.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// The effective user counts, because the kernel checks rights by it and not by the user who
// started the program.
bool RunsAsRoot()
{
    return ::geteuid() == 0;
}

SkipReason GiveToAnotherUser(const QString& path)
{
    if (!RunsAsRoot())
        return QStringLiteral("only root can give a file to another user");
    // nobody's number on Debian
    if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
        return QStringLiteral("chown: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

struct FileSizeLimit::Saved {
    rlimit limit{};
};

FileSizeLimit::FileSizeLimit(qint64 bytes) : m_saved(new Saved)
{
    ::getrlimit(RLIMIT_FSIZE, &m_saved->limit);
    rlimit limit = m_saved->limit;
    // Only the soft limit is lowered. The hard limit stays as read, so the destructor may raise
    // the soft one again without being root.
    limit.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved->limit);
    delete m_saved;
}

SkipReason FileSizeLimit::unavailable()
{
    return {};
}

// The options go to tmpfs as they are: with "size=64k" writes fail with a full disk once 64 KiB
// are used.
SmallFileSystem::SmallFileSystem(const QString& options) : m_previous(QDir::currentPath())
{
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("not run as root: no tmpfs can be mounted");
        return;
    }
    if (::mount("tmpfs", qPrintable(m_dir.path()), "tmpfs", 0, qPrintable(options)) != 0) {
        m_reason = QStringLiteral("mount failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    m_mounted = true;
    // This comes after the mount: a current directory set earlier would still be the covered
    // folder underneath, and relative paths would miss the tmpfs.
    QDir::setCurrent(m_dir.path());
}

SmallFileSystem::~SmallFileSystem()
{
    // Leaves the mounted folder before detaching it. MNT_DETACH succeeds even with files still
    // open there, and m_dir removes the bare folder after this body.
    QDir::setCurrent(m_previous);
    if (m_mounted)
        ::umount2(qPrintable(m_dir.path()), MNT_DETACH);
}

// The kernel refuses this while a file on the mount is open for writing, so such files must be
// closed first.
bool SmallFileSystem::remountReadOnly()
{
    return ::mount("tmpfs", qPrintable(m_dir.path()), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

namespace {

bool SetImmutable(const QByteArray& path, bool on)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = false;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The other flags are read first and written back unchanged, since the call sets the whole
        // word at once.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

}  // namespace

// The object must end before the folder is deleted: while the flag or the mode is in force, even
// its owner or root cannot remove the files in it.
UnwritableFolder::UnwritableFolder(const QString& path) : m_path(path)
{
    if (::geteuid() != 0)
        m_chmod = ::chmod(QFile::encodeName(m_path).constData(), 0555) == 0;
    else
        m_immutable = SetImmutable(QFile::encodeName(m_path), true);
}

UnwritableFolder::~UnwritableFolder()
{
    if (m_chmod)
        ::chmod(QFile::encodeName(m_path).constData(), 0755);
    if (m_immutable)
        SetImmutable(QFile::encodeName(m_path), false);
}

// Tries it out instead of trusting the constructor, whose chmod or ioctl may have failed, for
// instance on a file system without the immutable flag.
bool UnwritableFolder::works() const
{
    QFile probe(m_path + QStringLiteral("/probe.tmp"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        return false;
    }
    return true;
}

std::optional<int> Permissions(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Drops the file type and the special bits: 0100600 becomes 0600.
    return int(info.st_mode & 0777);
}

bool SetPermissions(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// umask returns the mask it replaces, which is all the destructor needs. With 022 a file created
// as 0666 gets 0644.
FileMask::FileMask(int mask) : m_old(int(::umask(mode_t(mask)))) {}

FileMask::~FileMask()
{
    ::umask(mode_t(m_old));
}

SkipReason NoPermissionBits()
{
    return {};
}

std::optional<QString> SystemDecode1250(const QByteArray& bytes)
{
    QStringDecoder decoder("windows-1250", QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    return decoder.decode(bytes);
}

std::optional<QByteArray> SystemEncode1250(const QString& text)
{
    QStringEncoder encoder("windows-1250", QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(text);
    // Asked only after the assignment above, because encode() converts lazily, when its result
    // becomes a QByteArray.
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

SkipReason NoSystem1250()
{
    return QStringDecoder("windows-1250").isValid() ? SkipReason() : QStringLiteral("this Qt has no ICU for windows-1250");
}

HeldOpen::HeldOpen(const QString& path) : m_handle(::open(QFile::encodeName(path).constData(), O_RDONLY)) {}

HeldOpen::~HeldOpen()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

bool HeldOpen::isOpen() const
{
    return m_handle >= 0;
}

// A rename replaces the directory entry only; an open descriptor keeps the old file's contents
// until it is closed.
bool HeldFilesCanBeReplaced()
{
    return true;
}

void UseFontsAsOnDebian()
{
    // Fontconfig does it.
}

SystemProxy::SystemProxy(const QString& host, quint16 port)
{
    qputenv("http_proxy", QStringLiteral("http://%1:%2").arg(host).arg(port).toLatin1());
}

SystemProxy::~SystemProxy()
{
    qunsetenv("http_proxy");
}

SkipReason NoAccessLists()
{
    return QStringLiteral("Debian files have permission bits, not access lists: newFilesAreTheOwnersOnly tests them");
}

QString OthersInAccessList(const QString&)
{
    return {};
}

bool OpenFolderToEveryone(const QString& path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0777) == 0;
}

SchoolPolicy::SchoolPolicy() : m_place(m_dir.filePath(QStringLiteral("policy.ini")))
{
    qputenv("KORVEX_TEST_POLICY", QFile::encodeName(m_place));
}

SchoolPolicy::~SchoolPolicy()
{
    qunsetenv("KORVEX_TEST_POLICY");
}

// The file is written anew each time, so names absent from the map are gone. An entry "Name" with
// 5 becomes " Name =5" and CR LF, while the heading lines end with LF.
void SchoolPolicy::set(const QMap<QString, QVariant>& values)
{
    // As a technician writes the file: a comment, spaces around the names, CR LF or LF.
    QByteArray bytes = "# KORVEX: the school's settings\n\n";
    for (auto it = values.begin(); it != values.end(); ++it)
        bytes += " " + it.key().toUtf8() + " =" + it.value().toString().toUtf8() + "\r\n";
    QFile file(m_place);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("the policy file cannot be written");
}
