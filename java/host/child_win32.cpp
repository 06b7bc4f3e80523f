// child_win32.cpp -- the child process on Windows: CreateProcess with the
// two output files as its standard output and error.
#include <windows.h>

#include "child.h"

namespace host {

namespace {

// One argument quoted the way the C runtime's command line parser reads it
// back: backslashes are literal except before a quote.
std::string Quoted(const std::string &arg) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            // A backslash is only counted at first, because how many must be written depends on
            // the character that ends the run.
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3: two that read back as one, and one
        // that escapes the quote.
        if (c == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

HANDLE Inheritable(const std::string &file) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    // Without this flag the child could not use the handle, even though CreateProcessA is told to
    // pass handles on.
    security.bInheritHandle = TRUE;
    return CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string SelfPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path too long for the buffer is cut and reported as the full buffer size, so that length
    // counts as failure.
    if (n == 0 || n >= sizeof path) return "";
    return std::string(path, n);
}

long RunChild(const std::string &program, const std::vector<std::string> &args,
              const std::string &out, const std::string &err) {
    std::string line = Quoted(program);
    for (const std::string &arg : args) line += " " + Quoted(arg);
    HANDLE outFile = Inheritable(out);
    HANDLE errFile = Inheritable(err);
    if (outFile == INVALID_HANDLE_VALUE || errFile == INVALID_HANDLE_VALUE) return -1000;

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outFile;
    startup.hStdError = errFile;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(outFile);
    CloseHandle(errFile);
    if (!started) return -1000;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Exit code 0xFFFFFFFF turns into -1 here.
    return static_cast<long>(code);
}

}  // namespace host
