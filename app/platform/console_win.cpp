#include "platform/console.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <windows.h>
// after windows.h, which they need
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace trillmate {

QStringList programArguments(int, char*[], bool ownConsole) {
    QStringList arguments;
    // The window's program has no console of its own: --help, --status and the headless
    // mode's lines go to the console it was started from.
    // Output sent to a file or a pipe stays there: the C runtime of a window's program does
    // not always take a pipe as its stdout, so it is given it here.
    const auto redirected = [](DWORD which, int fd) {
        const HANDLE h = GetStdHandle(which);
        if (GetFileType(h) == FILE_TYPE_UNKNOWN)
            return false;
        if (_get_osfhandle(fd) != intptr_t(h)) {
            const int opened = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
            if (opened >= 0 && opened != fd)
                _dup2(opened, fd);
        }
        return true;
    };
    const bool out = redirected(STD_OUTPUT_HANDLE, 1), err = redirected(STD_ERROR_HANDLE, 2);
    // The console program has its console already.
    if (!ownConsole && (!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out)
            std::freopen("CONOUT$", "w", stdout);
        if (!err)
            std::freopen("CONOUT$", "w", stderr);
    }
    // The text goes out in UTF-8, as it stands to a pipe or a file; a console is told so for
    // the program's run, since the ANSI code page cannot spell "500\u20134000 ms".
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        static const UINT before = GetConsoleOutputCP();
        if (before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
            std::atexit([] { SetConsoleOutputCP(before); });
    }
    // In UTF-16, as Windows holds it: the ANSI code page cannot spell every name.
    int n = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
    return arguments;
}

QString runningProgramPath() {
    wchar_t module[32768];
    const DWORD length = GetModuleFileNameW(nullptr, module, DWORD(std::size(module)));
    return QString::fromWCharArray(module, int(length));
}

bool stderrIsJournal() {
    return false;
}

void preferOffscreenPictures() {}

void endWithoutLibraryEnds(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
}

} // namespace trillmate
