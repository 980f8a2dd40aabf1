/*
 * Offers the tests the same conditions through the Windows API, and a reason, false or an empty
 * optional where Windows has no counterpart, as for file size limits, small file systems and
 * permission bits. Access lists, code page 1250, held files, the proxy and the policy key are
 * real. The proxy and policy objects write to the current user's registry, which outlives the
 * process, so their destructors must run to put it back. Texts go to the wide-character calls as
 * UTF-16, with paths first given native separators.
 */
#include "tests/support/system.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFont>
#include <QSettings>
#include <string>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

bool RunsAsRoot()
{
    return false;
}

SkipReason GiveToAnotherUser(const QString&)
{
    return QStringLiteral("no other user to give a file to here");
}

struct FileSizeLimit::Saved {};

// Nothing is allocated here, so m_saved stays null and the destructor has nothing to free.
FileSizeLimit::FileSizeLimit(qint64) {}
FileSizeLimit::~FileSizeLimit() {}

SkipReason FileSizeLimit::unavailable()
{
    return QStringLiteral("Windows has no file size limit for a process");
}

// Only the reason is set: m_mounted stays false and the current directory is not changed.
SmallFileSystem::SmallFileSystem(const QString&) : m_previous(QDir::currentPath())
{
    m_reason = QStringLiteral("Windows cannot mount a small file system here: no full disk to test with");
}

SmallFileSystem::~SmallFileSystem() = default;

bool SmallFileSystem::remountReadOnly()
{
    return false;
}

UnwritableFolder::UnwritableFolder(const QString& path) : m_path(path) {}
UnwritableFolder::~UnwritableFolder() = default;

bool UnwritableFolder::works() const
{
    // A folder's read-only flag does not stop files being created in it on Windows, and access
    // lists are not honoured under Wine.
    return false;
}

std::optional<int> Permissions(const QString&)
{
    return std::nullopt;
}

// Of the mode only the owner's write bit counts: 0600 and 0644 leave the file writable, 0400 and
// 0444 make it read-only.
bool SetPermissions(const QString& path, int mode)
{
    // A file has only its read-only flag; Qt sets it when the owner may not write.
    return QFile::setPermissions(path, (mode & 0200) ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     : QFileDevice::ReadOwner);
}

FileMask::FileMask(int) {}
FileMask::~FileMask() = default;

SkipReason NoPermissionBits()
{
    return QStringLiteral("Windows files have no Unix permission bits: %LOCALAPPDATA% is private to its user");
}

SkipReason NoAccessLists()
{
    return {};
}

namespace {

// The converted text is allocated by Windows and must be released with LocalFree once copied. A
// SID that cannot be converted gives "?", so its entry can still be named.
QString SidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("?");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

QString CurrentUserSidText()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // This first call is expected to fail: it only reports the size of the buffer needed, which
    // varies with the length of the SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    QString text;
    // The SID lies inside the buffer, so it is turned into text before the buffer goes. On failure
    // the text stays empty, which matches no entry of an access list.
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        text = SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    CloseHandle(token);
    return text;
}

}  // namespace

// Gives one text for all entries found, joined by commas. A list without entries lets nobody in
// and so gives an empty text, whereas no list at all means access for everyone and is reported.
QString OthersInAccessList(const QString& path)
{
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return QStringLiteral("the access list cannot be read");
    if (acl == nullptr) {
        LocalFree(descriptor);
        return QStringLiteral("no access list: everyone may open it");
    }
    // The user, SYSTEM and the administrators.
    const QStringList allowed{CurrentUserSidText(), QStringLiteral("S-1-5-18"), QStringLiteral("S-1-5-32-544")};
    QStringList others;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&header)))
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;  // a denial lets nobody in
        // SidStart is the first part of a SID of variable length stored in the entry itself, so
        // its address serves as the SID.
        const QString sid = SidText(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart);
        // Inheritance is checked before the allowed users, so an entry for the user or SYSTEM is
        // reported too when it comes from the folder.
        if (header->AceFlags & INHERITED_ACE)
            others << QStringLiteral("%1 (from the folder)").arg(sid);
        else if (!allowed.contains(sid))
            others << sid;
    }
    // acl points into the descriptor, so it is released only after the loop and never by itself.
    LocalFree(descriptor);
    return others.join(QStringLiteral(", "));
}

bool OpenFolderToEveryone(const QString& path)
{
    // Each entry allows (A) full access (FA) and passes to files and subfolders (OICI). WD is
    // everyone, SY is SYSTEM and BA the administrators; the user's own SID is appended as text.
    const std::wstring sddl = L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" +
                              CurrentUserSidText().toStdWString() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    // Replaces the folder's own list. Files already in it keep theirs; the inheritable entries
    // reach what is created afterwards.
    const bool set = SetFileSecurityW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                      DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    return set;
}

std::optional<QString> SystemDecode1250(const QByteArray& bytes)
{
    // An empty input is answered here, because the conversion returns 0 for it, the same as for a
    // failure.
    if (bytes.isEmpty())
        return QString();
    // The first call only measures and the second fills the buffer. Without the strict flag, a
    // byte that has no character does not make the call fail.
    const int length = MultiByteToWideChar(1250, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(1250, 0, bytes.constData(), int(bytes.size()), wide.data(), length);
    return QString::fromStdWString(wide);
}

std::optional<QByteArray> SystemEncode1250(const QString& text)
{
    if (text.isEmpty())
        return QByteArray();
    const std::wstring wide = text.toStdWString();
    BOOL defaultUsed = FALSE;
    // No best-fit mapping: a character without its own byte does not fit.
    const int length = WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0,
                                           nullptr, &defaultUsed);
    // The measuring call already tells whether a character had to be replaced: a Greek alpha sets
    // defaultUsed and gives nothing. The second call therefore need not ask again.
    if (length <= 0 || defaultUsed)
        return std::nullopt;
    QByteArray bytes(length, Qt::Uninitialized);
    WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}

SkipReason NoSystem1250()
{
    return IsValidCodePage(1250) ? SkipReason() : QStringLiteral("this Windows has no code page 1250");
}

HeldOpen::HeldOpen(const QString& path)
{
    // FILE_SHARE_DELETE is left out on purpose of the test: while the handle is open, others may
    // read and write the file but not delete, rename or replace it.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    m_handle = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<qintptr>(handle);
}

HeldOpen::~HeldOpen()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool HeldOpen::isOpen() const
{
    return m_handle != -1;
}

bool HeldFilesCanBeReplaced()
{
    return false;
}

void UseFontsAsOnDebian()
{
    // A substitute is taken only when the family itself is not installed.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("MS Shell Dlg 2"), QStringLiteral("DejaVu Sans"));
}

namespace {

const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kDefaultConnection[] = L"DefaultConnectionSettings";

}  // namespace

SystemProxy::SystemProxy(const QString& host, quint16 port)
{
    // The user's internet settings as Windows keeps them: version, counter, flags (direct and
    // proxy), the proxy, no bypass list, no script.
    const QByteArray proxy = QStringLiteral("%1:%2").arg(host).arg(port).toLatin1();
    QByteArray blob;
    // Appends the four bytes of the number as they lie in memory, lowest byte first on Windows.
    auto dword = [&blob](quint32 value) { blob.append(reinterpret_cast<const char*>(&value), 4); };
    dword(0x46);
    dword(0);
    dword(3);
    // The length precedes the text, which has no closing zero. For "proxy:8080" it is 10, and the
    // whole value takes 16 + 10 + 8 + 32 = 66 bytes.
    dword(quint32(proxy.size()));
    blob += proxy;
    dword(0);
    dword(0);
    blob += QByteArray(32, 0);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD size = 0;
    // Asks for the size only, which also shows whether the value exists. The old bytes must be
    // read before the new ones are written below.
    m_had = RegQueryValueExW(key, kDefaultConnection, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    if (m_had) {
        m_saved.resize(size);
        RegQueryValueExW(key, kDefaultConnection, nullptr, nullptr, reinterpret_cast<BYTE*>(m_saved.data()), &size);
    }
    RegSetValueExW(key, kDefaultConnection, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.constData()), DWORD(blob.size()));
    RegCloseKey(key);
}

SystemProxy::~SystemProxy()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    // A value that was there is put back byte for byte; one that was not is deleted, so that
    // Windows does not find an empty setting.
    if (m_had)
        RegSetValueExW(key, kDefaultConnection, 0, REG_BINARY, reinterpret_cast<const BYTE*>(m_saved.constData()), DWORD(m_saved.size()));
    else
        RegDeleteValueW(key, kDefaultConnection);
    RegCloseKey(key);
}

// The process number in the key's name keeps test programs running at the same time from changing
// each other's settings.
SchoolPolicy::SchoolPolicy()
    : m_place(QStringLiteral("HKEY_CURRENT_USER\\Software\\KORVEX tests\\policy-%1").arg(QCoreApplication::applicationPid()))
{
    qputenv("KORVEX_TEST_POLICY", m_place.toUtf8());
}

SchoolPolicy::~SchoolPolicy()
{
    // Clearing empties the key; the key itself is then removed through its parent, which stays for
    // other test processes.
    QSettings(m_place, QSettings::NativeFormat).clear();
    QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\KORVEX tests"), QSettings::NativeFormat)
        .remove(QStringLiteral("policy-%1").arg(QCoreApplication::applicationPid()));
    qunsetenv("KORVEX_TEST_POLICY");
}

void SchoolPolicy::set(const QMap<QString, QVariant>& values)
{
    QSettings key(m_place, QSettings::NativeFormat);
    // Without this, names set by an earlier call and absent from the new map would remain.
    key.clear();
    for (auto it = values.begin(); it != values.end(); ++it)
        key.setValue(it.key(), it.value());  // an int is a REG_DWORD
    // Writes the changes out before returning, so the program under test reads the new values at
    // once.
    key.sync();
}
