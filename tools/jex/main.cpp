// main.cpp -- the jex command: reads the command line, prints help, and
// hands each subcommand its arguments.  The subcommands themselves work
// through the store library (jex.hpp) in commands.cpp and render.cpp.
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace jexcli {
namespace {

// Each help text is a raw string that goes out byte for byte through Print, so line breaks and
// indentation show exactly as typed. The literal ends at the first closing parenthesis followed
// directly by a double quote, so that pair may not occur inside the prose.
constexpr const char *kToolHelp = R"(jex -- read, change and check Jex store files

usage: jex COMMAND [ARGUMENTS...]
       jex COMMAND --help
       jex --help | --version

commands:
  validate FILE...       check that every file is a well-formed Jex text
  get FILE KEY           print the value of a key (--item N, --int)
  put FILE KEY VALUE...  store values (--int N, --stdin) and write the file
  rm FILE KEY...         remove keys and write the file
  keys FILE [PREFIX]     list the keys, or those of one key family
  show FILE              print the records as a readable tree
  to-json FILE           print the store as JSON
  from-json FILE [JSON]  write the store that to-json printed back to FILE
  diff A B               list the records added, removed and changed

A FILE of - is standard input; a command that writes the file then writes
the new text to standard output instead.

Exit status: 0 success; 1 a file is malformed (validate), a key has no
value (get) or the files differ (diff); 2 an error, reported as one line on standard error that names
the file and the problem (with the system's reason when a file cannot be
read or written).  A failed command leaves the file as it was.  Commands
that change a file lock it while they work, so that changes made at the
same time are all kept.
)";

constexpr const char *kValidateHelp = R"(usage: jex validate FILE...

Checks each file with the store's validator.  For a file that is not a
well-formed Jex text, one line on standard error names the file, the byte
offset (from 0) at which the text stops being well-formed and the reason:

  jex: data.jex: byte 17: a NUL byte (in the record at byte 9)

A file that holds a NUL byte is malformed as well: the store reads a file
only up to its first NUL byte.  Well-formed files print nothing.

  -q, --quiet   print no reasons: only the exit status tells

Exit status: 0 when every file is well-formed, 1 when one or more are
malformed, 2 when a file cannot be read.
)";

// In get, --int is a bare flag, while in put the same name takes a number. So "jex get f k --int
// 5" leaves 5 as a third positional argument, and "--int=5" is refused by Parse.
constexpr const char *kGetHelp = R"(usage: jex get FILE KEY [--item N] [--int]

Prints the value of KEY byte for byte, with no newline added, read as the
store reads it: a tilde in KEY separates the segments of a nested key path,
and a key without a value inherits the value of its parent (KEY cut at its
last vertical bar).  A value of several items gives its first item.  The
file is read as it is, also when it is not well-formed.

  --item N   print item N (counted from 1) of the key's item list; in a
             nested path, the list of the last segment inside its store
  --int      print the value (or the item) as a decimal integer: its first
             four bytes, least significant first, as put --int writes them
  -q, --quiet  print nothing: only the exit status tells

Exit status: 0 the key has a value; 1 it has none (nothing is printed);
2 an error.
)";

// The limits here are plain prose and do not follow the code: a changed value limit has to be
// changed here too. A VALUE of exactly -h or -q also has to stand after the lone --, because Parse
// treats both as options before it.
constexpr const char *kPutHelp = R"(usage: jex put FILE KEY VALUE [KEY VALUE]...
       jex put FILE KEY --int N | --stdin
       jex put FILE KEY --item I VALUE [KEY VALUE]...
       jex put FILE KEY --list [ITEM]...

Stores a value under KEY and writes the file; a file that does not exist is
made.  Several KEY VALUE pairs are put in order and written in one rewrite;
when one is refused, none is written.  An existing file must be a
well-formed Jex text.  A tilde in KEY separates the segments of a nested key
path: the value is written into the nested store, which is made when it is
missing.  An empty VALUE removes the key, as the store does.

  --int N    store the 32-bit integer N as four bytes, least significant first
  --stdin    take the value from standard input, byte for byte (binary data)
  --item I   put VALUE (or N, or standard input) as item I of the key's item
             list, counted from 1; the other items stay, missing ones are
             made empty; jex get --item I reads it back
  --list     make every ITEM after KEY the key's whole item list, in order
             (no ITEM: the key is removed)
  --         ends the options: a VALUE that begins with -- may follow

Values may be up to 8388608 bytes (8 MiB): the tool raises the store's value
limit, 4096 bytes by default, for its own store.  Inside a nested store the
store's own limit of 4096 bytes per level still applies.

The file is replaced in one step; when anything fails it is left as it was.
)";

constexpr const char *kRmHelp = R"(usage: jex rm FILE KEY...

Removes every record of each KEY and writes the file once.  A tilde in KEY
names a key inside a nested store, reached through each store's own record,
never inherited; a nested store left empty is removed as well.  A key that
is not there is no error (the file is then not rewritten).  The file must be
a well-formed Jex text; when anything fails it is left as it was.
)";

constexpr const char *kKeysHelp = R"(usage: jex keys FILE [PREFIX]

Prints the key of every record, one a line, in the order of the file and
byte for byte.  With PREFIX, only its key family: PREFIX itself and the keys
below it (PREFIX followed by a vertical bar and more).  A key that has
several records is listed once for each.

A tilde in PREFIX lists inside a nested store: "conf~" lists every key of
the store that is the value of conf, "conf~db" the key family db in it.
Such keys are printed as paths (conf~host), as get and rm take them.

The file must be a well-formed Jex text (a malformed one could hold a key
with a newline, which would print as two keys).
)";

// The depth of 16 repeats kMaxDepth in render.cpp, and the two have to change together. The file's
// own store is level 0 there and a value opens as a store only below level 16, so the deepest
// store shown is level 15, the sixteenth counting the file itself.
constexpr const char *kShowHelp = R"(usage: jex show FILE [--flat]

Prints the records of the file as a readable tree, in the file's order:

  name = "Ann"              a value of one item
  tags = ["red", "", "b"]   a value of several items
  conf                      a value that is itself a Jex text: a nested
    host = "example.org"    store, shown indented below its key
  list                      several items, some of them nested stores
    [1] = "plain"
    [2]
      k = "v"

Escapes are decoded.  Bytes that are not printable appear as \n, \r, \t or
\xNN (always two hex digits); a backslash as \\ and a quote as \".  Valid
UTF-8 is shown as it is.  A record whose key already had a record is marked
"# hidden": lookups read the first record of a key.  The file must be a
well-formed Jex text.

  --flat   show values that are Jex texts as plain values

Values nested more than 16 stores deep are shown as plain values, as
--flat shows them; the records after them still show.
)";

constexpr const char *kToJsonHelp = R"(usage: jex to-json FILE [--flat] [--base64]

Prints the store as one JSON object: each key with its value, a string for a
value of one item, an array for several items, an object for a value that is
itself a Jex text (a nested store).  When a key has several records the
object holds the first (the one lookups read), and a warning on standard
error names the key.  The file must be a well-formed Jex text.

Keys and values are byte strings.  Valid UTF-8 is written as it is; each
byte that is not part of a valid UTF-8 sequence is written as \udcXX, XX
being the byte in hex (80 to ff).  Valid UTF-8 never yields these code
points, so the bytes can be recovered exactly, for example in Python with
s.encode("utf-8", "surrogateescape").  Most JSON tools do not keep these
escapes (jq turns them into U+FFFD): for JSON that passes through other
tools, use --base64.

  --flat     write values that are Jex texts as strings
  --base64   the portable form: a key that is not valid UTF-8 is written as
             "`base64:" and its base64, a value or item as the object
             {"`base64": "..."}; all else as above.  Valid JSON that every
             tool keeps byte for byte; from-json reads it back exactly

Values nested more than 16 stores deep are written as strings, as --flat
writes them; jex from-json reads both forms back.
)";

// The backquote in the base64 marks works because a key holding a backquote has no Jex form: a
// marked name can therefore not be mistaken for an ordinary key of the store.
constexpr const char *kFromJsonHelp = R"(usage: jex from-json [--merge] FILE [JSON | -]

Reads JSON as to-json writes it (with or without --flat; from the file
JSON, or standard input when JSON is - or missing) and writes the Jex text
it describes to FILE, replacing the text the file held.  For any well-
formed file without duplicate keys, to-json and then from-json give back
the same bytes.

  an object          a Jex text: each member a record, in the JSON's order
  a string           a value of one item; \udc80 to \udcff stand for the
                     bytes 0x80 to 0xff, as to-json writes them
  {"`base64": "..."} a value of one item given in base64 (to-json --base64);
                     a key "`base64:..." is a key given in base64
  an array           a value of several items, each a string or an object

Numbers, true, false, null, an array inside an array, and keys that hold a
NUL, newline, tilde or backquote have no Jex form and are refused, naming
the byte of the JSON.  An existing FILE must be a well-formed Jex text.

  --merge            keep FILE's records and put the JSON's over them, as
                     put of each JSON member would (its key's records in
                     FILE go, the member's record is appended; an empty
                     value only removes), in one pass
)";

constexpr const char *kDiffHelp = R"(usage: jex diff A B [-q]

Compares two store files by key: each key's first record (the one lookups
read), its whole item list, never inherited from a parent.  One line for
each difference, the keys of A in A's order, then those only in B:

  - key = "value"             only in A (removed)
  ~ key = "old" -> "new"      in both, with other values (changed)
  + key = ["a", "b"]          only in B (added)

Keys and values are written as show writes them (the empty key as ""); a
nested store is one value.  Both files must be well-formed Jex texts.

  -q, --quiet   print nothing: only the exit status tells

Exit status: 0 the files hold the same records; 1 they differ; 2 an error.
)";

// One long option a command accepts. The name is held without its leading dashes, since Parse cuts
// them off before it compares.
struct OptionRule {
    const char *name;
    bool takesValue;
};

// One row of the command table: what Find matches, what the help paths print, what Main runs once
// Parse has filled the Args, and which options Parse lets through. The run function returns the
// exit status.
struct Command {
    const char *name;
    const char *help;
    int (*run)(const Args &);
    std::vector<OptionRule> options;
};

// The table is built on the first call and never changed afterwards, so the pointers Find hands
// out into it stay valid until the program ends. A new command needs a row here, and each option
// its help names needs a rule in that row, or Parse refuses it as unknown.
const std::vector<Command> &Commands() {
    static const std::vector<Command> commands = {
        {"validate", kValidateHelp, &Validate, {{"quiet", false}}},
        {"get", kGetHelp, &Get, {{"item", true}, {"int", false}, {"quiet", false}}},
        {"put", kPutHelp, &Put, {{"int", true}, {"stdin", false}, {"item", true}, {"list", false}}},
        {"rm", kRmHelp, &Rm, {}},
        {"keys", kKeysHelp, &Keys, {}},
        {"show", kShowHelp, &Show, {{"flat", false}}},
        {"to-json", kToJsonHelp, &ToJson, {{"flat", false}, {"base64", false}}},
        {"from-json", kFromJsonHelp, &FromJson, {{"merge", false}}},
        {"diff", kDiffHelp, &Diff, {{"quiet", false}}},
    };
    return commands;
}

// Names match whole and case-sensitively; a shortened name finds nothing. The null result is the
// caller's to turn into an error message.
const Command *Find(std::string_view name) {
    for (const Command &c : Commands())
        if (name == c.name) return &c;
    return nullptr;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

void Print(const char *text) { std::fputs(text, stdout); }

// Splits the arguments after the command name.  Options begin with "--"
// and may come anywhere before a lone "--"; "--name=value" and
// "--name value" are the same.  Returns -1 to go on, else an exit status.
int Parse(const Command &command, int argc, char **argv, Args &args) {
    // Set by a lone --; from then on each argument is positional, even -h, -q or a second --.
    bool optionsEnded = false;
    // The index also moves inside the loop, when an option takes the following argument as its
    // value.
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A single dash, an empty argument and a negative number such as -5 all fail the test for
        // two leading dashes, so they stay positional. That is what lets "-" name standard input
        // as a FILE and "" serve as an empty VALUE.
        if (optionsEnded || arg.size() < 2 || arg.substr(0, 2) != "--") {
            if (!optionsEnded && arg == "-h") {
                Print(command.help);
                return kOk;
            }
            if (!optionsEnded && arg == "-q") {
                // Only the spelling changes here; control then falls through to the table lookup.
                // So -q works just where the command has a quiet rule, and "jex rm -q f k" fails
                // as unknown option --quiet.
                arg = "--quiet";  // the one short option besides -h
            } else {
                args.positional.emplace_back(arg);
                continue;
            }
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Arguments are judged from left to right, so an unknown option ahead of --help is
        // reported instead of the help. "--help=x" does not match here and ends as an unknown
        // option.
        if (arg == "--help") {
            Print(command.help);
            return kOk;
        }
        std::string_view name = arg.substr(2);
        // Empty means that no equals sign was given, which differs from "--name=", where the value
        // is present but has no characters.
        std::optional<std::string> value;
        // Only the first equals sign splits: "--item=a=b" gives the name item and the value a=b.
        // The value has to be copied out before the name is cut, as the cut drops it from the
        // view.
        if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
            value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const OptionRule *rule = nullptr;
        for (const OptionRule &o : command.options)
            if (name == o.name) rule = &o;
        if (rule == nullptr) return Usage(command.name, "unknown option --" + std::string(name));
        // The next argument is taken whatever it looks like, so "--int -5" stores -5, and "--int
        // --" stores the two dashes without ending the options. Running out of arguments is
        // checked first, so that the step forward stays inside argv.
        if (rule->takesValue && !value) {
            if (i + 1 >= argc)
                return Usage(command.name, "--" + std::string(name) + " needs a value");
            value = argv[++i];
        }
        if (!rule->takesValue && value)
            return Usage(command.name, "--" + std::string(name) + " takes no value");
        // This has to come before the store below, which would otherwise let the later value
        // replace the earlier one unnoticed. Since -q was rewritten above, "-q --quiet" counts as
        // given twice.
        if (args.has(rule->name))
            return Usage(command.name, "--" + std::string(name) + " given twice");
        // A flag is stored with an empty value, so commands ask whether it is present, not what it
        // holds. "--item=" also arrives as an empty string: its contents are not checked here.
        args.options[rule->name] = value.value_or("");
    }
    // -1 lies below the exit statuses, which lets Main tell "run the command" from a finished help
    // request with status 0. How many positional arguments there are is left to the command, as
    // Show and ToJson do.
    return -1;
}

}  // namespace

// Settles the requests that need no command first, then looks up the command, parses its
// arguments, runs it and checks standard output last. The result becomes the exit status of the
// process.
int Main(int argc, char **argv) {
    // Comes before anything is read or written, so that all traffic on the standard streams has
    // the same mode. On POSIX it does nothing.
    BinaryStdio();
    if (argc < 2) {
        std::fputs("jex: a command is missing (see jex --help)\n", stderr);
        return kError;
    }
    std::string_view first = argv[1];
    // Only the first argument is looked at here; "jex get --help" passes on to Parse, which prints
    // the help of get.
    if (IsHelp(first)) {
        Print(kToolHelp);
        return kOk;
    }
    if (first == "--version") {
        // The three pieces join at compile time, so JEX_VERSION has to be a string literal.
        Print("jex " JEX_VERSION "\n");
        return kOk;
    }
    // "jex help get" prints the same text as "jex get --help"; arguments after the command name
    // are ignored. As help has no row in the table, "jex help help" ends in the error below.
    if (first == "help") {
        if (argc < 3) {
            Print(kToolHelp);
            return kOk;
        }
        if (const Command *c = Find(argv[2])) {
            Print(c->help);
            return kOk;
        }
        std::fprintf(stderr, "jex: no command %s (see jex --help)\n", Quoted(argv[2]).c_str());
        return kError;
    }
    const Command *command = Find(first);
    if (command == nullptr) {
        std::fprintf(stderr, "jex: no command %s (see jex --help)\n", Quoted(first).c_str());
        return kError;
    }
    Args args;
    // Skips the program name and the command name: "jex get f k --item 2" has an argc of 6, and
    // Parse sees the four arguments from f on. This status exists only inside the if; the one
    // below is a separate variable.
    if (int status = Parse(*command, argc - 2, argv + 2, args); status >= 0) return status;
    int status;
    try {
        status = command->run(args);
    } catch (const std::bad_alloc &) {
        // No command ends without its error line, not even for want of memory.
        std::fputs("jex: there is no memory to finish the command\n", stderr);
        // The message above is a fixed string, so reporting the failure builds no new string. By
        // this point unwinding has destroyed the command's local objects, and a FileLock among
        // them has closed its file and so given up the lock.
        return kError;
    }
    // Output may still sit in the stream's buffer, so the flush brings out a late failure such as
    // a full disk, while the error flag remembers a write that failed earlier. Either one replaces
    // the command's own status, so cut-off output never ends with 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("jex: standard output: cannot be written\n", stderr);
        return kError;
    }
    return status;
}

}  // namespace jexcli
