// registry.cpp -- the registry of in-process servers: plain text files with
// one line per server,
//
//     ProgID {CLSID} library
//
// fields apart by spaces or tabs; the library is the rest of the line (it may
// hold spaces), absolute or relative to the folder of the file.  Blank lines
// and lines whose first non-blank character is '#' are skipped, and so is a
// line that does not parse, so one bad line hides no other.  The files are
// JEX_AUTOMATION_REGISTRY alone when it is set and not empty; otherwise the
// user's file ($XDG_CONFIG_HOME/jex/automation.reg, or
// ~/.config/jex/automation.reg) and then the system's
// (/etc/jex/automation.reg).  Missing files are skipped.  The files are read
// anew at every lookup.
//
// A registry file is outside input, and a lookup must end whatever it holds:
// only a regular file is read (a FIFO would block the open, a device would
// never end), at most its first kMaxFile bytes, and a line longer than
// kMaxLine or holding a NUL byte is skipped without being kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layer.h"

namespace jex::automation {
namespace {

// ProgIDs longer than this never match (COM allows 39 characters).
constexpr std::size_t kMaxProgId = 255;
// The longest line worth reading: a ProgID, a CLSID and a library path of
// their largest sizes, with room for the blanks between them.
constexpr std::size_t kMaxLine = kMaxProgId + 38 + kMaxPath + 1024;
// The part of a file that is read; the rest is ignored.
constexpr std::size_t kMaxFile = std::size_t{1} << 20;

struct Line {
    const char *progId;
    std::size_t progIdLen;
    CLSID clsid;
    const char *library;
    std::size_t libraryLen;
};

bool Blank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[at]; false on anything else.
bool Hex(const char *text, std::size_t at, int digits, std::uint32_t &out) {
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(text[at + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    out = v;
    return true;
}

// Splits one line (its end of line already cut off); false for blank lines,
// comments and lines that do not parse.
bool ParseLine(const char *s, Line &out) {
    while (Blank(*s)) ++s;
    if (*s == '\0' || *s == '#') return false;
    out.progId = s;
    while (*s != '\0' && !Blank(*s)) ++s;
    out.progIdLen = static_cast<std::size_t>(s - out.progId);
    while (Blank(*s)) ++s;
    const char *clsid = s;
    while (*s != '\0' && !Blank(*s)) ++s;
    if (!ParseGuid(clsid, static_cast<std::size_t>(s - clsid), out.clsid)) return false;
    while (Blank(*s)) ++s;
    out.library = s;
    std::size_t n = std::strlen(s);
    while (n > 0 && Blank(s[n - 1])) --n;
    out.libraryLen = n;
    return n > 0;
}

// The lines of one registry file, read in blocks: each complete line (a
// newline ends it, or the end of a file read whole) goes to the callback.
// A line longer than kMaxLine, or one holding a NUL, is dropped as it
// streams by; a line that the kMaxFile bound cuts off is dropped too.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Calls take(text) for each line, its end of line cut off, until it
    // returns true; true when it did.
    template <class Take>
    bool Each(Take &take) {
        char block[4096];
        std::size_t total = 0;
        for (;;) {
            const std::size_t room = kMaxFile - total;
            if (room == 0) return false;  // the rest of the file is ignored
            const ssize_t got = ::read(fd_, block, room < sizeof block ? room : sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got == 0 && End(take);  // an error ends the file
            total += static_cast<std::size_t>(got);
            for (ssize_t i = 0; i < got; ++i) {
                const char c = block[i];
                if (c == '\n') {
                    if (End(take)) return true;
                } else if (c == '\0' || n_ == sizeof line_ - 1) {
                    bad_ = true;
                } else if (!bad_) {
                    line_[n_++] = c;
                }
            }
        }
    }

private:
    template <class Take>
    bool End(Take &take) {
        std::size_t n = n_;
        const bool bad = bad_;
        n_ = 0;
        bad_ = false;
        if (bad) return false;
        while (n > 0 && line_[n - 1] == '\r') --n;
        line_[n] = '\0';
        return take(line_);
    }

    int fd_;
    char line_[kMaxLine + 1];
    std::size_t n_ = 0;
    bool bad_ = false;  // the line is too long or holds a NUL
};

// Calls match(line) for each server line of one file until it returns true.
template <class Match>
bool ScanFile(const char *file, Match &match) {
    // Non-blocking, so that opening a FIFO returns at once; only a regular
    // file is read.
    const int fd = ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool found = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        auto take = [&](const char *text) {
            Line line{};
            return ParseLine(text, line) && match(file, line);
        };
        found = LineReader(fd).Each(take);
    }
    ::close(fd);
    return found;
}

// Scans the registry files in their order until a line matches.
template <class Match>
bool Scan(Match match) {
    const char *chosen = std::getenv("JEX_AUTOMATION_REGISTRY");
    if (chosen != nullptr && *chosen != '\0') return ScanFile(chosen, match);

    char user[kMaxPath];
    user[0] = '\0';
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    int n = -1;
    if (config != nullptr && config[0] == '/')
        n = std::snprintf(user, sizeof user, "%s/jex/automation.reg", config);
    else if (home != nullptr && *home != '\0')
        n = std::snprintf(user, sizeof user, "%s/.config/jex/automation.reg", home);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof user && ScanFile(user, match)) return true;
    return ScanFile("/etc/jex/automation.reg", match);
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

bool ParseGuid(const char *text, std::size_t n, GUID &out) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (n != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return false;
    std::uint32_t d1 = 0, d2 = 0, d3 = 0, b = 0;
    if (!Hex(text, 1, 8, d1) || !Hex(text, 10, 4, d2) || !Hex(text, 15, 4, d3)) return false;
    GUID g{};
    g.Data1 = d1;
    g.Data2 = static_cast<std::uint16_t>(d2);
    g.Data3 = static_cast<std::uint16_t>(d3);
    static constexpr std::size_t kBytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!Hex(text, kBytes[i], 2, b)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(b);
    }
    out = g;
    return true;
}

bool FindProgId(const char16_t *progId, CLSID &clsid) {
    std::size_t wanted = 0;
    while (progId[wanted] != 0) ++wanted;
    auto match = [&](const char *, const Line &line) {
        if (line.progIdLen > kMaxProgId) return false;
        char16_t units[2 * kMaxProgId];
        const std::size_t n = DecodeUtf8(line.progId, line.progIdLen, units);
        if (n != wanted) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (Fold(units[i]) != Fold(progId[i])) return false;
        clsid = line.clsid;
        return true;
    };
    return Scan(match);
}

bool FindClass(const CLSID &clsid, char *library) {
    auto match = [&](const char *file, const Line &line) {
        if (!(line.clsid == clsid)) return false;
        // A relative library lies beside the registry file; beside a file
        // named without a folder it is "./library", never a name the loader
        // would look for on its own search path.
        const char *dir = "";
        std::size_t dirLen = 0;
        if (line.library[0] != '/') {
            const char *slash = std::strrchr(file, '/');
            dir = slash != nullptr ? file : "./";
            dirLen = slash != nullptr ? static_cast<std::size_t>(slash - file) + 1 : 2;
        }
        if (dirLen + line.libraryLen + 1 > kMaxPath) return false;
        std::memcpy(library, dir, dirLen);
        std::memcpy(library + dirLen, line.library, line.libraryLen);
        library[dirLen + line.libraryLen] = '\0';
        return true;
    };
    return Scan(match);
}

}  // namespace jex::automation
