// What Windows tells of owners and access lists, and files made for the user alone.
#include "platform/windows_security.h"

#include <QDir>
#include <QFile>
#include <vector>

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

namespace trillmate {

namespace {

std::wstring native(const QString& path) {
    return win32PathForm(path).toStdWString();
}

// Gives the S-1-... form, or an empty text for a null or invalid SID. The system allocates the
// buffer, which LocalFree must release once it is copied.
QString sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString s = QString::fromWCharArray(text);
    LocalFree(text);
    return s;
}

} // namespace

QString currentUserSid() {
    // Asked once per process and then kept, an empty result included.
    static const QString sid = [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return QString();
        DWORD size = 0;
        // This call is meant to fail: it only tells the size, which covers the structure and the
        // SID stored behind it.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> buffer(size);
        QString s;
        // The SID lies inside buffer, so its text is made while the buffer still exists.
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
            s = sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
        CloseHandle(token);
        return s;
    }();
    return sid;
}

std::optional<SecurityFacts> securityFactsOf(const QString& path) {
    // READ_CONTROL is enough for the owner and the access list, and the full sharing mode gets
    // along with programs that have the file open. Without the backup flag a folder could not be
    // opened; the reparse flag opens a link itself.
    HANDLE h = CreateFileW(
        native(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc =
        GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &sd);
    CloseHandle(h);
    if (rc != ERROR_SUCCESS)
        return std::nullopt;
    SecurityFacts facts;
    facts.owner = sidText(owner);
    // A missing list lets everyone in, an empty one nobody. Both leave facts.dacl empty, so this
    // flag has to tell them apart.
    facts.hasDacl = dacl != nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
            continue; // object and callback entries: none on files
        // Both kinds share this layout.
        auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The SID is stored in the entry itself, beginning at SidStart. An inherit-only entry does
        // not apply to this object, only to what is made in it, so it is marked.
        facts.dacl.append({sidText(&entry->SidStart), header->AceType == ACCESS_ALLOWED_ACE_TYPE,
                           quint32(entry->Mask), (header->AceFlags & INHERIT_ONLY_ACE) != 0});
    }
    // owner and dacl point into this descriptor, so it is freed only after the last use of both.
    LocalFree(sd);
    return facts;
}

bool volumeKeepsOwners(const QString& path) {
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(native(path).c_str(), root, MAX_PATH))
        return false;
    if (GetDriveTypeW(root) != DRIVE_FIXED)
        return false;
    DWORD flags = 0;
    return GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_PERSISTENT_ACLS);
}

bool isReparsePoint(const QString& path) {
    const DWORD attributes = GetFileAttributesW(native(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a path that does not
    // exist would pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool createNewFile(const QString& path, bool privately, bool hidden, QFile& file, QString* reason,
                   int* code) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (privately &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(
            privateSddl(currentUserSid()).toStdWString().c_str(), SDDL_REVISION_1, &sd, nullptr))
        sd = nullptr; // an unknown user: what the folder gives, and the check on reading
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
    // CREATE_NEW fails if the name is taken, so an existing file is never opened or emptied. The
    // descriptor is applied as the file is made, which leaves no moment with wider access. Others
    // may read while it is open, but not write.
    HANDLE h = CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           sd ? &attributes : nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | (hidden ? FILE_ATTRIBUTE_HIDDEN : 0), nullptr);
    // Read before LocalFree, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (sd)
        LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE) {
        if (code)
            *code = int(error);
        if (reason)
            *reason = qt_error_string(int(error));
        return false;
    }
    // From here the descriptor owns the handle: a later failure calls _close, which closes both,
    // and CloseHandle must not follow.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        if (reason)
            *reason = QStringLiteral("no descriptor for %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    file.setFileName(path);
    // AutoCloseHandle passes the descriptor on to file, which closes it. When open fails, it is
    // still this function's to close.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

} // namespace trillmate
