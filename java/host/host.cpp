// host.cpp -- jni_host: loads the binding's native library by file name,
// finds its natives the way a JVM does, and runs the scenario table
// (scenarios.txt; its format is described there) through them.  Runner.java
// runs the same table in a real JVM; the two print the same lines.
//
//   jni_host --library FILE --scenarios FILE --dir FOLDER [--lib NAME=FILE]...
//            [--child SCENARIO]
//
// Prints every step with its result and exits 0 when every result is the
// one the table expects, 1 when one is not, 2 when the table or the command
// line cannot be read; 3 is the JNI environment's own failure (env.h).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "env.h"
#include "jex/platform.h"
#include "child.h"

namespace {

// One row of the table of natives. NativeNamed looks a row up by name alone and takes the first
// match, so the signature plays no part in choosing a method.
struct Native {
    const char *name;
    const char *signature;
    // Kept beside the signature because a JNI signature reads the same for static and instance
    // methods; CallNative compares it with the kind of object a step calls on.
    bool isStatic;
};

// Every native method of jex.Jext4j, read from its source by natives.cmake.
constexpr Native kNatives[] = {
#include "natives.inc"
};

// 32-bit Windows: natives are stdcall and a JVM first asks for the
// decorated name (JEX_HOST_DECORATED_NAMES is set by CMake).
constexpr bool kDecoratedNames = JEX_HOST_DECORATED_NAMES;

// Ends the process with status 2, for a bad command line as well as for a table that cannot be
// followed. Status 1 stays reserved for results that differ and for a native the library lacks.
[[noreturn]] void Usage(const std::string &what) {
    std::fprintf(stderr, "jni_host: %s\n", what.c_str());
    std::exit(2);
}

// ---- The table ---------------------------------------------------------------

struct Step {
    int line = 0;
    std::string text;      // as written, up to " = "
    std::string expected;  // after " = "; empty for new, bare, close
};

// What one "scenario" line and the steps under it say. The flags heapMiB and nofield take effect
// only in a process started with --child, where main reads them before it defines the class and
// loads the library.
struct Scenario {
    std::string name;
    bool child = false;
    bool nofield = false;
    // From heap=N; 0 leaves the array limit of the environment as it is.
    int heapMiB = 0;
    std::vector<Step> steps;
    std::string exit;  // child: the expected "STATUS \"stderr\""
};

// Where the text of a call ends: after the parenthesis that closes its
// argument list (quotes and nested parentheses skipped).
std::size_t CallEnd(const std::string &text) {
    // In `a.Read("x)", file(b)) = 0` the first ) is quoted and ignored, file( raises the depth to
    // 2, its ) lowers it to 1, and the next one reaches 0 and ends the call.
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A backslash hides the character after it, so \" does not close the string.
            // ParseString must keep the same rule, or the two would disagree on where an argument
            // ends.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i + 1;
        }
    }
    return std::string::npos;
}

// Turns the table into scenarios, checking only the outer form of each line. Object names, methods
// and arguments stay as text until RunStep parses them, so a mistake there shows up only when its
// step is reached.
std::vector<Scenario> ReadTable(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Usage("cannot read " + file);
    std::vector<Scenario> table;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The file is read in binary mode, so a table saved with CR LF line ends would otherwise
        // keep the CR as part of the expected result and no comparison would match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first);
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (line.rfind("scenario ", 0) == 0) {
            std::istringstream words(line.substr(9));
            Scenario s;
            words >> s.name;
            std::string flag;
            while (words >> flag) {
                if (flag == "child")
                    s.child = true;
                else if (flag == "nofield")
                    s.nofield = true;
                else if (flag.rfind("heap=", 0) == 0)
                    s.heapMiB = std::atoi(flag.c_str() + 5);
                else
                    Usage(where + "unknown flag " + flag);
            }
            // Steps are added to this stored copy through table.back(), not to the local s.
            table.push_back(s);
            continue;
        }
        if (table.empty()) Usage(where + "a step before the first scenario");
        Scenario &s = table.back();
        if (line.rfind("exit = ", 0) == 0) {
            // Only RunChildScenario compares an exit line; in another scenario it would never be
            // looked at.
            if (!s.child) Usage(where + "an exit line in a scenario that is no child");
            s.exit = line.substr(7);
            continue;
        }
        Step step;
        step.line = number;
        if (line.rfind("new ", 0) == 0 || line.rfind("bare ", 0) == 0 ||
            line.rfind("close ", 0) == 0 || line.rfind("write ", 0) == 0) {
            step.text = line;
        } else {
            // The split is made where the call closes and not at the first " = ", since a quoted
            // argument may itself contain " = ". CallEnd returns at most the line's length, so the
            // compare is in range even when nothing follows the call.
            const std::size_t end = CallEnd(line);
            if (end == std::string::npos || line.compare(end, 3, " = ") != 0)
                Usage(where + "a step is \"object.Method(args) = result\"");
            step.text = line.substr(0, end);
            step.expected = line.substr(end + 3);
        }
        s.steps.push_back(step);
    }
    return table;
}

// ---- Values ------------------------------------------------------------------

std::string Show(const std::vector<jbyte> &bytes) {
    // Long arrays are shown by length and hash, so the output stays readable while a changed byte
    // still alters the line. An array of exactly 256 bytes is still written out in full.
    if (bytes.size() > 256) {
        std::uint32_t hash = 2166136261u;
        // The cast matters: jbyte is signed, and a byte such as 0xff would otherwise be widened to
        // -1 and flip the upper bits of the hash too. The multiplication wraps modulo 2^32 by
        // design of the unsigned type.
        for (jbyte b : bytes) hash = (hash ^ static_cast<unsigned char>(b)) * 16777619u;
        char text[64];
        std::snprintf(text, sizeof text, "bytes(%zu, fnv %08x)", bytes.size(), hash);
        return text;
    }
    std::string out = "\"";
    for (jbyte b : bytes) {
        // Unsigned for the range tests and for %02x: byte -128 becomes 0x80 and prints as \x80,
        // always two hex digits, which is what ParseString reads back.
        const auto c = static_cast<unsigned char>(b);
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c == 0)
            out += "\\0";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// The state the steps of a process share. Objects and variables belong to one scenario and are
// cleared by main before the next; the class, the library, the functions found and the count of
// mismatches last for the whole process.
struct Run {
    std::string dir;
    std::map<std::string, std::string> libs;
    std::map<std::string, host::Object *> objects;
    // Results saved by a step whose expected text is $name, read back by later arguments written
    // $name.
    std::map<std::string, jint> variables;
    const host::Class *cls = nullptr;
    void *library = nullptr;
    std::map<std::string, void *> found;
    int mismatches = 0;
    // Prefix for Bad, set by RunStep at the start of each step so that parsing helpers need not be
    // given the line number.
    std::string where;
};

[[noreturn]] void Bad(const Run &run, const std::string &what) { Usage(run.where + what); }

// Parses one argument at `p` of `text` and moves p past it.
host::Argument ParseArgument(Run &run, const std::string &text, std::size_t &p);

// Reads a quoted string with p on its opening quote and leaves p just after the closing one. The
// escapes are those Show writes, so a result printed in full can be pasted back as an argument; a
// backslash before another character yields that character.
std::string ParseString(Run &run, const std::string &text, std::size_t &p) {
    if (text[p] != '"') Bad(run, "a string must be quoted");
    std::string out;
    for (++p; p < text.size() && text[p] != '"'; ++p) {
        if (text[p] != '\\') {
            out += text[p];
            continue;
        }
        const char e = text[++p];
        if (e == '0')
            out += '\0';
        else if (e == 'n')
            out += '\n';
        else if (e == 'r')
            out += '\r';
        else if (e == 't')
            out += '\t';
        else if (e == 'x') {
            // Takes exactly two hex digits, so \x41B is the byte 0x41 followed by the letter B.
            // The loop's own ++p then steps over the second digit.
            out += static_cast<char>(std::stoi(text.substr(p + 1, 2), nullptr, 16));
            p += 2;
        } else
            out += e;
    }
    if (p >= text.size()) Bad(run, "a string without its closing quote");
    ++p;
    return out;
}

// Takes the longest run of word characters from p, and may return an empty string without moving
// p, which the caller has to check. The minus sign is included so that -1 is one word, and $ so
// that a variable keeps its mark; the run stops at a parenthesis, comma or space.
std::string Word(const std::string &text, std::size_t &p) {
    const std::size_t start = p;
    while (p < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[p])) || text[p] == '_' || text[p] == '-' ||
            text[p] == '$' || text[p] == '.'))
        ++p;
    return text.substr(start, p - start);
}

// Returns the raw text up to the next ), without quotes or escapes, so a name given to file, lib
// or ref cannot contain a closing parenthesis.
std::string Inner(Run &run, const std::string &text, std::size_t &p) {
    if (text[p] != '(') Bad(run, "( expected");
    const std::size_t close = text.find(')', p);
    if (close == std::string::npos) Bad(run, ") expected");
    std::string inner = text.substr(p + 1, close - p - 1);
    p = close + 1;
    return inner;
}

// The array holds exactly the given bytes, embedded zeros included, and no terminator is added; a
// scenario that needs one has to write \0 itself.
host::Argument Bytes(const std::string &bytes) {
    host::Argument arg;
    arg.isArray = true;
    arg.array = host::TheEnv().NewArray(std::vector<jbyte>(bytes.begin(), bytes.end()));
    return arg;
}

host::Argument Int(jint value) {
    host::Argument arg;
    arg.value = value;
    return arg;
}

// The first character or word decides the kind: a quote, null, repeat, file and lib give an array,
// while ref, $name and a plain number give an int. Each branch must leave p on the ", " or ) that
// follows, because RunStep continues from there.
host::Argument ParseArgument(Run &run, const std::string &text, std::size_t &p) {
    if (text[p] == '"') return Bytes(ParseString(run, text, p));
    const std::string word = Word(text, p);
    if (word == "null") {
        host::Argument arg;
        // With isArray set and array left null this is a null array reference, not the int 0.
        arg.isArray = true;
        return arg;
    }
    if (word == "repeat") {
        ++p;  // (
        const std::string unit = ParseString(run, text, p);
        if (text.compare(p, 2, ", ") != 0) Bad(run, "repeat(\"text\", count)");
        p += 2;
        const std::string count = Word(text, p);
        ++p;  // )
        std::string bytes;
        // A count of zero or less gives an empty array, which is different from null.
        for (long i = std::stol(count); i > 0; --i) bytes += unit;
        return Bytes(bytes);
    }
    if (word == "file") return Bytes(run.dir + "/" + Inner(run, text, p));
    if (word == "lib") {
        const std::string name = Inner(run, text, p);
        if (run.libs.count(name) == 0) Bad(run, "no --lib " + name);
        return Bytes(run.libs[name]);
    }
    if (word == "ref") {
        const std::string name = Inner(run, text, p);
        if (run.objects.count(name) == 0) Bad(run, "no object " + name);
        // The object's first int field as a number, which lets a step pass one object's field to a
        // native as a plain argument. In a nofield scenario the class has no fields and ints must
        // not be indexed, hence the 0.
        return Int(run.objects[name]->cls->intFields.empty() ? 0 : run.objects[name]->ints[0]);
    }
    if (!word.empty() && word[0] == '$') {
        // The word still carries its $, while RunStep stores the variable without it.
        if (run.variables.count(word.substr(1)) == 0) Bad(run, "no variable " + word);
        return Int(run.variables[word.substr(1)]);
    }
    if (word.empty()) Bad(run, "an argument expected");
    return Int(static_cast<jint>(std::stol(word)));
}

// ---- Calls -------------------------------------------------------------------

const Native &NativeNamed(Run &run, const std::string &name) {
    for (const Native &n : kNatives)
        if (name == n.name) return n;
    Bad(run, "jex.Jext4j has no native " + name);
}

// The native's function, found as a JVM finds it: on 32-bit Windows the
// stdcall name _Java_jex_Jext4j_Name@N first (N: the bytes of the
// arguments, JNIEnv and self included), then the plain name.
void *Function(Run &run, const Native &n) {
    // Each name is looked up in the library once per process; the cache stays valid because main
    // loads a single library and keeps it loaded.
    auto known = run.found.find(n.name);
    if (known != run.found.end()) return known->second;
    const std::string plain = std::string("Java_jex_Jext4j_") + n.name;
    void *fn = nullptr;
    if (kDecoratedNames) {
        // Starts with JNIEnv and self, then adds 4 for every parameter letter; a [ is skipped so
        // that an array counts once, as one pointer. For "([BI)[B" on a 32-bit system that is 8 +
        // 4 + 4, giving the suffix @16.
        std::size_t bytes = 2 * sizeof(void *);
        for (const char *s = n.signature + 1; *s != ')'; ++s)
            if (*s != '[') bytes += 4;
        fn = jex::platform::LibrarySymbol(run.library,
                                          ("_" + plain + "@" + std::to_string(bytes)).c_str());
    }
    if (fn == nullptr) fn = jex::platform::LibrarySymbol(run.library, plain.c_str());
    if (fn == nullptr) {
        // The JVM's UnsatisfiedLinkError.
        std::fprintf(stderr, "jni_host: the library has no %s\n", plain.c_str());
        // Status 1 and not 2: the table is readable, it is the library that falls short of it.
        std::exit(1);
    }
    run.found[n.name] = fn;
    return fn;
}

host::Outcome CallNative(Run &run, host::Object *self, const std::string &method,
                         const std::vector<host::Argument> &args) {
    const Native &n = NativeNamed(run, method);
    // Static natives are called as Jext4j.Method(...) and the others on a named object. A step
    // that mixes them up is an error in the table, so it stops here before the native is entered.
    if (n.isStatic != (self->kind == host::Object::Kind::ClassObject))
        Bad(run, method + (n.isStatic ? " is static" : " is no static method"));
    return host::TheEnv().Call(method, Function(run, n), n.signature, self, args);
}

host::Object *ObjectNamed(Run &run, const std::string &name) {
    // This name stands for the class itself and is tested first, so an object created under it
    // could not be reached.
    if (name == "Jext4j") return host::TheEnv().ClassObject(run.cls);
    if (run.objects.count(name) == 0) Bad(run, "no object " + name);
    return run.objects[name];
}

std::string Result(const host::Outcome &outcome, const Native &n) {
    if (outcome.threw) return "throws " + outcome.exception;
    const std::string ret = std::string(n.signature).substr(std::string(n.signature).find(')') + 1);
    if (ret == "V") return "-";
    if (ret == "I") return std::to_string(outcome.value);
    return outcome.array == nullptr ? "null" : Show(outcome.array->bytes);
}

// Carries out one step. The new, bare, close and write forms print their text and return without
// comparing anything; a call goes on to have its result compared with the expected text.
void RunStep(Run &run, const Step &step) {
    run.where = "line " + std::to_string(step.line) + ": ";
    const std::string &t = step.text;
    std::string actual;
    if (t.rfind("new ", 0) == 0 || t.rfind("bare ", 0) == 0) {
        const std::string name = t.substr(t.find(' ') + 1);
        host::Object *o = host::TheEnv().NewInstance(run.cls);
        // Stored before CreateJext4j runs; using a name again simply points it at the new object.
        run.objects[name] = o;
        std::printf("  %s\n", t.c_str());
        std::fflush(stdout);
        // Separates new from bare, which leaves the object without its CreateJext4j call so that
        // natives can be tried on an uninitialised one.
        if (t[0] == 'n') {
            const host::Outcome outcome = CallNative(run, o, "CreateJext4j", {});
            if (outcome.threw) Bad(run, "CreateJext4j threw " + outcome.exception);
        }
        return;
    }
    if (t.rfind("write ", 0) == 0) {
        std::istringstream words(t.substr(6));
        std::string name;
        std::size_t count = 0;
        if (!(words >> name >> count)) Bad(run, "write NAME COUNT");
        std::ofstream file(run.dir + "/" + name, std::ios::binary | std::ios::trunc);
        file << std::string(count, 'x');
        // Flushed explicitly so that a write error is noticed here and not lost in the destructor.
        if (!file.flush()) Bad(run, "cannot write " + name);
        std::printf("  %s\n", t.c_str());
        std::fflush(stdout);
        return;
    }
    if (t.rfind("close ", 0) == 0) {
        host::Object *o = ObjectNamed(run, t.substr(6));
        std::printf("  %s\n", t.c_str());
        std::fflush(stdout);
        CallNative(run, o, "DestroyJext4j", {});
        // Clears the first field after the native has run, so that later calls on the object, and
        // ref(name), see 0. A class without fields has nothing to clear.
        if (!o->ints.empty()) o->ints[0] = 0;
        return;
    }
    const std::size_t dot = t.find('.');
    const std::size_t open = t.find('(');
    // The first dot must come before the first parenthesis. A dot inside an argument, as in
    // a.Open(file(x.img)), does no harm because only the first one is used.
    if (dot == std::string::npos || open == std::string::npos || open < dot)
        Bad(run, "object.Method(args) expected");
    host::Object *self = ObjectNamed(run, t.substr(0, dot));
    const std::string method = t.substr(dot + 1, open - dot - 1);
    std::vector<host::Argument> args;
    std::size_t p = open + 1;
    while (t[p] != ')') {
        args.push_back(ParseArgument(run, t, p));
        if (t.compare(p, 2, ", ") == 0)
            p += 2;
        else if (t[p] != ')')
            Bad(run, "\", \" or \")\" expected");
    }
    // Printed before the call, so a fatal exit shows where it came.
    std::printf("  %s = ", t.c_str());
    std::fflush(stdout);
    const host::Outcome outcome = CallNative(run, self, method, args);
    const std::string &expected = step.expected;
    // A saved value can differ from run to run, so only zero or non-zero is compared. With "= $h"
    // and a result of 5, h becomes 5 and "$h" is printed, which matches; a result of 0 prints "0"
    // and counts as a mismatch. An exception skips this and is shown by Result.
    if (!expected.empty() && expected[0] == '$' && !outcome.threw) {
        run.variables[expected.substr(1)] = outcome.value;
        actual = outcome.value != 0 ? expected : "0";
    } else {
        actual = Result(outcome, NativeNamed(run, method));
    }
    std::printf("%s\n", actual.c_str());
    if (actual != expected) {
        // RunChildScenario searches a child's output for this exact prefix to count its
        // mismatches; change the two together.
        std::printf("  ! expected %s\n", expected.c_str());
        ++run.mismatches;
    }
    std::fflush(stdout);
}

// A child's output file, its line ends as "\n": on Windows the C runtime
// writes a newline to a text stream (stdout, stderr) as CR LF.
std::string ReadLines(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::string lines;
    // Only a CR directly before an LF is dropped; one standing alone is output of the child and is
    // kept.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
}

// A child scenario: the host once more, for that scenario alone; its lines
// are passed on, then its exit status (as a signed byte, the same on every
// system) and its standard error.
void RunChildScenario(Run &run, const Scenario &s, const std::vector<std::string> &argv) {
    // The copied arguments hold neither the program name nor a --child option, so the one added
    // here is the only one the child sees.
    std::vector<std::string> args = argv;
    args.push_back("--child");
    args.push_back(s.name);
    const std::string out = run.dir + "/" + s.name + ".out";
    const std::string err = run.dir + "/" + s.name + ".err";
    const long status = host::RunChild(host::SelfPath(), args, out, err);
    std::string lines = ReadLines(out);
    if (!lines.empty() && lines.back() != '\n') lines += '\n';  // cut off by the exit
    std::fputs(lines.c_str(), stdout);
    // The child's mismatch count dies with its process, so it is recovered from the printed lines
    // and added to this run's count.
    for (std::size_t at = lines.find("  ! expected"); at != std::string::npos;
         at = lines.find("  ! expected", at + 1))
        ++run.mismatches;
    const std::string errText = ReadLines(err);
    // Only the low byte of the status counts, read as signed: 255 becomes -1 and 3 stays 3. The
    // text is never empty, so a child scenario without an exit line in the table always counts as
    // a mismatch.
    const std::string actual = std::to_string(static_cast<signed char>(status & 0xff)) + " " +
                               Show(std::vector<jbyte>(errText.begin(), errText.end()));
    std::printf("  exit = %s\n", actual.c_str());
    if (actual != s.exit) {
        std::printf("  ! expected %s\n", s.exit.c_str());
        ++run.mismatches;
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    Run run;
    std::string library, scenarios, child;
    std::vector<std::string> passOn;  // the arguments a child gets
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so arguments are consumed in pairs and a lone last one is an
        // error.
        if (i + 1 >= argc) Usage("a value is missing after " + arg);
        const std::string value = argv[++i];
        if (arg == "--child") {
            // Not added to passOn, because RunChildScenario appends its own --child.
            child = value;
            continue;
        }
        passOn.push_back(arg);
        passOn.push_back(value);
        if (arg == "--library")
            library = value;
        else if (arg == "--scenarios")
            scenarios = value;
        else if (arg == "--dir")
            run.dir = value;
        else if (arg == "--lib" && value.find('=') != std::string::npos)
            run.libs[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        else
            Usage("unknown argument " + arg);
    }
    if (library.empty() || scenarios.empty() || run.dir.empty())
        Usage("usage: jni_host --library FILE --scenarios FILE --dir FOLDER [--lib NAME=FILE]...");
    const std::vector<Scenario> table = ReadTable(scenarios);

    host::Env &env = host::TheEnv();
    const Scenario *scenario = nullptr;
    if (!child.empty()) {
        // The pointer refers into table, which is const and outlives its use.
        for (const Scenario &s : table)
            if (s.name == child) scenario = &s;
        if (scenario == nullptr) Usage("no scenario " + child);
        // Converts MiB to bytes: heap=64 gives 64 << 20, or 67108864. The cast comes first so that
        // the shift is done in size_t and not in int.
        if (scenario->heapMiB > 0)
            env.SetArrayLimit(static_cast<std::size_t>(scenario->heapMiB) << 20);
    }
    run.cls = scenario != nullptr && scenario->nofield ? env.Define("jex/Jext4j", {})
                                                       : env.Define("jex/Jext4j", {"MyJext"});
    run.library = jex::platform::LibraryLoad(library.c_str());
    if (run.library == nullptr) Usage("cannot load " + library);
    // The host has no JavaVM to hand JNI_OnLoad.
    if (jex::platform::LibrarySymbol(run.library, "JNI_OnLoad") != nullptr)
        Usage(library + " has JNI_OnLoad, which the host cannot call");

    // Child mode prints just the steps, without a heading or a total, since the parent has already
    // printed the heading and copies these lines into its own output.
    if (scenario != nullptr) {
        for (const Step &step : scenario->steps) RunStep(run, step);
        return run.mismatches == 0 ? 0 : 1;
    }
    int failed = 0;
    for (const Scenario &s : table) {
        std::printf("scenario %s\n", s.name.c_str());
        std::fflush(stdout);
        // The mismatch count runs on through all scenarios, so comparing it with its value here
        // tells whether this one failed, and a scenario with several mismatches counts once.
        const int before = run.mismatches;
        // Names do not carry over from one scenario to the next. Dropping the pointers frees
        // nothing, as the objects belong to the environment.
        run.objects.clear();
        run.variables.clear();
        if (s.child) {
            RunChildScenario(run, s, passOn);
        } else {
            for (const Step &step : s.steps) RunStep(run, step);
        }
        if (run.mismatches != before) ++failed;
    }
    std::printf("%zu scenarios, %d failed\n", table.size(), failed);
    return failed == 0 ? 0 : 1;
}
