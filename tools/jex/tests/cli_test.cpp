// cli_test.cpp -- drives the built jex binary through the shell: exit
// statuses, standard output byte for byte, the one-line errors, and the
// files before and after.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "jex/jex.hpp"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

namespace fs = std::filesystem;

// Started with JEX_PEAK_COMMAND set, this program runs that shell command
// before any test, prints the peak resident size of what it ran (KiB; -2
// when the command failed) and exits: PeakKib's measuring helper.
const bool kPeakHelper = [] {
    // Runs while the program's globals are being set up, before main and so before gtest starts.
    // Without the variable it just yields false and the tests run as usual.
    const char *cmd = std::getenv("JEX_PEAK_COMMAND");
    if (cmd == nullptr) return false;
    // std::system waits for the shell, and RUSAGE_CHILDREN covers just the children that have been
    // waited for, so the two calls must stay in this order. On Linux ru_maxrss is in KiB and is
    // the peak of the largest process among them, not their sum.
    const int rc = std::system(cmd);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%ld\n", rc == 0 ? usage.ru_maxrss : -2L);
    std::fflush(stdout);
    // _Exit ends the process without running destructors or flushing stdio, so the fflush before
    // it is what gets the number into PeakKib's pipe.
    std::_Exit(0);
}();

// What one run of jex left behind. Run fills all three; a status of 128 or more stands for death
// by a signal.
struct Result {
    int status = -1;
    std::string out, err;
};

// Inside single quotes the shell takes each byte literally except the quote itself. That one
// closes the string, adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
// Newlines, tildes and backquotes in keys thus reach jex unchanged.
std::string ShellQuote(const std::string &s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? "'\\''"s : std::string(1, c);
    return r + "'";
}

// The tool as a shell command: in a build for another CPU, under the
// emulator its programs run under (JEX_RUNNER, empty natively).
std::string Jex() { return JEX_RUNNER + ShellQuote(JEX_BINARY); }

// A file that is missing or cannot be opened reads as an empty string, so a caller to whom the
// difference matters has to check for the file in some other way.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The stream is closed when the function returns, so a jex started
// next sees the whole text.
void WriteFile(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Counts newline bytes, not pieces of text: an error message without its closing newline counts as
// 0. A check for one line therefore also demands that the line is ended.
std::size_t Lines(const std::string &s) {
    std::size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Each test gets a folder of its own; the streams of the runs go to a
// subfolder so that the folder itself holds only the files under test.
class Cli : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        // mkdtemp overwrites the six X's in place with a name not yet taken, which is why it gets
        // the string's own writable buffer and why dir is copied from tmpl afterwards.
        std::string tmpl = testing::TempDir() + "jex_cli_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::create_directory(dir + "/.io");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string &name) const { return dir + "/" + name; }

    // Runs jex with `args`; `input` becomes standard input; `shellPrefix`
    // runs in the same shell first (limits, traps).
    Result Run(const std::vector<std::string> &args, const std::optional<std::string> &input = {},
               const std::string &shellPrefix = "") const {
        const std::string io = dir + "/.io/";
        std::string cmd = shellPrefix + "exec " + Jex();
        for (const std::string &a : args) cmd += " " + ShellQuote(a);
        if (input) {
            WriteFile(io + "in", *input);
            cmd += " <" + ShellQuote(io + "in");
        } else {
            cmd += " </dev/null";
        }
        cmd += " >" + ShellQuote(io + "out") + " 2>" + ShellQuote(io + "err");
        int rc = std::system(("(" + cmd + ")").c_str());
        Result r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
        r.out = ReadFile(io + "out");
        r.err = ReadFile(io + "err");
        return r;
    }

    // Runs the bash command `cmd` (in which JEX stands for the binary); its
    // output and errors as Run gives them.
    Result Shell(std::string cmd) const {
        for (std::size_t at; (at = cmd.find("JEX")) != std::string::npos;)
            cmd.replace(at, 3, Jex());
        const std::string io = dir + "/.io/";
        const std::string line = "bash -c " + ShellQuote(cmd) + " </dev/null >" +
                                 ShellQuote(io + "out") + " 2>" + ShellQuote(io + "err");
        const int rc = std::system(line.c_str());
        Result r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
        r.out = ReadFile(io + "out");
        r.err = ReadFile(io + "err");
        return r;
    }

    // The names in the test's folder, without .io. They are sorted because a directory is listed
    // in no fixed order. Tests compare the whole list, so a leftover temporary file or a file made
    // by mistake shows up as an extra name.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().filename() != ".io") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// An error is one line on standard error that names the file.
void ExpectOneLineError(const Result &r, const std::string &file, const std::string &words) {
    // Status 2 is for a command that could not do its work. Status 1 is the plain negative answer
    // (no such key, text not well-formed) and must not come with this kind of error, so the two
    // are kept apart here.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
}

// ---- validate ----------------------------------------------------------------------

TEST_F(Cli, ValidateTellsWhereAndWhyAndAgreesWithJexValid) {
    struct Case {
        std::string_view text;
        const char *report;  // the whole reason, as validate and every other command give it;
                             // null: well-formed
    };
    const Case cases[] = {
        {"", nullptr},
        {"\n~", nullptr},
        {"\nk~v|w`0`4\nk|2~", nullptr},
        {"k~v", "byte 0: the text does not begin with a newline"},
        {"\n",
         "byte 1: the record ends before a tilde has ended its key (in the record at byte 0)"},
        {"\nk~v\n",
         "byte 5: the record ends before a tilde has ended its key (in the record at byte 4)"},
        {"\na~1\nnokey\nb~2",
         "byte 10: the record ends before a tilde has ended its key (in the record at byte 4)"},
        {"\nk~v~w`9", "byte 4: a second unescaped tilde in one record (in the record at byte 0)"},
        {"\nk`1~v",
         "byte 2: a backquote in a key (escapes belong to values) (in the record at byte 0)"},
        {"\nk~v`5", "byte 4: a backquote not followed by a digit 0 to 4 (in the record at byte 0)"},
        {"\nk~v`", "byte 4: a backquote not followed by a digit 0 to 4 (in the record at byte 0)"},
        // A NUL byte after a well-formed text, where a text ending too
        // early stops, and after a fault (the fault is reported).
        {"\nk~v\0\nx~y"sv,
         "byte 4: a NUL byte (a Jex text holds none); the store reads the file only up to it"},
        {"\0"sv,
         "byte 0: a NUL byte (a Jex text holds none); the store reads the file only up to it"},
        {"\nkv\0~x"sv,
         "byte 3: a NUL byte (a Jex text holds none); the store reads the file only up to it"},
        {"\nk`x\0"sv,
         "byte 2: a backquote in a key (escapes belong to values) (in the record at byte 0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const std::string file = Path("t.jex");
        WriteFile(file, c.text);
        Result r = Run({"validate", file});
        EXPECT_EQ(r.out, "");
        Result keys = Run({"keys", file});
        if (c.report == nullptr) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(keys.status, 0);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "jex: " + file + ": " + c.report + "\n");
            EXPECT_EQ(keys.status, 2);
            EXPECT_EQ(keys.err,
                      "jex: " + file + ": is not a well-formed Jex text: " + c.report + "\n");
        }
        // The verdict is the store validator's (a NUL byte the validator
        // cannot see; the tool reports it on top).
        if (c.text.find('\0') == std::string_view::npos) {
            EXPECT_EQ(JexValid(std::string(c.text).c_str()) == -102, c.report != nullptr);
        }
    }
}

TEST_F(Cli, ValidateReportsEveryFileAndErrorsWin) {
    WriteFile(Path("good.jex"), "\nk~v");
    WriteFile(Path("bad.jex"), "oops");
    Result some = Run({"validate", Path("good.jex"), Path("bad.jex")});
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(Lines(some.err), 1u);
    EXPECT_NE(some.err.find("bad.jex: byte 0"), std::string::npos);

    // The malformed file comes first and a good one last, so the status 2 of the missing file must
    // neither be held back by the earlier 1 nor reset by the later success. Two lines on standard
    // error show that the run went on after the first bad file.
    Result all = Run({"validate", Path("bad.jex"), Path("missing.jex"), Path("good.jex")});
    EXPECT_EQ(all.status, 2);
    EXPECT_EQ(Lines(all.err), 2u);
    EXPECT_NE(all.err.find("missing.jex: no such file"), std::string::npos) << all.err;

    EXPECT_EQ(Run({"validate", Path("good.jex")}).status, 0);
}

// ---- get ---------------------------------------------------------------------------

TEST_F(Cli, GetReadsAsTheStoreDoes) {
    jex::Store s;
    s.put("plain", "hello");
    s.put("a", "parent");
    s.put("n~inner", "deep");
    s.putInt("count", -42);
    // These records are appended raw because put would escape the bars. "list~x|y`3z|" holds three
    // items: x, then y|z (`3 stands for a bar inside an item), then an empty one after the last
    // bar. In n2, `1 is a newline, `2 a tilde and `3 a bar, so its value unescapes to "\nl~p|q", a
    // nested store whose l has the items p and q.
    s.setText(s.textCopy() + "\nlist~x|y`3z|" + "\nn2~`1l`2p`3q");  // n2 holds a list p|q
    const std::string file = Path("s.jex");
    ASSERT_EQ(s.dump(file), jex::Code::Ok);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"plain"}, 0, "hello"},
        {{"a|b|c"}, 0, "parent"},  // inherits from a
        {{"n~inner"}, 0, "deep"},
        {{"list"}, 0, "x"},
        {{"list", "--item", "2"}, 0, "y|z"},
        {{"list", "--item=3"}, 1, ""},  // an empty item is no value
        {{"n2~l", "--item", "2"}, 0, "q"},
        {{"count", "--int"}, 0, "-42\n"},
        {{"missing"}, 1, ""},
        {{"missing", "--int"}, 1, ""},
        {{"--", "plain"}, 0, "hello"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"get", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }

    // 101 bytes is the shortest key past the limit of 100. It is an error with status 2, whereas a
    // key that is merely absent gives status 1 and no message.
    ExpectOneLineError(Run({"get", file, std::string(101, 'k')}), file, "longer than 100 bytes");
    // Items are numbered from 1. Index 0 can never name an item, so it is refused, unlike index 3
    // of list above, which exists but is empty and counts as no value.
    ExpectOneLineError(Run({"get", file, "list", "--item", "0"}), file, "item index");
    ExpectOneLineError(Run({"get", Path("none.jex"), "k"}), Path("none.jex"), "no such file");
    ExpectOneLineError(Run({"get", dir, "k"}), dir, "directory");
    Result usage = Run({"get", file, "k", "--item", "two"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--item needs a whole number"), std::string::npos);
}

// ---- put and rm ----------------------------------------------------------------------

TEST_F(Cli, PutKeepsEveryByteAndWritesTheFile) {
    const std::string file = Path("new.jex");
    // Holds the five bytes that need an escape (NUL, newline, bar, tilde, backquote) and others
    // that do not. The s suffix keeps the leading NUL from ending the literal.
    std::string binary("\0\n\r\n|~`\xff\x80 end"s);
    Result r = Run({"put", file, "bin", "--stdin"}, binary);
    ASSERT_EQ(r.status, 0) << r.err;
    // Read in order: NUL became `0, newline `1, carriage return stayed, newline `1, bar `3, tilde
    // `2, backquote `4. The bytes ff and 80 stand as they are, so values need not be UTF-8.
    EXPECT_EQ(ReadFile(file), "\nbin~`0`1\r`1`3`2`4\xff\x80 end");
    EXPECT_EQ(Run({"get", file, "bin"}).out, binary);

    EXPECT_EQ(Run({"put", file, "i", "--int", "-7"}).status, 0);
    EXPECT_EQ(Run({"get", file, "i", "--int"}).out, "-7\n");
    // After -- nothing is read as an option, so a value may begin with dashes.
    EXPECT_EQ(Run({"put", file, "opt", "--", "--not-an-option"}).status, 0);
    EXPECT_EQ(Run({"get", file, "opt"}).out, "--not-an-option");

    // Nested path: the outer key is made; the record holds a nested text.
    EXPECT_EQ(Run({"put", file, "cfg~host", "example"}).status, 0);
    EXPECT_EQ(Run({"get", file, "cfg~host"}).out, "example");
    // Reading the outer key gives the nested store's text unescaped. In the file the same bytes
    // stand as "cfg~`1host`2example".
    EXPECT_EQ(Run({"get", file, "cfg"}).out, "\nhost~example");

    // Beyond the store's default limit of 4096 bytes.
    const std::string large(100000, 'L');
    EXPECT_EQ(Run({"put", file, "large", "--stdin"}, large).status, 0);
    EXPECT_EQ(Run({"get", file, "large"}).out, large);

    EXPECT_EQ(Run({"validate", file}).status, 0);
    // Storing an empty value counts as success, and the later get then answers 1, as for a key
    // that was never there.
    EXPECT_EQ(Run({"put", file, "bin", ""}).status, 0) << "an empty value removes the key";
    EXPECT_EQ(Run({"get", file, "bin"}).status, 1);
}

TEST_F(Cli, PutThroughALinkWritesTheLinkedFile) {
    WriteFile(Path("real.jex"), "\nk~v");
    // The target is a relative name and is resolved from the folder of the link, not from the
    // folder the test runs in.
    fs::create_symlink("real.jex", Path("link.jex"));
    ASSERT_EQ(Run({"put", Path("link.jex"), "k2", "w"}).status, 0);
    // Replacing the name link.jex in one step would put a plain file where the link was and leave
    // real.jex untouched. The link must therefore still be a link, and the new text must be in the
    // file it points to, after put and after rm.
    EXPECT_TRUE(fs::is_symlink(Path("link.jex")));
    EXPECT_EQ(ReadFile(Path("real.jex")), "\nk~v\nk2~w");
    EXPECT_EQ(Run({"rm", Path("link.jex"), "k"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(Path("link.jex")));
    EXPECT_EQ(ReadFile(Path("real.jex")), "\nk2~w");
}

TEST_F(Cli, RefusedPutsLeaveTheFileAsItWas) {
    const std::string file = Path("s.jex");
    const std::string text = "\nk~v\nother~w";
    WriteFile(file, text);
    WriteFile(Path("bad.jex"), "\nk~v~");

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"key too long", {"put", file, std::string(101, 'k'), "x"}, {}, "longer than 100 bytes"},
        {"backquote in key", {"put", file, "a`b", "x"}, {}, "backquote"},
        {"empty segment", {"put", file, "a~~b", "x"}, {}, "empty"},
        {"value too long",
         {"put", file, "k", "--stdin"},
         std::string(8 * 1024 * 1024 + 1, 'x'),
         "the limit is 8388608 bytes"},
        {"nested level limit",
         {"put", file, "n~k", "--stdin"},
         std::string(5000, 'x'),
         "4096 inside a nested store"},
        {"key in a malformed file",
         {"put", Path("bad.jex"), "k", "x"},
         {},
         "not a well-formed Jex text: byte 4: a second unescaped tilde"},
        {"remove in a malformed file", {"rm", Path("bad.jex"), "k"}, {}, "not a well-formed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run(c.args, c.input);
        // args[1] is the file in these commands, so one check serves both files. Both are read
        // again after each case, because a refused command must not touch the file it was given.
        ExpectOneLineError(r, c.args[1], c.words);
        EXPECT_EQ(ReadFile(file), text);
        EXPECT_EQ(ReadFile(Path("bad.jex")), "\nk~v~");
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.jex", "s.jex"}));
}

// The tool's errors that come from a store code or a text fault carry the
// store library's text of it, word for word.
TEST_F(Cli, ErrorsCarryTheLibrarysTextOfTheirCode) {
    const std::string file = Path("s.jex");
    WriteFile(file, "\nk~v\nlist~a|b");
    WriteFile(Path("bad.jex"), "\nk~v~");
    struct Case {
        std::vector<std::string> args;
        const char *text;
    };
    const Case cases[] = {
        {{"get", file, std::string(101, 'k')}, JexCodeText(JEX_E_KEY_TOO_LONG)},
        {{"get", file, "list", "--item", "0"}, JexCodeText(JEX_E_BAD_INDEX)},
        {{"put", file, "a`b", "x"}, JexCodeText(JEX_E_KEY_BAD_BYTE)},
        {{"put", file, "a~~b", "x"}, JexCodeText(JEX_E_KEY_EMPTY)},
        {{"keys", file, std::string(101, 'p')}, JexCodeText(JEX_E_KEY_TOO_LONG)},
        {{"put", Path("bad.jex"), "k", "x"}, JexFaultText(JEX_FAULT_SECOND_TILDE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ExpectOneLineError(Run(c.args), c.args[1], c.text);
    }
}

TEST_F(Cli, PutAndRmTakeSeveralKeysInOneRewrite) {
    const std::string file = Path("s.jex");
    ASSERT_EQ(Run({"put", file, "a", "1", "b|c", "2", "n~x", "3", "a", "4"}).status, 0);
    // Writing a key again drops its old record and appends a new one, so a moves behind n with the
    // value 4. The nested store of n has the text "\nx~3", stored as `1x`23: `1 for the newline,
    // x, `2 for the tilde, then 3.
    EXPECT_EQ(ReadFile(file), "\nb|c~2\nn~`1x`23\na~4") << "pairs go in order, a later one wins";

    // One refused pair refuses them all, and the file stays as it was.
    const std::string before = ReadFile(file);
    // The good pair stands before the bad one on purpose. If pairs were written to the file one by
    // one, ok would already be there when bad`key is refused.
    ExpectOneLineError(Run({"put", file, "ok", "1", "bad`key", "2"}), file, "backquote");
    ExpectOneLineError(Run({"rm", file, "a", std::string(101, 'k')}), file, "longer than 100");
    EXPECT_EQ(ReadFile(file), before);

    // n~x was the last record of its nested store, so n goes with it. The key missing is no error
    // and does not keep the other two from being removed.
    ASSERT_EQ(Run({"rm", file, "a", "n~x", "missing"}).status, 0);
    EXPECT_EQ(ReadFile(file), "\nb|c~2");

    // The file made to hold the lock goes again when the put is refused.
    ExpectOneLineError(Run({"put", Path("new.jex"), "ok", "1", "bad`key", "2"}), Path("new.jex"),
                       "backquote");
    EXPECT_EQ(Entries(), std::vector<std::string>{"s.jex"});
}

TEST_F(Cli, DashIsStandardInputAndOutput) {
    const std::string text = "\nk~v\nconf~`1host`2h";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // With - the changed text goes to standard output in place of a file. Rewriting k moves it
    // behind conf, which is why the put case prints conf first. Removing a key that is absent
    // still prints the text, unchanged, so a pipeline does not lose its data.
    const std::vector<Case> cases = {
        {{"get", "-", "conf~host"}, "h"},
        {{"keys", "-"}, "k\nconf\n"},
        {{"validate", "-"}, ""},
        {{"show", "-"}, "k = \"v\"\nconf\n  host = \"h\"\n"},
        {{"put", "-", "k", "w", "new", "1"}, "\nconf~`1host`2h\nk~w\nnew~1"},
        {{"rm", "-", "conf~host"}, "\nk~v"},
        {{"rm", "-", "missing"}, text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Result r = Run(c.args, text);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    Result json = Run({"to-json", "-"}, text);
    ASSERT_EQ(json.status, 0);
    Result back = Run({"from-json", "-"}, json.out);
    EXPECT_EQ(back.status, 0) << back.err;
    // to-json and from-json together must give the text back byte for byte, record order and
    // escapes included.
    EXPECT_EQ(back.out, text);
    ExpectOneLineError(Run({"show", "-"}, "\nk~v~"), "-", "not a well-formed");
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << "no file named - is made";
}

TEST_F(Cli, FileErrorsSayTheSystemsReason) {
    WriteFile(Path("plain"), "\nk~v");
    struct Case {
        std::vector<std::string> args;
        std::string file, reason;
    };
    const std::vector<Case> cases = {
        {{"get", Path("none.jex"), "k"}, Path("none.jex"), "no such file or directory"},
        {{"show", dir}, dir, "is a directory"},
        {{"put", Path("nodir/s.jex"), "k", "v"}, Path("nodir/s.jex"), "no such file or directory"},
        {{"put", Path("plain/s.jex"), "k", "v"}, Path("plain/s.jex"), "not a directory"},
        {{"from-json", Path("s.jex"), Path("none.json")},
         Path("none.json"),
         "no such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ExpectOneLineError(Run(c.args), c.file, c.reason);
    }
    // The put cases and the from-json case with no JSON file must not leave a target behind:
    // s.jex, which from-json would have written, is not in the list.
    EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
}

TEST_F(Cli, FailedWriteLeavesTheFileAsItWas) {
    const std::string file = Path("s.jex");
    const std::string text = "\nk~v";
    WriteFile(file, text);
    // Files of this shell may not grow past 1024 bytes (dash counts in
    // 512-byte blocks), and writing further fails instead of killing.
    Result r =
        Run({"put", file, "big", "--stdin"}, std::string(3000, 'b'), "ulimit -f 2; trap '' XFSZ; ");
    // The 3000 byte value is too large even for a shell that counts in blocks of 1024 bytes, where
    // the limit is 2048. The limit binds that subshell and jex alone; the input file was written
    // by the test program beforehand and is not affected.
    ExpectOneLineError(r, file, "cannot be written (file too large)");
    EXPECT_NE(r.err.find("left as it was"), std::string::npos);
    // The old text must still be there in full, so the failure has to happen before the file's
    // content is given up.
    EXPECT_EQ(ReadFile(file), text);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"s.jex"})) << "no temporary file is left";
}

TEST_F(Cli, RmRemovesOnlyTheKey) {
    const std::string file = Path("s.jex");
    jex::Store s;
    s.put("a", "1");
    s.put("a|b", "2");
    s.put("n~x", "3");
    s.put("n~y", "4");
    s.put("m~z", "5");
    s.put("d~q~s", "6");
    ASSERT_EQ(s.dump(file), jex::Code::Ok);

    EXPECT_EQ(Run({"rm", file, "a"}).status, 0);
    // The key a|b is a record of its own, not a part of a, so removing a leaves it. It lost
    // nothing but the parent it could have inherited from.
    EXPECT_EQ(Run({"keys", file}).out, "a|b\nn\nm\nd\n");
    EXPECT_EQ(Run({"get", file, "a|b"}).out, "2");

    EXPECT_EQ(Run({"rm", file, "n~x"}).status, 0);
    EXPECT_EQ(Run({"get", file, "n~y"}).out, "4");
    EXPECT_EQ(Run({"get", file, "n~x"}).status, 1);
    // z is the sole key in m, so this removal empties the nested store, while n above still had y
    // and was written back.
    EXPECT_EQ(Run({"rm", file, "m~z"}).status, 0);
    // A nested store left empty goes too; n, rewritten, now stands last.
    EXPECT_EQ(Run({"keys", file}).out, "a|b\nd\nn\n");

    // Nothing to remove: the file is not rewritten.  "a|b|c~y" and
    // "d~q|r~s" have no records of their own; removal must not copy the
    // inherited stores (of "a|b", of "q") under them.
    const std::string before = ReadFile(file);
    // Comparing the bytes alone would not notice a file rewritten with the same content, so the
    // time of the last write is compared as well.
    const auto stamp = fs::last_write_time(file);
    for (const char *key : {"zzz", "n~zzz", "a|b|c~y", "d~q|r~s", "zzz~y~q"}) {
        SCOPED_TRACE(key);
        Result r = Run({"rm", file, key});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(file), before);
    }
    EXPECT_EQ(fs::last_write_time(file), stamp);
    // A missing key is no error for rm, but a missing file is, and rm does not make one.
    ExpectOneLineError(Run({"rm", Path("none.jex"), "k"}), Path("none.jex"), "no such file");
}

// ---- keys, show, to-json -----------------------------------------------------------------

TEST_F(Cli, KeysInTextOrder) {
    const std::string file = Path("s.jex");
    // Two records share the key a and the last record has the empty key. keys prints one line for
    // each record, duplicates included, and an empty line for the empty key.
    WriteFile(file, "\nb~1\na|x~2\na~3\nab~4\na~5\n~6");
    EXPECT_EQ(Run({"keys", file}).out, "b\na|x\na\nab\na\n\n");
    // The prefix matches whole parts of a key, up to a bar or the key's end. So a finds a|x and
    // both records of a, but not ab.
    EXPECT_EQ(Run({"keys", file, "a"}).out, "a|x\na\na\n");
    Result none = Run({"keys", file, "zz"});
    // Finding no key is success with empty output, unlike get, which answers 1 for a missing key.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    ExpectOneLineError(Run({"keys", file, std::string(101, 'p')}), file, "longer than 100");
}

TEST_F(Cli, KeysRefusesAMalformedFileInsteadOfSplittingAKey) {
    // The second record has no tilde: the key "a\nb" would print as two.
    const std::string file = Path("bad.jex");
    WriteFile(file, "\na\nb~1");
    Result r = Run({"keys", file});
    ExpectOneLineError(r, file, "not a well-formed Jex text");
    // The text is checked before the first key is printed, so a script reading the output does not
    // get half a list.
    EXPECT_EQ(r.out, "");
}

TEST_F(Cli, KeysListsInsideANestedPath) {
    const std::string file = Path("s.jex");
    ASSERT_EQ(Run({"put", file, "conf~host", "h", "conf~db", "d", "conf~db|user", "u",
                   "conf~deep~k", "1", "top", "t"})
                  .status,
              0);
    struct Case {
        std::string prefix, out;
    };
    // A tilde in the prefix leads into a nested store, and what follows it is matched inside as at
    // the top level. The paths are printed whole, so they can be handed back to get. conf~deep is
    // listed as one key and its own content is not opened until the prefix is conf~deep~. Paths
    // that lead nowhere give an empty list.
    const std::vector<Case> cases = {
        {"conf~", "conf~host\nconf~db\nconf~db|user\nconf~deep\n"},
        {"conf~db", "conf~db\nconf~db|user\n"},
        {"conf~deep~", "conf~deep~k\n"},
        {"missing~", ""},
        {"conf~none", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        Result r = Run({"keys", file, c.prefix});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // Each listed path names its record.
    EXPECT_EQ(Run({"get", file, "conf~db|user"}).out, "u");
    // top exists but holds a plain value, so it cannot be entered. That is an error, whereas the
    // absent key in missing~ above just lists nothing.
    ExpectOneLineError(Run({"keys", file, "top~"}), file, "not a nested store");
}

// One fixture for both renderings: one item, several items, a nested store,
// a list holding a nested store, bytes to escape, the empty key, a hidden
// second record and an empty value.
const std::string kTreeText =
    "\nname~Ann"
    "\ntags~red||b"
    "\nconf~`1host`2example.org`1port`28080"
    "\nodd~a`1b\x01\xff\xc3\xa9\"q\\\t"
    "\n~empty key"
    "\nname~Bob"
    "\nmixed~plain|`1k`2v"
    "\nnone~";

TEST_F(Cli, ShowPrintsTheRecordsAsATree) {
    const std::string file = Path("s.jex");
    WriteFile(file, kTreeText);
    Result r = Run({"show", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // A list of plain items fits on one line; a list holding a nested store is spread out with its
    // items numbered from 1. The bytes c3 a9 are a valid UTF-8 character and pass through, while
    // 01 and ff are shown as \x escapes. The second name is marked hidden because lookups read the
    // first record of a key. In `28080 the escape is `2, the tilde, and the rest is the value
    // 8080.
    EXPECT_EQ(r.out,
              "name = \"Ann\"\n"
              "tags = [\"red\", \"\", \"b\"]\n"
              "conf\n"
              "  host = \"example.org\"\n"
              "  port = \"8080\"\n"
              "odd = \"a\\nb\\x01\\xff\xc3\xa9\\\"q\\\\\\t\"\n"
              "\"\" = \"empty key\"\n"
              "name = \"Bob\"  # hidden\n"
              "mixed\n"
              "  [1] = \"plain\"\n"
              "  [2]\n"
              "    k = \"v\"\n"
              "none = \"\"\n");
    EXPECT_EQ(r.err, "");

    // With --flat the nested store is not opened: conf is shown as one string holding its
    // unescaped text.
    Result flat = Run({"show", file, "--flat"});
    EXPECT_NE(flat.out.find("conf = \"\\nhost~example.org\\nport~8080\"\n"), std::string::npos)
        << flat.out;
    ExpectOneLineError(Run({"show", Path("none.jex")}), Path("none.jex"), "no such file");
}

TEST_F(Cli, ToJsonWritesTheStoreAsAnObject) {
    const std::string file = Path("s.jex");
    WriteFile(file, kTreeText);
    Result r = Run({"to-json", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // JSON has no way to hold the byte ff, so it is written as the lone surrogate U+DCFF, that is
    // U+DC00 plus the byte, which cannot be confused with a real character. The second record of
    // name is left out, as a JSON object should not repeat a key; the run still succeeds and the
    // loss is told on standard error.
    EXPECT_EQ(r.out,
              "{\n"
              "  \"name\": \"Ann\",\n"
              "  \"tags\": [\"red\", \"\", \"b\"],\n"
              "  \"conf\": {\n"
              "    \"host\": \"example.org\",\n"
              "    \"port\": \"8080\"\n"
              "  },\n"
              "  \"odd\": \"a\\nb\\u0001\\udcff\xc3\xa9\\\"q\\\\\\t\",\n"
              "  \"\": \"empty key\",\n"
              "  \"mixed\": [\n"
              "    \"plain\",\n"
              "    {\n"
              "      \"k\": \"v\"\n"
              "    }\n"
              "  ],\n"
              "  \"none\": \"\"\n"
              "}\n");
    EXPECT_EQ(r.err, "jex: " + file +
                         ": warning: key \"name\" has 2 records; the JSON holds the first, which "
                         "lookups read\n");

    WriteFile(file, "");
    EXPECT_EQ(Run({"to-json", file}).out, "{}\n");
    // The last newline, at byte 4, opens a record that ends at byte 5 without a tilde, so the text
    // is refused as validate would refuse it.
    WriteFile(file, "\nk~v\n");
    ExpectOneLineError(Run({"to-json", file}), file, "not a well-formed Jex text: byte 5");
}

// Random byte strings as keys and values: the JSON is strict UTF-8 and gives
// every byte back through the documented mapping.  Python is the
// independent reader here; without it the test is skipped.
TEST_F(Cli, ToJsonMappingGivesEveryByteBack) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    // The seed differs from run to run; the trace puts it into a failure message so that the same
    // strings can be made again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Mostly bytes around the UTF-8 boundaries, a few of everything else.
    const std::string pool =
        "a\xc2\xc3\xdf\xe0\xed\xef\xf0\xf4\xf5\xff\x80\x8f\x90\x9f\xa0\xbf\x01\x7f\"\\|";
    // Gives exactly n bytes, three in four of them drawn from the pool. For a key, the four bytes
    // a key cannot hold are skipped and drawn anew, so they do not shorten the result.
    auto bytes = [&](std::size_t n, bool forKey) {
        std::string s;
        while (s.size() < n) {
            char c = rng() % 4 ? pool[rng() % pool.size()] : static_cast<char>(rng() % 256);
            if (forKey && (c == '\0' || c == '\n' || c == '`' || c == '~')) continue;
            s += c;
        }
        return s;
    };
    jex::Store s;
    std::vector<std::string> want;
    auto hex = [](const std::string &b) {
        std::string h;
        for (unsigned char c : b) {
            h += "0123456789abcdef"[c >> 4];
            h += "0123456789abcdef"[c & 15];
        }
        return h;
    };
    // The boundaries of well-formed UTF-8, then random strings.
    const std::vector<std::string> edges = {
        "\xed\xa0\x80",      // a surrogate: not UTF-8
        "\xed\x9f\xbf",      // U+D7FF, just below
        "\xc0\xaf",          // overlong
        "\xe0\x80\xaf",      // overlong
        "\xe0\xa0\x80",      // U+0800
        "\xf4\x8f\xbf\xbf",  // U+10FFFF
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf0\x9f\x98\x80",  // a four-byte character
        "\xe2\x82",          // cut short
        "\xc2\x80\xc2",      // U+0080 and a lone lead byte
        "\xff\xfe\x80",
    };
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // The number keeps the keys apart, since a second put to the same key would replace the
        // first value while want still listed both. The edge bytes go into key and value alike, as
        // the mapping has to hold for both.
        std::string key = "e" + std::to_string(i) + edges[i];
        ASSERT_EQ(s.put(key, edges[i]), jex::Code::Ok);
        want.push_back(hex(key) + " " + hex(edges[i]));
    }
    for (int i = 0; i < 60; ++i) {
        std::string key = "k" + std::to_string(i) + bytes(rng() % 12, true);
        // At least one byte, because putting an empty value removes the key and the JSON would
        // then lack a pair that want expects.
        std::string value = bytes(1 + rng() % 30, false);
        ASSERT_EQ(s.put(key, value), jex::Code::Ok);
        want.push_back(hex(key) + " " + hex(value));
    }
    // Both sides are sorted as lines of hex digits, so the comparison does not depend on record
    // order, and a mismatch prints as plain ASCII.
    std::sort(want.begin(), want.end());
    const std::string file = Path("s.jex");
    ASSERT_EQ(s.dump(file), jex::Code::Ok);
    // Flat output keeps a value a JSON string even if its random bytes happen to form a Jex text.
    // The script below encodes strings and could not handle an object or a list.
    Result r = Run({"to-json", file, "--flat"});
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFile(Path("out.json"), r.out);
    // Opening the file as utf-8 makes Python fail on a byte sequence that is not strict UTF-8, and
    // the exit status is checked below. surrogateescape then turns U+DC80 to U+DCFF back into the
    // single bytes 80 to ff, which undoes the mapping of to-json.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "e=lambda s:s.encode('utf-8','surrogateescape').hex()\n"
        "print('\\n'.join(sorted(e(k)+' '+e(v) for k,v in d.items())))\n";
    WriteFile(Path("decode.py"), script);
    const std::string decoded = Path("decoded.txt");
    ASSERT_EQ(std::system(("python3 " + ShellQuote(Path("decode.py")) + " " +
                           ShellQuote(Path("out.json")) + " >" + ShellQuote(decoded))
                              .c_str()),
              0);
    std::string got = ReadFile(decoded);
    std::string expected;
    for (const std::string &line : want) expected += line + "\n";
    EXPECT_EQ(got, expected);
}

// A random well-formed Jex text with distinct keys at every level: keys of
// any byte a key may hold (the empty key and keys past 100 bytes too),
// values of one or several items, each of any bytes or itself a text.
class RandomText {
public:
    explicit RandomText(unsigned seed) : rng_(seed) {}

    // Draws up to four records, or one to five at depth 0, so the outermost text is never empty
    // while a nested one may be.
    std::string text(int depth) {
        std::string out;
        std::vector<std::string> keys;
        const int n = static_cast<int>(rng_() % 5) + (depth == 0 ? 1 : 0);
        for (int r = 0; r < n; ++r) {
            // One key in eight is 101 to 120 bytes long, past what get and put accept, since the
            // conversions must carry such records too. The others have 0 to 5 bytes, which makes
            // the empty key and clashes common.
            std::string key = bytes(rng_() % 8 == 0 ? 101 + rng_() % 20 : rng_() % 6, true);
            // A repeated key is dropped because to-json writes just the first record of a key and
            // warns. The round trip would then lose a record and the check for an empty error
            // output would fail.
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
            keys.push_back(key);
            std::string raw;
            const std::size_t items = rng_() % 3 == 0 ? 2 + rng_() % 3 : 1;
            for (std::size_t i = 0; i < items; ++i) {
                std::string item =
                    depth < 3 && rng_() % 3 == 0 ? text(depth + 1) : bytes(rng_() % 12, false);
                // Random bytes that happen to form a text would be read
                // back as a nested store, whose keys must be distinct too.
                if (JexValid(item.c_str()) == 0 && !item.empty() &&
                    item.find('\0') == std::string::npos)
                    item = text(depth + 1);
                // An escape turns one byte into two at the most, and one more is needed for the
                // closing NUL: the 3 bytes of a|b become the 4 of a`3b. A NUL inside the item is
                // written as `0, so reading the buffer as a C string does not cut it short.
                std::string escaped(2 * item.size() + 1, '\0');
                JexEscape(item.data(), static_cast<std::int32_t>(item.size()), escaped.data());
                // The bar between items is added after escaping and stays raw, so it separates,
                // while a bar inside an item has already become `3.
                raw += (i ? "|" : "") + std::string(escaped.c_str());
            }
            // The key is written without escaping. That is correct because bytes(..., true) leaves
            // out NUL, newline, backquote and tilde.
            out += "\n" + key + "~" + raw;
        }
        return out;
    }

private:
    std::mt19937 rng_;

    std::string bytes(std::size_t n, bool forKey) {
        // Structural bytes, the UTF-8 boundaries and JSON's escapes often.
        static const std::string pool = "a\n~|`\x00\xc3\xa9\xed\xa0\x80\xff\xf4\x90\"\\\x01\x7f"s;
        std::string s;
        while (s.size() < n) {
            char c = rng_() % 3 ? pool[rng_() % pool.size()] : static_cast<char>(rng_() % 256);
            if (forKey && (c == '\0' || c == '\n' || c == '`' || c == '~')) continue;
            s += c;
        }
        return s;
    }
};

TEST_F(Cli, FromJsonGivesBackTheBytesOfEveryTextToJsonWrote) {
    const unsigned seed = static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed());
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    RandomText gen(seed);
    const std::string file = Path("s.jex"), json = Path("s.json"), back = Path("back.jex");
    for (int round = 0; round < 40; ++round) {
        const std::string text = gen.text(0);
        // Checks the generator itself first, so that a malformed random text is not taken for a
        // failure of the conversion.
        ASSERT_EQ(JexValid(text.c_str()), 0);
        WriteFile(file, text);
        for (const char *form : {"--flat", "--nested"}) {
            SCOPED_TRACE(testing::PrintToString(text) + " " + form);
            std::vector<std::string> args = {"to-json", file};
            // Nested output is what to-json writes without an option, so --nested serves here as a
            // label for the trace and is not passed on. The sv literal makes this a comparison of
            // the characters, not of two pointers.
            if (form == "--flat"sv) args.push_back(form);
            Result out = Run(args);
            ASSERT_EQ(out.status, 0) << out.err;
            EXPECT_EQ(out.err, "") << "no duplicate keys";
            WriteFile(json, out.out);
            // from-json has to make the file anew each time. A file left from the other form would
            // hold the right bytes already and hide a run that wrote nothing.
            fs::remove(back);
            Result in = Run({"from-json", back, json});
            ASSERT_EQ(in.status, 0) << in.err;
            EXPECT_EQ(ReadFile(back), text);
        }
    }
}

TEST_F(Cli, FromJsonRefusesWhatHasNoJexForm) {
    const std::string file = Path("s.jex");
    WriteFile(file, "\nk~v");
    struct Case {
        std::string json, words;
    };
    const std::vector<Case> cases = {
        {R"({"a": 1})", "byte 6 of the JSON: a Jex value is a string"},
        {R"({"a": null})", "numbers, true, false and null"},
        {R"(["a"])", "byte 0 of the JSON: the JSON must be an object"},
        {R"({"a": ["x", ["y"]]})", "an array inside an array"},
        {R"({"a\n": "x"})", "holds a NUL, newline, tilde or backquote"},
        {R"({"a~b": "x"})", "holds a NUL, newline, tilde or backquote"},
        {R"({"a": "\ud800"})", "a lone surrogate"},
        {R"({"a": "x"} {})", "more after the object"},
        {R"({"a": "x")", "expected , or }"},
        {R"({"a": "x)", "a string is not closed"},
        {R"({"a": "\q"})", "an unknown escape"},
        {"{\"a\": \"\x01\"}", "a control byte"},
        {std::string(300, '['), "the JSON must be an object"},
        {[] {
             std::string deep;
             for (int i = 0; i < 300; ++i) deep += "{\"k\": ";
             return deep + "\"v\"" + std::string(300, '}');
         }(),
         "nested deeper than 256 levels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // The fault lies in the JSON, so the error names its source, standard input, and not the
        // Jex file.
        ExpectOneLineError(Run({"from-json", file, "-"}, c.json), "standard input", c.words);
        EXPECT_EQ(ReadFile(file), "\nk~v");
    }
    // A file that is no Jex text is not replaced (a wrong name destroys
    // nothing); one that is, is replaced whole.
    WriteFile(Path("notes.txt"), "some notes\n");
    ExpectOneLineError(Run({"from-json", Path("notes.txt")}, R"({"a": "b"})"), Path("notes.txt"),
                       "not a well-formed Jex text");
    EXPECT_EQ(ReadFile(Path("notes.txt")), "some notes\n");
    // Shows how JSON forms map. The list for b is an empty item, the separating bar, then x|y with
    // its bar escaped as `3. An empty object becomes an empty value. A list of one item is stored
    // like the item alone, so d holds the nested text "\ne~1", escaped as `1e`21.
    ASSERT_EQ(Run({"from-json", file}, R"({"b": ["", "x|y"], "c": {}, "d": [{"e": "1"}]})").status,
              0);
    EXPECT_EQ(ReadFile(file), "\nb~|x`3y\nc~\nd~`1e`21");
}

// --merge keeps the file's records and puts the JSON's over them, as a put
// of each member in turn would: the same bytes as puts one by one.
TEST_F(Cli, FromJsonMergePutsTheMembersOverTheFile) {
    const std::string file = Path("m.jex");
    WriteFile(file, "\na~1\nb~2\nc|d~3\nb~dup");
    ASSERT_EQ(
        Run({"from-json", "--merge", file},
            R"({"b": ["x", "y|z"], "e": "", "c|d": "", "n": {"k": "v"}, "a": "9", "n": "last"})")
            .status,
        0);
    EXPECT_EQ(ReadFile(file), "\nb~x|y`3z\na~9\nn~last");
    const std::string same = Path("same.jex");
    WriteFile(same, "\na~1\nb~2\nc|d~3\nb~dup");
    ASSERT_EQ(Run({"put", same, "b", "x"}).status, 0);
    ASSERT_EQ(Run({"from-json", "--merge", file}, R"({"b": "x"})").status, 0);
    ASSERT_EQ(Run({"from-json", "--merge", same}, "{}").status, 0);
    EXPECT_EQ(ReadFile(same), "\na~1\nc|d~3\nb~x");
    EXPECT_EQ(ReadFile(file), "\na~9\nn~last\nb~x");
}

// ---- help and usage --------------------------------------------------------------------

TEST_F(Cli, HelpForTheToolAndEveryCommand) {
    Result tool = Run({"--help"});
    EXPECT_EQ(tool.status, 0);
    for (const char *cmd :
         {"validate", "get", "put", "rm", "keys", "show", "to-json", "from-json", "diff"}) {
        SCOPED_TRACE(cmd);
        EXPECT_NE(tool.out.find(std::string("  ") + cmd + " "), std::string::npos);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{cmd, "--help"}, {cmd, "-h"}, {"help", cmd}}) {
            Result r = Run(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.rfind("usage: jex "s + cmd, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_NE(Run({"put", "--help"}).out.find("8388608"), std::string::npos)
        << "put --help tells the raised value limit";
    Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("jex ", 0), 0u) << version.out;
    EXPECT_EQ(Lines(version.out), 1u);
    EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
}

TEST_F(Cli, ManualPageNamesEveryCommandAndOption) {
    // The manual is written by hand: it must not fall behind the help.
    const std::string page = ReadFile(JEX_TOOL_DIR "/jex.1");
    ASSERT_FALSE(page.empty());
    auto roff = [](std::string s) {
        for (std::size_t i = 0; (i = s.find('-', i)) != std::string::npos; i += 2)
            s.replace(i, 1, "\\-");
        return s;
    };
    for (const char *cmd :
         {"validate", "get", "put", "rm", "keys", "show", "to-json", "from-json", "diff"}) {
        SCOPED_TRACE(cmd);
        EXPECT_NE(page.find(".B jex " + roff(cmd)), std::string::npos) << "in the synopsis";
        EXPECT_NE(page.find(".BI " + roff(cmd) + " "), std::string::npos) << "described";
        const std::string help = Run({cmd, "--help"}).out;
        for (std::size_t i = 0; (i = help.find("  --", i)) != std::string::npos; ++i) {
            const std::string option = help.substr(i + 2, help.find_first_of(" \n", i + 2) - i - 2);
            if (option == "--") continue;
            EXPECT_NE(page.find(roff(option)), std::string::npos) << option;
        }
    }
}

// What the bash completion offers for `words` (the last being the word
// completed), run in `dir` with the words of the shell's `prefix` before.
std::string Complete(const std::string &dir, const std::string &words,
                     const std::string &prefix = "") {
    const std::string script = prefix + "source " + ShellQuote(JEX_TOOL_DIR "/jex.bash") + "; cd " +
                               ShellQuote(dir) + "; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _jex; "
                               "echo \"${COMPREPLY[*]}\"";
    FILE *p = popen(("bash -c " + ShellQuote(script)).c_str(), "r");
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

TEST_F(Cli, CompletionOffersCommandsOptionsAndFiles) {
    WriteFile(Path("data.jex"), "");
    auto complete = [&](const std::string &words) { return Complete(dir, words); };
    EXPECT_EQ(complete("jex t"), "to-json\n");
    EXPECT_EQ(complete("jex f"), "from-json\n");
    EXPECT_EQ(complete("jex put f.jex k --"), "--int --stdin --item --list --help\n");
    EXPECT_EQ(complete("jex show data.jex --f"), "--flat\n");
    EXPECT_EQ(complete("jex get da"), "data.jex\n");
    EXPECT_EQ(complete("jex get data.jex da"), "\n") << "keys are not file names";
    EXPECT_EQ(complete("jex help k"), "keys\n");
}

TEST_F(Cli, UsageErrorsAreOneLine) {
    const std::string f = Path("f");
    // The value 4294967296 is 2 to the 32nd and must be refused, not wrapped to 0. In the case
    // with - and --stdin, the store and the value would both have to come from standard input,
    // which can be read once.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"get", f},
        {"get", f, "k", "--bogus"},
        {"get", f, "k", "extra"},
        {"put", f, "k"},
        {"put", f, "k", "--int", "12x"},
        {"put", f, "k", "--int", "4294967296"},
        {"put", f, "k", "v", "--stdin"},
        {"put", f, "k", "--int"},
        {"put", f, "k", "--int", "1", "--stdin"},
        {"validate"},
        {"show", f, "b"},
        {"put", f, "a", "1", "b"},
        {"put", "-", "k", "--stdin"},
        {"rm", f},
        {"from-json", f, "j.json", "extra"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("jex", 0), 0u);
        EXPECT_EQ(r.out, "");
    }
    // f does not exist beforehand, so the arguments must be checked before put makes the file it
    // would lock.
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << "no file was made";
}

}  // namespace

// ---- concurrency and memory ---------------------------------------------------------

TEST_F(Cli, ConcurrentPutsLoseNoUpdate) {
    // Two writers of 40 puts each on one file, at the same time, the first
    // put of each racing to make the file.
    const std::string file = Path("s.jex");
    std::string writer = "for i in $(seq 1 40); do " + Jex() + " put " + ShellQuote(file) +
                         " KEY$i v$i || failed=1; done; exit ${failed:-0}";
    auto side = [&](const char *key) {
        std::string w = writer;
        w.replace(w.find("KEY"), 3, key);
        return "(" + w + ") & ";
    };
    const std::string cmd =
        side("a") + "a=$!; " + side("b") + "b=$!; wait $a || exit 1; wait $b || exit 1";
    EXPECT_EQ(std::system(("bash -c " + ShellQuote(cmd)).c_str()), 0) << "every put succeeds";
    Result keys = Run({"keys", file});
    ASSERT_EQ(keys.status, 0) << keys.err;
    EXPECT_EQ(Lines(keys.out), 80u) << keys.out;
    for (int i = 1; i <= 40; ++i)
        for (const char *writerKey : {"a", "b"})
            EXPECT_EQ(Run({"get", file, writerKey + std::to_string(i)}).out,
                      "v" + std::to_string(i));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"s.jex"}));
}

TEST_F(Cli, ValidateMeasuresWhatWasLoadedNotTheName) {
    // While the file is replaced over and over by a longer and a shorter
    // text, each validate must judge the text it read: none holds a NUL.
    const std::string file = Path("s.jex");
    WriteFile(Path("short"), "\nk~v");
    WriteFile(Path("long"), "\nk~v\nmore~" + std::string(50000, 'x'));
    WriteFile(file, "\nk~v");
    // perl (part of every Debian system) swaps in a tight loop, so that the
    // file changes between any two steps of a reader.
    const std::string swap =
        "perl -e 'my ($d, $f) = @ARGV; until (-e \"$d/stop\") { for my $n (\"short\", "
        "\"long\") { link(\"$d/$n\", \"$f.new\"); rename(\"$f.new\", $f); } }' " +
        ShellQuote(dir) + " " + ShellQuote(file);
    const std::string check =
        "for i in $(seq 1 150); do " + Jex() + " validate " + ShellQuote(file) + " 2>&1; done";
    const std::string cmd =
        "(" + swap + ") & " + check + "; touch " + ShellQuote(Path("stop")) + "; wait";
    FILE *p = popen(("bash -c " + ShellQuote(cmd)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, "") << "every text read was well-formed";
}

// The peak resident size, in KiB, of a shell command and what it runs.
// Linux counts in a child's peak the size of the process it was started
// from, so the command is run by a fresh start of this test program (see
// kPeakHelper), small however large the running test has grown.
long PeakKib(const std::string &cmd) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    const std::string helper = "JEX_PEAK_COMMAND=" + ShellQuote(cmd) + " exec " + JEX_RUNNER +
                               ShellQuote(std::string(self, static_cast<std::size_t>(n)));
    FILE *p = popen(helper.c_str(), "r");
    if (p == nullptr) return -1;
    long peak = -1;
    if (std::fscanf(p, "%ld", &peak) != 1) peak = -1;
    pclose(p);
    return peak;
}

TEST_F(Cli, ShowAndToJsonOfADeepNestingTakeMemoryInProportionToTheFile) {
    // A value nested 700 stores deep: each level escapes the one inside, so
    // the text of level n grows with n and the file with the square of the
    // depth (about 0.5 MB here).  Holding every level's text at once took
    // memory growing with its cube (about 0.5 GB here).
    constexpr int kDepth = 700;
    std::string text = "\nleaf~v";
    for (int i = 0; i < kDepth; ++i) {
        jex::Store s;
        s.setMaxLen(64 << 20);
        s.setMaxValueLen(64 << 20);
        ASSERT_FALSE(s.put("n", text));
        text = s.textCopy();
    }
    text += "\nafter~1";
    const std::string file = Path("deep.jex");
    WriteFile(file, text);
    ASSERT_LT(text.size(), 2u << 20);

    Result show = Run({"show", file});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out.substr(0, 8), "n\n  n\n  ");
    EXPECT_TRUE(show.out.ends_with("\nafter = \"1\"\n")) << "the rest still shows";
    Result json = Run({"to-json", file});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(json.out.ends_with(",\n  \"after\": \"1\"\n}\n"));

    // Without the bound this took about 570 MB; with it about 21 MB (70 MB
    // and 105 MB in the sanitizer builds).  Sanitizer builds hold freed
    // memory for a while; keep that small.
    const std::string env = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4 ";
    for (const char *command : {"show", "to-json"}) {
        SCOPED_TRACE(command);
        const long kib =
            PeakKib(env + Jex() + " " + command + " " + ShellQuote(file) + " >/dev/null");
        ASSERT_GT(kib, 0);
        EXPECT_LT(kib, 250 * 1024)
            << "peak " << kib << " KiB for a file of " << text.size() << " bytes";
    }
}

// ---- hostile names and input --------------------------------------------------------

// Whether this build runs under a sanitizer, which reserves more address
// space than a memory limit of the shell allows.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

constexpr uid_t kNobody = 65534;

// Runs a command as another user when the tests run as root (whom no file
// right stops), as this one otherwise.
std::string AsAnotherUser(const std::string &cmd) {
    if (geteuid() != 0) return cmd;
    return "setpriv --reuid=65534 --regid=65534 --clear-groups " + cmd;
}

// A put locked and checked the name, and the dump then looked the name up
// again to write it: a writer of the folder who swapped the name for a link
// in between had root's put replace the link's target, a file that is no
// Jex text.  The folder's owner (another user when the tests run as root)
// swaps the name between a Jex file and a link to such a file for a bounded
// time while puts run in a loop; the file never changes.
TEST_F(Cli, PutNeverWritesAFileSwappedForTheOneItLocked) {
    const std::string shared = Path("shared"), victim = Path("victim"), stop = Path("stop");
    fs::create_directory(shared);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(shared.c_str(), kNobody, kNobody), 0);
    }
    const std::string secret = "root:x:0:0:root:/root:/bin/sh\n";
    WriteFile(victim, secret);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string file = shared + "/s.jex";
    const std::string swap =
        AsAnotherUser("perl -e " + ShellQuote(R"(alarm 30; my ($f, $v, $stop) = @ARGV;
            until (-e $stop) {
                open(my $h, ">", "$f.new") or die; print $h "\nk~v"; close $h;
                rename("$f.new", $f); unlink("$f.lnk"); symlink($v, "$f.lnk"); rename("$f.lnk", $f);
            })") + " " +
                      ShellQuote(file) + " " + ShellQuote(victim) + " " + ShellQuote(stop));
    const std::string puts =
        "for i in $(seq 1 300); do JEX put " + ShellQuote(file) + " k$i v >/dev/null 2>&1; done";
    const Result r =
        Shell("(" + swap + ") & " + puts + "; touch " + ShellQuote(stop) + "; wait $!");
    ASSERT_EQ(r.status, 0) << "the swapper failed: " << r.err;
    EXPECT_EQ(ReadFile(victim), secret);
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// A put or from-json on a link that names no file retried forever: the
// open for reading found nothing, the create found the link.  Such a name
// is refused at once, and nothing is made through the link.
TEST_F(Cli, ADanglingLinkIsRefusedInsteadOfRetriedForever) {
    const std::string link = Path("link.jex");
    fs::create_symlink(Path("missing.jex"), link);
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> input;
    };
    const std::vector<Case> cases = {
        {{"put", link, "k", "v"}, {}},
        {{"rm", link, "k"}, {}},
        {{"from-json", link, "-"}, "{}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // A CPU limit turns a spinning command into a failure instead of a hang.
        const Result r = Run(c.args, c.input, "ulimit -t 10; ");
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(
            r.err.find(c.args[0] == "rm" ? "no such file" : "symbolic link to a missing file"),
            std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(Path("missing.jex")));
    }
}

// Input without end was read whole: /dev/zero grew the tool until the
// kernel killed it, and a sparse file of 200 GB made the reserve throw
// (abort, status 134).  Reading stops one byte past the store's largest
// text (the JSON reader at a bound of its own) with "too large", status 2.
TEST_F(Cli, InputWithoutEndIsRefusedAsTooLarge) {
    const std::string sparse = Path("sparse.jex");
    const bool haveSparse = std::system(("truncate -s 200G " + ShellQuote(sparse)).c_str()) == 0;
    struct Case {
        std::string command, file;
    };
    std::vector<Case> cases = {
        {"JEX get /dev/zero k", "/dev/zero"},
        {"JEX validate /dev/urandom", "/dev/urandom"},
        {"JEX keys - </dev/zero", "standard input"},
        {"JEX put - k v </dev/zero", "standard input"},
        {"yes | JEX from-json " + ShellQuote(Path("out.jex")) + " -", "standard input"},
        {"JEX from-json " + ShellQuote(Path("out.jex")) + " /dev/zero", "/dev/zero"},
    };
    if (haveSparse) {
        cases.push_back({"JEX get " + ShellQuote(sparse) + " k", sparse});
        cases.push_back({"JEX put " + ShellQuote(sparse) + " k v", sparse});
    }
    // Limits that end a command which reads without end quickly (a memory
    // limit where no sanitizer needs the address space).
    const std::string limits = kSanitized ? "ulimit -t 60; " : "ulimit -t 60 -v 2000000; ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = Shell(limits + c.command);
        ExpectOneLineError(r, c.file, "too large");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Entries(),
              haveSparse ? std::vector<std::string>{"sparse.jex"} : std::vector<std::string>{});
}

// Keys and values went to a terminal as they are, so a file's bytes could
// drive it (escape sequences).  To a terminal the bytes that are not
// printable are shown as show writes them; into a pipe every byte is kept.
TEST_F(Cli, RawOutputToATerminalShowsControlBytesEscaped) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    const std::string file = Path("s.jex");
    WriteFile(file, "\nk\x1b]0;owned\x07~v\x1b[2J\rx\nplain~a\\b\"c\tt\xc3\xa9");
    struct Case {
        std::vector<std::string> args;
        std::string piped, terminal;  // the terminal turns each newline into CR LF
    };
    const std::vector<Case> cases = {
        {{"keys", file}, "k\x1b]0;owned\x07\nplain\n", "k\\x1b]0;owned\\x07\r\nplain\r\n"},
        {{"get", file, "k\x1b]0;owned\x07"}, "v\x1b[2J\rx", "v\\x1b[2J\\rx"},
        {{"get", file, "plain"}, "a\\b\"c\tt\xc3\xa9", "a\\b\"c\tt\xc3\xa9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Result piped = Run(c.args);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, c.piped);
        std::string command = "JEX";
        for (const std::string &a : c.args) command += " " + ShellQuote(a);
        const Result terminal = Shell("script -qec " + ShellQuote(command) + " /dev/null");
        EXPECT_EQ(terminal.status, 0) << terminal.err;
        EXPECT_EQ(terminal.out, c.terminal);
    }
}

// A put that failed to make a file said that the file "cannot be read".
TEST_F(Cli, AFileThatCannotBeMadeSaysSo) {
    const std::string closed = Path("closed");
    fs::create_directory(closed);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // Root passes the rights of a folder; another user does not.
    ASSERT_EQ(chmod(closed.c_str(), geteuid() == 0 ? 0755 : 0555), 0);
    // Under an emulator the other user must read its wrapper script, which
    // lies in the source tree: a tree in a folder closed to that user (a
    // clone in a private temporary folder) leaves nothing to test here.
    if (Shell(AsAnotherUser("JEX --help")).status == 126)
        GTEST_SKIP() << "the other user cannot reach the tool's runner";
    const std::string file = closed + "/new.jex";
    const Result r = Shell(AsAnotherUser("JEX put " + ShellQuote(file) + " k v"));
    ExpectOneLineError(r, file, "cannot be made: permission denied");
    EXPECT_FALSE(fs::exists(file));
}

// Without memory for the bytes it read, the tool ended by an uncaught
// std::bad_alloc ("terminate called", status 134) instead of its one error
// line and status 2.  A file of 28 MB under address-space limits that fail
// the read's buffer, the store's or a later one.
TEST_F(Cli, NoMemoryEndsACommandWithItsErrorLine) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer needs more address space than the limits give";
    if (*JEX_RUNNER != '\0')
        GTEST_SKIP() << "under an emulator the limits fall on the emulator, which needs more";
    const std::string file = Path("big.jex");
    std::string text;
    for (int i = 0; i < 90000; ++i)
        text += "\nkey" + std::to_string(i) + "~" + std::string(300, 'v');
    WriteFile(file, text);
    int refused = 0;
    for (const char *kib : {"20000", "30000", "45000"}) {
        for (const char *command : {"keys", "get", "show", "to-json", "put"}) {
            SCOPED_TRACE(std::string(command) + " under " + kib + " KiB");
            const std::string tail = std::string(command) == "get"   ? " key1"
                                     : std::string(command) == "put" ? " new v"
                                                                     : "";
            const Result r = Shell("ulimit -v " + std::string(kib) + "; JEX " + command + " " +
                                   ShellQuote(file) + tail + " >/dev/null");
            if (r.status == 0) continue;  // it had memory enough
            ++refused;
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(Lines(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
        }
    }
    EXPECT_GT(refused, 0) << "no limit was tight enough to test anything";
    EXPECT_EQ(ReadFile(file), text);
}

// ---- items, diff, quiet, key completion, help width ---------------------------------

TEST_F(Cli, PutWritesItemsAndGetReadsThemBack) {
    const std::string f = Path("l.jex");
    ASSERT_EQ(Run({"put", f, "k", "--list", "a", "b|c", "", "d"}).status, 0);
    const std::vector<std::string> items = {"a", "b|c", "", "d"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        Result r = Run({"get", f, "k", "--item", std::to_string(i + 1)});
        EXPECT_EQ(r.status, items[i].empty() ? 1 : 0) << i;
        EXPECT_EQ(r.out, items[i]);
    }
    ASSERT_EQ(Run({"put", f, "k", "--item", "2", "B"}).status, 0);
    EXPECT_EQ(Run({"show", f}).out, "k = [\"a\", \"B\", \"\", \"d\"]\n")
        << "one item, the others kept";
    ASSERT_EQ(Run({"put", f, "n~m", "--item", "3", "--int", "7"}).status, 0);
    EXPECT_EQ(Run({"get", f, "n~m", "--item", "3", "--int"}).out, "7\n") << "inside a nested store";
    EXPECT_EQ(Run({"get", f, "n~m", "--item", "1"}).status, 1) << "missing items are made empty";
    ASSERT_EQ(Run({"put", f, "k", "--list"}).status, 0);
    EXPECT_EQ(Run({"get", f, "k"}).status, 1) << "an empty list removes the key";

    const std::string before = ReadFile(f);
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"put", f, "k", "--item", "0", "v"},
          {"put", f, "k", "--item", "x", "v"},
          {"put", f, "k", "--list", "--int", "1"},
          {"put", f, "k", "--list", "--item", "1", "v"}}) {
        Result r = Run(bad);
        EXPECT_EQ(r.status, 2) << bad[3] << " " << bad[4];
        EXPECT_NE(r.err.find("jex put: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(f), before);
}

TEST_F(Cli, DiffListsRecordsAddedRemovedAndChanged) {
    const std::string a = Path("a.jex"), b = Path("b.jex");
    WriteFile(a, "\na~1\nb~x|y\nc~same\nd|e~gone\na~hidden");
    WriteFile(b, "\nc~same\nb~x|z\na~1\nn~new\nd~`1in`21");
    Result r = Run({"diff", a, b});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "~ b = [\"x\", \"y\"] -> [\"x\", \"z\"]\n"
              "- d|e = \"gone\"\n"
              "+ n = \"new\"\n"
              "+ d = \"\\nin~1\"\n")
        << "a key's first record counts; d|e never inherits from d";
    EXPECT_EQ(r.err, "");
    Result same = Run({"diff", a, a});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "");
    for (const char *quiet : {"-q", "--quiet"}) {
        Result q = Run({"diff", quiet, a, b});
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, "");
    }
    ExpectOneLineError(Run({"diff", a, Path("missing.jex")}), "missing.jex", "no such file");
    WriteFile(Path("bad.jex"), "root:x:0:0\n");
    ExpectOneLineError(Run({"diff", Path("bad.jex"), a}), "bad.jex", "not a well-formed");
}

TEST_F(Cli, DiffComparesTheEmptyKeyAndLongKeysAsShowShowsThem) {
    // Keys that no lookup can name were refused ("cannot be compared"),
    // although show and to-json read them; the empty key is written as
    // show writes it.
    const std::string longKey(101, 'k');
    const std::string a = Path("a.jex"), b = Path("b.jex");
    WriteFile(a, "\n~x\n" + longKey + "~same\n" + longKey + "|2~old\nk~v\n~hidden");
    WriteFile(b, "\n~y\n" + longKey + "~same\nk~v\n\"\"~q");
    Result r = Run({"diff", a, b});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "~ \"\" = \"x\" -> \"y\"\n- " + longKey +
                         "|2 = \"old\"\n"
                         "+ \\\"\\\" = \"q\"\n")
        << "the key made of two quotes is not the empty key";
    EXPECT_EQ(Run({"show", a}).out.rfind("\"\" = \"x\"\n", 0), 0u) << "the empty key as show has it";
    WriteFile(b, "\n~x\n" + longKey + "~same\n" + longKey + "|2~old\nk~v");
    Result same = Run({"diff", a, b});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");
}

TEST_F(Cli, DiffOfTwentyThousandKeysListsEveryDifference) {
    // Each file is read in one walk; one lookup per key made this grow with
    // the square of the store.
    std::string a, b, expected, added;
    for (int i = 0; i < 20000; ++i) {
        const std::string key = "user|" + std::to_string(100000 + i * 7) + "|name";
        const std::string value = "value " + std::to_string(i) + "|x";
        a += "\n" + key + "~" + value;
        if (i % 1000 == 1) {
            expected += "- " + key + " = [\"value " + std::to_string(i) + "\", \"x\"]\n";
        } else if (i % 1000 == 2) {
            b += "\n" + key + "~changed";
            expected += "~ " + key + " = [\"value " + std::to_string(i) + "\", \"x\"] -> \"changed\"\n";
        } else {
            b += "\n" + key + "~" + value;
        }
        if (i % 1000 == 3) {
            b += "\nnew|" + std::to_string(i) + "~n";
            added += "+ new|" + std::to_string(i) + " = \"n\"\n";
        }
    }
    WriteFile(Path("a.jex"), a);
    WriteFile(Path("b.jex"), b);
    Result r = Run({"diff", Path("a.jex"), Path("b.jex")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, expected + added);
    EXPECT_EQ(Lines(r.out), 60u);
}

TEST_F(Cli, QuietLeavesOnlyTheStatus) {
    const std::string f = Path("q.jex"), bad = Path("bad.jex");
    WriteFile(f, "\nk~v\nn~`0`0`0`0");
    WriteFile(bad, "no leading newline");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case &c : std::vector<Case>{{{"get", "-q", f, "k"}, 0},
                                           {{"get", f, "absent", "--quiet"}, 1},
                                           {{"get", f, "n", "--int", "-q"}, 0},
                                           {{"validate", "-q", f, bad}, 1}}) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    ExpectOneLineError(Run({"validate", "-q", Path("missing.jex")}), "missing.jex", "no such file");
    EXPECT_EQ(Run({"put", "-q", f, "k", "v"}).status, 2) << "put has no quiet form";
}

TEST_F(Cli, CompletionOffersTheKeysOfTheFileWhereAKeyGoes) {
    WriteFile(Path("c.jex"), "\nalpha~1\nalps|x~2\nbeta~`1in`21`1inner`22\n$(touch pwned)~x");
    // The completion runs `jex` from PATH: in a build for another CPU, a
    // wrapper that starts the tool under the emulator.
    std::string bin = fs::path(JEX_BINARY).parent_path().string();
    if (*JEX_RUNNER != '\0') {
        bin = Path("bin");
        fs::create_directory(bin);
        WriteFile(bin + "/jex", "#!/bin/sh\nexec " + Jex() + " \"$@\"\n");
        fs::permissions(bin + "/jex", fs::perms::owner_all);
    }
    const std::string path = "PATH=" + ShellQuote(bin) + ":$PATH; ";
    auto complete = [&](const std::string &words) { return Complete(dir, words, path); };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"jex get c.jex al", "alpha alps|x\n"},
        {"jex rm c.jex alpha b", "beta\n"},
        {"jex get c.jex beta~i", "beta~in beta~inner\n"},
        {"jex keys c.jex al", "alpha alps|x\n"},
        {"jex put c.jex --item 2 al", "alpha alps|x\n"},
        {"jex put c.jex alpha v al", "alpha alps|x\n"},
        {"jex put c.jex alpha ''", "\n"},
        {"jex put c.jex --list k al", "\n"},
        {"jex get c.jex alpha --item ''", "\n"},
        {"jex show c.jex al", "\n"},
        {"jex get c.jex '$'", "$(touch pwned)\n"},
    };
    for (const auto &[words, offered] : cases) EXPECT_EQ(complete(words), offered) << words;
    EXPECT_FALSE(fs::exists(Path("pwned"))) << "a key from the file was run as a command";
}

TEST_F(Cli, HelpLinesFitEightyColumns) {
    for (const char *cmd :
         {"validate", "get", "put", "rm", "keys", "show", "to-json", "from-json", "diff"}) {
        const std::string help = Run({cmd, "--help"}).out;
        std::size_t number = 1;
        for (std::size_t at = 0, nl; (nl = help.find('\n', at)) != std::string::npos;
             at = nl + 1, ++number)
            EXPECT_LE(nl - at, 79u)
                << cmd << " --help, line " << number << ": " << help.substr(at, nl - at);
    }
}

// ---- the portable JSON form -----------------------------------------------------------

TEST_F(Cli, PortableJsonCarriesWhatIsNotUtf8AsMarkedBase64) {
    const std::string f = Path("b.jex");
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    ASSERT_EQ(Run({"put", f, "all", "--stdin"}, every).status, 0);
    ASSERT_EQ(Run({"put", f, "k\xff", "v", "text", "h\xc3\xa9llo"}).status, 0);
    ASSERT_EQ(Run({"put", f, "l", "--list", "a", "\xfe"}).status, 0);
    Result json = Run({"to-json", f, "--base64"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find("\\udc"), std::string::npos) << "no lone surrogates";
    EXPECT_NE(json.out.find("  \"`base64:a/8=\": \"v\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("  \"text\": \"h\xc3\xa9llo\""), std::string::npos) << "UTF-8 as it is";
    EXPECT_NE(json.out.find("  \"l\": [\"a\", {\"`base64\": \"/g==\"}]"), std::string::npos);

    // Back byte for byte, straight and through jq, which keeps this form.
    WriteFile(Path("b.json"), json.out);
    ASSERT_EQ(Run({"from-json", Path("back.jex"), Path("b.json")}).status, 0);
    EXPECT_EQ(ReadFile(Path("back.jex")), ReadFile(f));
    Result viaJq = Shell("jq . " + ShellQuote(Path("b.json")) + " | JEX from-json " +
                         ShellQuote(Path("jq.jex")) + " -");
    ASSERT_EQ(viaJq.status, 0) << viaJq.err;
    EXPECT_EQ(ReadFile(Path("jq.jex")), ReadFile(f));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"k": {"`base64": "!!!!"}})", "not base64"},
        {R"({"k": {"`base64": "/h=="}})", "not base64"},  // not the canonical form of 0xfe
        {R"({"`base64:@@@@": "v"})", "not base64"},
        {R"({"k": {"`base64": "/g==", "x": "y"}})", "backquote"},
        {R"({"`base64:YH4=": "v"})", "backquote"},  // decodes to a key no store can hold
    };
    for (const auto &[bad, words] : refused) {
        WriteFile(Path("bad.json"), bad);
        Result r = Run({"from-json", Path("bad.jex"), Path("bad.json")});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find(words), std::string::npos) << bad << ": " << r.err;
        EXPECT_FALSE(fs::exists(Path("bad.jex"))) << bad;
    }
}
