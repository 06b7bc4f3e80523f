// stdio.cpp -- standard input and output as byte streams (the platform's
// part, binary mode on Windows, is BinaryStdio in the system seam).
#include <cstdio>
#include <new>

#include "cli.h"

namespace jexcli {

bool ReadStdin(std::string &out, std::size_t limit, FileProblem &problem) {
    // A short fread is the end or a fault: it is not asked again, so that a
    // terminal's end of input is not waited for twice.
    bool ended = false;
    auto readSome = [&](char *buffer, std::size_t want) -> std::ptrdiff_t {
        if (ended) return 0;
        const std::size_t got = std::fread(buffer, 1, want, stdin);
        if (got < want && std::ferror(stdin) != 0) {
            problem.reason = "the system refused a read";
            return -1;
        }
        ended = got < want;
        return static_cast<std::ptrdiff_t>(got);
    };
    return ReadBounded(limit, out, problem, readSome);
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
