// stdio.cpp -- standard input and output as byte streams.  The one place
// where the tool differs between platforms: Windows translates newlines on
// its standard streams unless they are switched to binary mode.
#include <cstdio>

#include "cli.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace jexcli {

void BinaryStdio() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool ReadStdin(std::string &out, std::size_t limit) {
    out.clear();
    char buffer[65536];
    while (out.size() <= limit) {
        std::size_t want = sizeof buffer;
        if (limit + 1 - out.size() < want) want = limit + 1 - out.size();
        std::size_t got = std::fread(buffer, 1, want, stdin);
        out.append(buffer, got);
        if (got < want) return std::ferror(stdin) == 0;
    }
    return true;
}

bool WriteOut(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        return false;
    return true;
}

}  // namespace jexcli
