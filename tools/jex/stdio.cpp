// stdio.cpp -- standard input and output as byte streams (the platform's
// part, binary mode on Windows, is BinaryStdio in the system seam).
#include <cstdio>

#include "cli.h"

namespace jexcli {

bool ReadStdin(std::string &out, std::size_t limit) {
    out.clear();
    char buffer[65536];
    while (out.size() <= limit) {
        // One byte past the limit tells the caller the input is longer.
        const std::size_t room = limit - out.size();
        const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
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
