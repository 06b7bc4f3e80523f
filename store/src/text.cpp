// text.cpp -- the Jex text as one piece: replace it, read it, measure it,
// empty it, load it from a file and dump it to a file.
//
// None of these interpret the text; the file form is the text's own bytes.
// Every failure leaves the text as it was: a replacement empties the text
// only for the length of the reserve and puts it back when the reserve is
// refused.  A dump is the platform's one rewrite of a file
// (platform::FileRewrite): a new file renamed over the old one where it can
// be what the old one was, so the old file survives any failure whole; in
// place elsewhere, which keeps the file's owner, rights and links.
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace jex {
namespace {

// A size no replacement can take: the reserve's target always exceeds the
// length, so a length at or above both maxLen and the current capacity is
// refused whatever the keep window says.  Smaller sizes are left for the
// reserve itself to decide.
bool CertainlyTooLarge(const Jext *s, int64_t n) {
    const int64_t bound = s->maxLen > s->capacity ? s->maxLen : s->capacity;
    return n >= bound || n > INT32_MAX;
}

// Replaces the text with n bytes from `src` (n >= 0) after the prologue.
//
// The reserve is sized as for an emptied text (L of 0), so the buffers end
// exactly as large as for any other replacement; but the text and the item
// text are emptied only by their first byte, which is put back when the
// reserve refuses (-100) or finds no memory (-1): in both cases the reserve
// keeps the old buffers, so the old text and item text come back whole.
void ReplaceText(Jext *s, const char *src, int64_t n) {
    if (CertainlyTooLarge(s, n)) {
        Record(s, JEX_E_TOO_LARGE);
        return;
    }
    // A source inside the store's own buffers would be freed or overwritten
    // by the reserve; it is read from a copy instead.
    PrivateArguments args(s);
    if (!args.Bytes(&src, n)) return;

    // A text that needs new buffers is copied straight into the new text
    // buffer, which is then zeroed only after it.
    const int64_t target = ReplacementTarget(s, n);
    if (!KeepsBuffers(s, target) && target <= s->maxLen) {
        char *text = static_cast<char *>(platform::HeapGet(static_cast<std::size_t>(target)));
        if (text != nullptr) {
            std::memcpy(text, src, static_cast<std::size_t>(n));
            std::memset(text + n, 0, static_cast<std::size_t>(target - n));
        }
        AdoptText(s, text, target);
        return;
    }

    char *const oldText = s->text;
    char *const oldItems = s->items;
    const char textFirst = oldText[0];
    const char itemsFirst = oldItems[0];
    oldText[0] = '\0';
    oldItems[0] = '\0';

    if (ReserveText(s, static_cast<int32_t>(n)) != 0) {
        if (s->text == oldText && s->items == oldItems) {
            oldText[0] = textFirst;
            oldItems[0] = itemsFirst;
        }
        return;
    }
    std::memcpy(s->text, src, static_cast<std::size_t>(n));
    s->text[n] = '\0';
}

// The file is read in pieces of this size, each searched for a NUL right
// after it arrived, while it is still in the cache: the search then costs
// next to nothing beside the read.
constexpr int64_t kReadPiece = int64_t{256} * 1024;

// Reads the file's `size` bytes into a new block of `bytes` bytes and sets
// `*length` to the bytes before the
// first NUL among them: the block, or null with the file closed and the
// code recorded.  A file that shrank since it was measured reads short;
// one that grew is read to the size measured.
char *ReadFile(Jext *s, platform::File f, int64_t size, std::size_t bytes, int64_t *length) {
    char *block = static_cast<char *>(platform::HeapGet(bytes));
    if (block == nullptr) {
        platform::FileClose(f);
        Record(s, JEX_E_UNRESOLVED);
        return nullptr;
    }
    bool read = platform::FileRewind(f);
    *length = size;
    for (int64_t done = 0; read && done < size;) {
        const int64_t piece = size - done < kReadPiece ? size - done : kReadPiece;
        read = platform::FileRead(f, block + done, piece) == piece;
        if (read && *length == size) {
            const void *nul = std::memchr(block + done, '\0', static_cast<std::size_t>(piece));
            if (nul != nullptr) *length = static_cast<const char *>(nul) - block;
        }
        done += piece;
    }
    const bool closed = platform::FileClose(f);
    if (!read || !closed) {
        platform::HeapPut(block);
        Record(s, JEX_E_FILE_FAILED);
        return nullptr;
    }
    return block;
}

// The load after the file is open and measured: the text becomes the file's
// bytes up to its first NUL, as setJex of them would make it.  The file is
// read once, straight into the block that becomes the text buffer, and the
// store's buffers are touched only after the read succeeded:
//   - when the text needs new buffers, the block is the new text buffer
//     (of the reserve's size, zeroed after the text) and the other two are
//     made beside it;
//   - when the store keeps its buffers, the block, as large as they are,
//     takes the old text buffer's place, zero after the text;
//   - a file whose NUL makes the text short enough for other buffers, or a
//     size the reserve refuses, goes through setJex's own path from the
//     block read.
void LoadText(Jext *s, platform::File f, int64_t size) {
    const int64_t target = ReplacementTarget(s, size);
    const bool keep = KeepsBuffers(s, target);
    const bool grow = !keep && target <= s->maxLen;
    const std::size_t bytes = static_cast<std::size_t>(keep   ? s->capacity
                                                       : grow ? target
                                                              : size + 1);
    int64_t n = 0;  // the text ends at the file's first NUL, if it holds one
    char *block = ReadFile(s, f, size, bytes, &n);
    if (block == nullptr) return;
    const int64_t shorter = n < size ? ReplacementTarget(s, n) : target;
    if (keep && KeepsBuffers(s, shorter)) {
        std::memset(block + n, 0, bytes - static_cast<std::size_t>(n));
        platform::HeapPut(s->text);
        s->text = block;
        s->items[0] = '\0';
    } else if (grow && shorter == target) {
        std::memset(block + n, 0, bytes - static_cast<std::size_t>(n));
        AdoptText(s, block, target);
    } else {
        block[n] = '\0';
        ReplaceText(s, block, n);
        platform::HeapPut(block);
    }
}

// The file name of a load or a dump, taken through the guard: false, with
// the code recorded, when the operation must stop (no name, or no memory
// for its copy).
bool TakeFileName(Jext *s, PrivateArguments &args, const char **fileName) {
    if (!args.Text(fileName)) return false;
    if (*fileName != nullptr) return true;
    Record(s, JEX_E_FILE_FAILED);
    return false;
}

}  // namespace
}  // namespace jex

using namespace jex;

extern "C" {

void setJex(Jext *store, const char *text) {
    if (!Prologue(store)) return;
    if (text == nullptr) {
        Record(store, JEX_E_NULL_TEXT);
        return;
    }
    ReplaceText(store, text, static_cast<int64_t>(std::strlen(text)));
}

void setJexN(Jext *store, const char *bytes, int32_t length) {
    if (!Prologue(store)) return;
    if (bytes == nullptr) {
        Record(store, JEX_E_NULL_TEXT);
        return;
    }
    ReplaceText(store, bytes, length < 0 ? 0 : length);
}

char *getJex(Jext *store) {
    if (!ReadPrologue(store)) return EmptyResult(store);
    return store->text;
}

int32_t getLen(Jext *store) {
    if (!ReadPrologue(store)) return 0;
    return static_cast<int32_t>(std::strlen(store->text));
}

void Clear(Jext *store) {
    if (!Prologue(store)) return;
    store->text[0] = '\0';
    store->items[0] = '\0';
}

void JexLoad(Jext *store, const char *fileName) {
    if (!Prologue(store)) return;
    PrivateArguments args(store);
    if (!TakeFileName(store, args, &fileName)) return;
    const platform::File f = platform::FileOpenRead(fileName);
    if (f == platform::kNoFile) {
        Record(store, JEX_E_FILE_FAILED);
        return;
    }
    const int64_t size = platform::FileSize(f);
    if (size < 0) {
        platform::FileClose(f);
        Record(store, JEX_E_FILE_FAILED);
        return;
    }
    // Refused before anything is read, so a huge file costs no buffer.
    if (CertainlyTooLarge(store, size)) {
        platform::FileClose(f);
        Record(store, JEX_E_TOO_LARGE);
        return;
    }
    LoadText(store, f, size);
}

void JexDump(Jext *store, const char *fileName) {
    if (!Prologue(store)) return;
    PrivateArguments args(store);
    if (!TakeFileName(store, args, &fileName)) return;
    const char *bytes = store->text;
    const auto n = static_cast<int64_t>(std::strlen(bytes));
    if (platform::FileRewrite(fileName, bytes, n, platform::kNoFile) != platform::Rewrite::kDone)
        Record(store, JEX_E_FILE_FAILED);
}

}  // extern "C"
