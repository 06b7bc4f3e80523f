// demo.cpp -- a short tour of the Jex store from a native program.
//
// Creates a store, sets its whole text, reads and writes single keys, dumps
// the store to a file and loads that file into a second store, printing each
// step.  Every step checks that the store gave back what was put in; the
// program exits with status 1 if one did not, so ctest runs it on both
// targets as an end-to-end check of the store library and its platform side.
//
//   jex_demo [FILE]   dump to FILE and keep it (default: a temporary file
//                     that is removed afterwards)
#include <jex/jext.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

int failures = 0;

void Expect(bool ok, const std::string &what) {
    if (!ok) {
        ++failures;
        std::printf("  FAILED: %s\n", what.c_str());
    }
}

// A Jex text or value made readable: a newline shows as \n, other control
// bytes and bytes above 0x7E as \xNN.
std::string Show(const char *bytes, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Text(Jext *store) {
    const char *text = getJex(store);
    return std::string(text, static_cast<std::size_t>(getLen(store)));
}

std::string Value(Jext *store, const char *key) {
    const char *value = KeyGet(store, key);
    return std::string(value, static_cast<std::size_t>(store->valueLen));
}

// Prints the key's value and checks it against the expected bytes.
void ShowKey(Jext *store, const char *key, const std::string &expected) {
    std::string value = Value(store, key);
    std::printf("  KeyGet \"%s\" -> \"%s\"\n", key,
                Show(value.data(), static_cast<int32_t>(value.size())).c_str());
    Expect(value == expected, std::string("value of ") + key);
}

void ExpectNoError(Jext *store, const char *step) {
    int32_t code = getRtCode(store);
    if (code != 0) std::printf("  rtCode after %s: %d\n", step, code);
    Expect(code == 0, std::string("no error after ") + step);
}

void PutKey(Jext *store, const char *key, const std::string &value) {
    int32_t code = KeyPut(store, key, value.data(), static_cast<int32_t>(value.size()));
    std::printf("  KeyPut \"%s\" = \"%s\" -> %d\n", key,
                Show(value.data(), static_cast<int32_t>(value.size())).c_str(), code);
    Expect(code == 0, std::string("put of ") + key);
}

void WholeText(Jext *store) {
    std::printf("setJex / getJex\n");
    const char *initial = "\ngreeting~hello\ncolour~blue";
    setJex(store, initial);
    std::string text = Text(store);
    std::printf("  text (%d bytes): %s\n", getLen(store),
                Show(text.data(), static_cast<int32_t>(text.size())).c_str());
    Expect(text == initial, "getJex gives back the text set");
    ExpectNoError(store, "setJex");
}

void Keys(Jext *store) {
    std::printf("KeyGet / KeyPut\n");
    ShowKey(store, "greeting", "hello");
    // A missing key inherits the value of its parent, the key cut at its
    // last vertical bar.
    ShowKey(store, "colour|sky", "blue");
    PutKey(store, "owner", "Ada");
    // Structural bytes in a value are escaped in the text and come back whole.
    PutKey(store, "motto", std::string("one|two\nthree~`four"));
    ShowKey(store, "owner", "Ada");
    ShowKey(store, "motto", "one|two\nthree~`four");
    PutKey(store, "greeting", "good day");
    ShowKey(store, "greeting", "good day");
    std::string text = Text(store);
    std::printf("  text now: %s\n", Show(text.data(), static_cast<int32_t>(text.size())).c_str());
    ExpectNoError(store, "the key operations");
}

void Files(Jext *store, const std::string &file) {
    std::printf("JexDump / JexLoad\n");
    JexDump(store, file.c_str());
    std::printf("  JexDump \"%s\"\n", file.c_str());
    ExpectNoError(store, "JexDump");

    Jext loaded{};
    JextInit(&loaded, 0);
    Expect(Check(&loaded) == 0, "a new store checks intact");
    JexLoad(&loaded, file.c_str());
    std::printf("  JexLoad into a second store: %d bytes\n", getLen(&loaded));
    ExpectNoError(&loaded, "JexLoad");
    Expect(Text(&loaded) == Text(store), "the loaded text equals the dumped one");
    ShowKey(&loaded, "motto", "one|two\nthree~`four");
    JextTeardown(&loaded);
}

std::string TemporaryFile() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    if (error) dir = ".";
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return (dir / ("jex-demo-" + std::to_string(stamp) + ".jex")).string();
}

}  // namespace

int main(int argc, char **argv) {
    bool keep = argc > 1;
    std::string file = keep ? argv[1] : TemporaryFile();

    Jext store{};
    JextInit(&store, 0);
    std::printf("JextInit: Check -> %d, capacity %d bytes\n", Check(&store), store.capacity);
    Expect(Check(&store) == 0, "a new store checks intact");

    WholeText(&store);
    Keys(&store);
    Files(&store, file);

    JextTeardown(&store);
    if (!keep) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }

    if (failures != 0) {
        std::printf("demo: %d step(s) failed\n", failures);
        return 1;
    }
    std::printf("demo: every step gave back what was stored\n");
    return 0;
}
