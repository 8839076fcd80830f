#include "platform/places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <windows.h>
// after windows.h, which they need
#include <objbase.h>
#include <shlobj.h>

namespace trillmate {

namespace {
// A folder that Windows names in the user's environment, as the README gives it.
QString userFolder(const char* variable) {
    return QDir::fromNativeSeparators(qEnvironmentVariable(variable));
}
// A shortcut (.lnk) as the shell makes it; empty, or why it could not be written.
QString writeShortcut(const QString& link, const QString& target, const QString& arguments) {
    const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IShellLinkW* shell = nullptr;
    IPersistFile* file = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&shell));
    const std::wstring path = QDir::toNativeSeparators(target).toStdWString();
    const std::wstring folder =
        QDir::toNativeSeparators(QFileInfo(target).absolutePath()).toStdWString();
    const std::wstring args = arguments.toStdWString();
    const std::wstring where = QDir::toNativeSeparators(link).toStdWString();
    if (SUCCEEDED(hr))
        hr = shell->SetPath(path.c_str());
    if (SUCCEEDED(hr))
        hr = shell->SetArguments(args.c_str());
    if (SUCCEEDED(hr))
        hr = shell->SetWorkingDirectory(folder.c_str());
    if (SUCCEEDED(hr))
        hr = shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr))
        hr = file->Save(where.c_str(), TRUE);
    if (file)
        file->Release();
    if (shell)
        shell->Release();
    if (initialised)
        CoUninitialize();
    return SUCCEEDED(hr) ? QString()
                         : QStringLiteral("the shell refused it (0x%1)")
                               .arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

} // namespace

QString writeAutostartEntry(const QString& entry, const QString& program, const QString& arguments,
                            const QString&) {
    return writeShortcut(entry, program, arguments);
}

QString whereTheManualIs() {
    return QStringLiteral("README.md beside the program");
}

QString configFolder() {
    return userFolder("APPDATA") + QStringLiteral("/trillmate");
}

QString dataFolder() {
    return userFolder("APPDATA") + QStringLiteral("/trillmate");
}

QString stateFolder() {
    return userFolder("LOCALAPPDATA") + QStringLiteral("/trillmate/state");
}

// The user's local AppData is the user's own already.
void makePrivateFolder(const QString&) {}

QString autostartEntryPath(const QString& suffix) {
    // The user's Startup folder: what the shell starts at each log-in.
    return userFolder("APPDATA") +
           QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Startup/trillmate") + suffix +
           QStringLiteral(".lnk");
}

bool socketsArePaths() {
    return false;
}

QString localSocketName(const QString& kind, const QString& profile) {
    // A pipe's name is the machine's: the user's name keeps two users' boxes apart, and the
    // pipe's access is the user's alone.
    return QStringLiteral("trillmate-%1-%2-%3")
        .arg(kind, qEnvironmentVariable("USERNAME"), profile);
}

QString exampleSettingsFile() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                    QStringLiteral("/trillmate.ini.example"));
}

QString builtInPlaybackFolder() {
    return QStringLiteral("c:\\orn\\out1");
}

QString usersHomesFolder() {
    return QFileInfo(QDir::homePath()).absolutePath(); // C:\Users
}

QStringList tahomaFontFiles() {
    return {};
}

QStringList mountedRoots() {
    QStringList roots;
    for (const QFileInfo& drive : QDir::drives())
        roots.append(drive.absoluteFilePath());
    return roots;
}

} // namespace trillmate
