// internal.h -- what the store's own files share and callers never see:
// the prologue, the one writer of rtCode, the record finder (scan/scan.h)
// and small byte helpers.
#ifndef JEX_STORE_INTERNAL_H
#define JEX_STORE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "arguments.h"
#include "jex/jext.h"
#include "invariant.h"
#include "jex/platform.h"
#include "scan/scan.h"

namespace jex {

inline bool Usable(const Jext *s) {
    return s->text != nullptr && s->value != nullptr && s->items != nullptr;
}

// ---- rtCode: written only here (object.cpp) ------------------------------

// The prologue's failing half (object.cpp): false, after recording -1 for
// a store that is not usable (unless an error is pending).
bool PrologueFails(Jext *s);

// ---- The remembered place of a walk over the current list (place.cpp) ----

// Where item `index` of the current list begins: `start` bytes into it.
struct ListPlace {
    int32_t index;
    int32_t start;
};

// The store's remembered place, when it still provably holds and lies at or
// before `index`; false otherwise (the caller counts from the start).
bool RecallPlace(const Jext *s, int32_t index, ListPlace *place);
// Remembers that item `index` begins `start` bytes into the current list.
void RememberPlace(const Jext *s, int32_t index, int32_t start);
// Drops the store's place: anything may have changed the list.
void ForgetPlace(const Jext *s);
// The first of the two slots the store's place may take: stores with the
// same first slot share both (the tests pick such stores).
std::size_t PlaceSlots(const Jext *s);

// The prologue.  True when the operation may go on.  A store that is not
// usable records -1 (unless an error is pending); both failing cases leave
// everything else alone.  Inline: every operation opens with it.  It forgets
// the store's remembered place: the operation may change the list.
inline bool Prologue(Jext *s) {
    ForgetPlace(s);
    if (s != nullptr && s->rtCode >= 0 && Usable(s)) return true;
    return PrologueFails(s);
}

// The prologue of the reads that leave the current list as it is (lookups,
// item reads and counts, the text's length): the place survives them, so a
// walk that looks up each key it lists stays one pass over the list.
inline bool ReadPrologue(Jext *s) {
    if (s != nullptr && s->rtCode >= 0 && Usable(s)) return true;
    return PrologueFails(s);
}

// The sticky write: `code` is recorded only while no error is pending.
void Record(Jext *s, int32_t code);

// The plain write, for the few steps that store a result whatever rtCode
// held (key checks, the index test of KeyGetM/KeyPutM, the null value of the
// string forms, the outcome moved from a copy's destination to its source).
void SetCode(Jext *s, int32_t code);

// ---- Results ---------------------------------------------------------------

// The result of an operation whose integer result has no meaning of its
// own: the code pending afterwards (-1 for a null store).
inline int32_t RtCode(const Jext *s) { return s != nullptr ? s->rtCode : JEX_E_UNUSABLE; }

// The result of a read past its prologue that has just decoded n bytes
// (0 <= n < capacity) into `value`: ReturnValue without its checks.
inline char *FinishRead(Jext *s, int32_t n) {
    JEX_ASSERT(n >= 0 && n < s->capacity);
    s->valueLen = n;
    s->value[n] = '\0';
    return s->value;
}

// ---- Arguments taken from the store itself --------------------------------

// Every pointer argument goes through PrivateArguments (arguments.h).

// ---- Records ----------------------------------------------------------------

// The end of a record's raw value: the next newline after `p`, or the
// text's NUL.
inline const char *ValueEnd(const char *p) {
    const char *nl = std::strchr(p, '\n');
    return nl ? nl : p + std::strlen(p);
}

// The end of the record of a keyLen-byte key that starts at the newline
// `record`: the next newline after its tilde, or the text's NUL.
inline const char *RecordEnd(const char *record, std::size_t keyLen) {
    return ValueEnd(record + 1 + keyLen + 1);
}

// ---- Lookups (lookup.cpp) and sizes (capacity.cpp) ---------------------------

// The fallback's step up: the parent of a key of `*len` bytes, the key cut
// at its last vertical bar, written with a NUL into `parent` (JEX_MAX_KEY +
// 1 bytes; it may be the buffer that holds `key`), and its length in `*len`.
// False, with nothing written, when the key has no parent.
bool ParentKey(const char *key, std::size_t *len, char *parent);

// KeyGetFlat after its prologue, with the fallback given instead of taken
// from the store's options.
char *GetFlat(Jext *s, const char *key, bool fallback);

// The buffer size a reserve chooses for `need` bytes: the smallest multiple
// of the unit strictly greater than need + 127 (a unit below the smallest
// allowed one, written into the structure directly, counts as the smallest).
// In 64 bits, so limits close to the largest 32-bit value cannot overflow.
std::int64_t ReserveTarget(const Jext *s, std::int64_t need);

// Puts three buffers of `target` bytes (from HeapGetZeroed, the text and
// item text already in them) in place of the store's, which go back to the
// heap; the value is dropped.  Asks nothing of maxLen and takes no memory:
// for putting back a text the store held before.
void InstallBuffers(Jext *s, char *text, char *value, char *items, std::int64_t target);

// True when ReserveText(s, length) would not be refused for maxLen (it may
// still find no memory): the buffers it would choose are kept or fit.  The
// caller has measured the text: `textLen` bytes before its NUL, within the
// buffers.
bool ReserveFits(const Jext *s, std::int64_t length, std::int64_t textLen);
// ReserveText(s, length) for a store already past its prologue whose text
// the caller has measured (`textLen`), which saves measuring it again.
int32_t ReserveForText(Jext *s, std::int64_t length, std::int64_t textLen);

// True when a reserve keeps the store's buffers for that target: their
// surplus over it lies within unitSize + 2 * maxValueLen.
bool KeepsBuffers(const Jext *s, std::int64_t target);

// The target of the reserve that replacing the text with one of `length`
// bytes makes (setJex: the text is emptied first, so only the length and
// the unit count).
std::int64_t ReplacementTarget(const Jext *s, std::int64_t length);

// Replaces the store's buffers, as a reserve to `target` that grows or
// shrinks them does, with new ones whose text buffer is `text`: a block of
// `target` bytes from HeapGetZeroed holding the new text, zero after it.
// The item text becomes empty and the value is dropped.  Without memory
// for the other two, `text` is returned to the heap, -1 is recorded and
// the store keeps its buffers.
int32_t AdoptText(Jext *s, char *text, std::int64_t target);

// The second half of a reserve that replaces the buffers, given the new
// text buffer: `text`, a block of `target` bytes holding the text, zero
// after it (null when none could be had).  New zero-filled value and item
// buffers, the item text carried over and the value dropped, as the reserve
// leaves them.  Without memory `text` is returned to the heap, -1 is
// recorded and the store keeps its buffers.
int32_t TakeTextBuffer(Jext *s, char *text, std::int64_t target);

// True when a store just made with default parameters (JextInit with unit
// size 0) would take a text of `length` bytes through setJex, memory
// permitting.
bool NewStoreHolds(std::int64_t length);

// ---- The first half of every put and save (put.cpp) ------------------------

// Removes every record of the key (keyLen bytes, already checked) and makes
// room for `extra` more bytes, with the same buffer size that ReserveExtra
// would choose after the removal.  Returns 0, or the code recorded: -100
// (no room below maxLen) or -1 (no memory), and then NOTHING has changed:
// the key's records are still in the text.  KeyPutFlat and ArraySave use it,
// so a refused put or save never loses the key's old value.  When the
// buffers shrink it may use the `value` buffer as scratch.
int32_t ClearForPut(Jext *s, const char *key, std::size_t keyLen, int32_t extra);

// A put's checks of its value (its length, then its pointer): 0 or the
// code, recorded by CheckPutValue as every put records it.
inline int32_t PutValueCode(const Jext *s, const char *value, int32_t length) {
    if ((length < 0 ? 0 : length) > s->maxValueLen) return JEX_E_VALUE_TOO_LONG;
    return value == nullptr ? JEX_E_NULL_VALUE : JEX_OK;
}
inline int32_t CheckPutValue(Jext *s, const char *value, int32_t length) {
    const int32_t code = PutValueCode(s, value, length);
    if (code != 0) Record(s, code);
    return code;
}

// The second half: writes the newline, the key and the tilde that open a
// record at `end`, the text's NUL after ClearForPut made room, and returns
// where the record's value goes.  The caller writes the value and a NUL.
char *StartRecord(char *end, const char *key, std::size_t keyLen);

// ---- Bytes ---------------------------------------------------------------

inline int32_t ReadLe32(const char *p) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<int32_t>(static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
                                (static_cast<uint32_t>(u[2]) << 16) |
                                (static_cast<uint32_t>(u[3]) << 24));
}

inline void WriteLe32(char *p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<char>(u & 0xFF);
    p[1] = static_cast<char>((u >> 8) & 0xFF);
    p[2] = static_cast<char>((u >> 16) & 0xFF);
    p[3] = static_cast<char>((u >> 24) & 0xFF);
}

// The integer read shared by KeyGetInteger, ArrayGetInteger and
// KeyGetMInteger: the first four bytes of a decoded value, bytes beyond
// valueLen taken as zero.
inline int32_t ValueInteger(const Jext *s) {
    char b[4] = {0, 0, 0, 0};
    std::memcpy(b, s->value, s->valueLen < 4 ? static_cast<std::size_t>(s->valueLen) : 4u);
    return ReadLe32(b);
}

}  // namespace jex

#endif  // JEX_STORE_INTERNAL_H
