// cli.h -- what the files of the jex tool share: exit statuses, the one way
// errors are reported, the commands, and the few helpers between them.
#ifndef JEX_TOOLS_CLI_H
#define JEX_TOOLS_CLI_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jex/jex.hpp"
#include "system.h"

namespace jexcli {

// Exit statuses: success; "no" (a malformed file for validate, a key
// without a value for get); an error, reported on standard error.
inline constexpr int kOk = 0;
inline constexpr int kNo = 1;
inline constexpr int kError = 2;

// The tool's own value limit (the store's default is 4096 bytes).
inline constexpr std::int32_t kMaxValue = 8 * 1024 * 1024;
// The most JSON bytes from-json reads: to-json writes at most six bytes for
// a byte of a text (\udcXX), and a few per record and level around them.
inline constexpr std::size_t kMaxJsonPerTextByte = 8;

// A command line after the command name: positional arguments in order and
// the options given (name without the leading "--", and its value).
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool has(const std::string &name) const { return options.count(name) != 0; }
};

// Prints "jex: FILE: PROBLEM" on standard error; returns kError.
int Fail(std::string_view file, std::string_view problem);
// Prints "jex COMMAND: PROBLEM (see jex COMMAND --help)"; returns kError.
int Usage(std::string_view command, std::string_view problem);

// How a key, prefix or byte string is named in a message: quoted, with the
// bytes that are not printable escaped.
std::string Quoted(std::string_view bytes);

// The commands.
int Validate(const Args &args);
int Get(const Args &args);
int Put(const Args &args);
int Rm(const Args &args);
int Keys(const Args &args);
int Show(const Args &args);
int ToJson(const Args &args);
int FromJson(const Args &args);
int Diff(const Args &args);  // diff.cpp

// ---- Files (commands.cpp)

// Why a loaded text is not well-formed ("byte N: reason"), or nothing: one
// pass of the store library's fault finder (FindTextFault), the rule that
// JexValid applies, so on the loaded text the two agree.  `fileSize` is
// the number of bytes read for the text: more bytes than the text holds
// mean a NUL byte, at which the store's text ends.
std::optional<std::string> Malformation(jex::Store &store, std::optional<std::uintmax_t> fileSize);

// How a command opens its file: to read it; to change it (locked for the
// whole read-modify-write); to change or make it.
enum class Access { Read, Change, Create };

// What loading learnt about the file beside its text.
struct Loaded {
    bool existed = true;
    std::size_t size = 0;  // the bytes read, the NUL byte and what follows it included
    FileLock lock;         // held while a command changes the file
};

// Loads a file ("-": standard input) that must be a well-formed Jex text;
// reports the problem and sets `status` when it cannot.
bool LoadWellFormed(const std::string &file, jex::Store &store, Access access, Loaded &state,
                    int &status);

// Writes the text of `store` to `file` ("-": standard output) in one step;
// reports the problem when it cannot.  Keeps a file that Lock made.
int Save(const std::string &file, jex::Store &store, Loaded &state);

// The problem of a read that failed, as the error line says it; `limit`
// is the most bytes the read took.
std::string Unread(const FileProblem &problem, std::size_t limit);

// ---- Rendering (render.cpp)

// Appends the items of a raw list (a record's value as the text holds it)
// to `items`, each decoded as ArrayGet decodes it; the empty value has
// none.  In a well-formed text each list of items has exactly one raw form,
// so two raw values are equal exactly when their items are.
void DecodeItems(std::string_view raw, std::vector<std::string> &items);
// A key as show writes it: ShowEscape's form, the empty key as "".
std::string ShowKey(std::string_view key);

// The readable form used by show: printable bytes as they are, valid UTF-8
// as it is, everything else as \n \r \t \\ \" or \xNN.
std::string ShowEscape(std::string_view bytes);
// Raw bytes made safe for a terminal: as they are, except the bytes that
// are neither printable nor valid UTF-8 nor a newline or tab, which appear
// as show writes them (\r, \xNN), so that no byte of a file reaches the
// terminal as a control sequence.
std::string TerminalText(std::string_view bytes);
// Appends code point `c` (up to U+10FFFF; surrogates too) in UTF-8's form.
void AppendUtf8(std::string &out, std::uint32_t c);
// A JSON string literal (with its quotes) of any bytes, non-UTF-8 bytes as
// \udcXX.
std::string JsonString(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 throughout.
bool IsUtf8(std::string_view bytes);

// ---- The portable JSON form (base64.cpp)

// A key that is not UTF-8 is the member name kBase64Key followed by its
// base64; a value or item that is not UTF-8 is the object
// {"`base64": "..."}.  A backquote is in no Jex key, so neither can be
// mistaken for a record.
inline constexpr std::string_view kBase64Key = "`base64:";
inline constexpr std::string_view kBase64Member = "`base64";
std::string Base64(std::string_view bytes);
// False for text that is not the canonical base64 of some bytes.
bool FromBase64(std::string_view text, std::string &bytes);

// ---- Standard streams (stdio.cpp)

// Reads standard input to its end, at most `limit` bytes.  False on a read
// error, when there is no memory for it, and when the input is longer
// (`tooLarge`; `out` then holds limit + 1 bytes of it).
bool ReadStdin(std::string &out, std::size_t limit, FileProblem &problem);
// Writes bytes to standard output; false when that fails.
bool WriteOut(std::string_view bytes);
// Writes raw bytes (keys, values, a text) to standard output: byte for byte
// into a pipe or file, through TerminalText to a terminal.
bool WriteRaw(std::string_view bytes);

}  // namespace jexcli

#endif  // JEX_TOOLS_CLI_H
