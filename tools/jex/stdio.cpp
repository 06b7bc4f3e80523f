// stdio.cpp -- standard input and output as byte streams (the platform's
// part, binary mode on Windows, is BinaryStdio in the system seam).
#include <cstdio>
#include <new>

#include "cli.h"

namespace jexcli {

bool ReadStdin(std::string &out, std::size_t limit, FileProblem &problem) {
    out.clear();
    char buffer[65536];
    try {
        while (out.size() <= limit) {
            // One byte past the limit tells that the input is longer.
            const std::size_t room = limit - out.size();
            const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
            std::size_t got = std::fread(buffer, 1, want, stdin);
            AppendBounded(out, buffer, got, limit + 1);
            if (got < want) {
                if (std::ferror(stdin) == 0) return true;
                problem.reason = "the system refused a read";
                return false;
            }
        }
    } catch (const std::bad_alloc &) {
        problem.noMemory = true;
        return false;
    }
    problem.tooLarge = true;
    return false;
}

bool WriteOut(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        return false;
    return true;
}

void AppendBounded(std::string &out, const char *bytes, std::size_t n, std::size_t most) {
    const std::size_t need = out.size() + n;
    if (need > out.capacity()) {
        const std::size_t doubled = out.capacity() > most / 2 ? most : 2 * out.capacity();
        out.reserve(need > doubled ? need : doubled);
    }
    out.append(bytes, n);
}

bool WriteRaw(std::string_view bytes) {
    static const bool terminal = StdoutIsTerminal();
    return WriteOut(terminal ? TerminalText(bytes) : bytes);
}

}  // namespace jexcli
