// capacity.cpp -- the two reserve routines.  The three buffers always share
// one size, `capacity`, a whole number of units with 128 bytes of slack
// above what is needed.  Buffers are kept while their surplus over that
// target stays within unitSize + 2 * maxValueLen (hysteresis), and replaced
// otherwise, growing or shrinking; the text and item text are carried over,
// the value is dropped.
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace {

constexpr std::int64_t kSlack = 128;

// Bytes before the first NUL, never looking past `limit` bytes.
std::int64_t BoundedLength(const char *p, std::int64_t limit) {
    if (limit <= 0) return 0;
    const void *nul = std::memchr(p, 0, static_cast<std::size_t>(limit));
    return nul ? static_cast<const char *>(nul) - p : limit;
}

// The first n bytes of an item text without an escape sequence cut in two:
// a backquote and the byte after it are one sequence, so a backquote left as
// the last byte has lost its partner and is dropped with it.  A cut list is
// shorter, but still one that saves as a well-formed record.
std::int64_t WholeEscapes(const char *p, std::int64_t n) {
    std::int64_t i = 0;
    while (i < n) {
        if (p[i] != '`') {
            ++i;
        } else if (i + 1 == n) {
            return i;
        } else {
            i += 2;
        }
    }
    return n;
}

// Puts the three new buffers of `target` bytes in place of the store's and
// returns the old ones to the heap.  The value is dropped and its length
// kept, unless that length no longer fits the new buffers: then it becomes
// 0, so that value and valueLen never describe bytes beyond the buffer.
void Install(Jext *s, char *text, char *value, char *items, std::int64_t target) {
    jex::platform::HeapPut(s->text);
    jex::platform::HeapPut(s->value);
    jex::platform::HeapPut(s->items);
    s->text = text;
    s->value = value;
    s->items = items;
    s->capacity = static_cast<int32_t>(target);
    if (s->valueLen >= s->capacity) s->valueLen = 0;
}

// New zero-filled value and item buffers of `bytes` bytes for a text buffer
// already obtained; without memory, nothing (and the text buffer too) is
// kept, -1 is recorded and the old buffers stay in place.
bool GetValueAndItems(Jext *s, char *text, std::size_t bytes, char **value, char **items) {
    *value = text ? static_cast<char *>(jex::platform::HeapGetZeroed(bytes)) : nullptr;
    *items = *value ? static_cast<char *>(jex::platform::HeapGetZeroed(bytes)) : nullptr;
    if (*items != nullptr) return true;
    jex::platform::HeapPut(text);
    jex::platform::HeapPut(*value);
    jex::Record(s, JEX_E_UNUSABLE);
    return false;
}

// Sizes the buffers to `target` bytes unless the current ones are within the
// keep window.  All arithmetic is done in 64 bits, so limits close to the
// largest 32-bit value cannot overflow.
int32_t Resize(Jext *s, std::int64_t target) {
    if (jex::KeepsBuffers(s, target)) return JEX_OK;
    if (target > s->maxLen) {
        jex::Record(s, JEX_E_TOO_LARGE);
        return JEX_E_TOO_LARGE;
    }

    // All three new buffers first: without memory the old ones, with the
    // text and item text, stay in place and the store stays usable.  They
    // come zero-filled from the heap (large ones as fresh pages, which the
    // system has zeroed already, so they are not written here again).
    // target > L + 127, so the text always fits whole with its NUL.
    char *text = static_cast<char *>(jex::platform::HeapGetZeroed(static_cast<std::size_t>(target)));
    if (text != nullptr)
        std::memcpy(text, s->text, static_cast<std::size_t>(BoundedLength(s->text, s->capacity)));
    return jex::TakeTextBuffer(s, text, target);
}

// The buffers' size ReserveText asks for `length` bytes of text: at least
// a unit and the text as it is (`textLen` bytes).
std::int64_t TextTarget(const Jext *s, std::int64_t length, std::int64_t textLen) {
    std::int64_t need = length;
    if (need < s->unitSize) need = s->unitSize;
    if (need < textLen) need = textLen;
    return jex::ReserveTarget(s, need);
}

}  // namespace

namespace jex {

void InstallBuffers(Jext *s, char *text, char *value, char *items, std::int64_t target) {
    Install(s, text, value, items, target);
}

int32_t TakeTextBuffer(Jext *s, char *text, std::int64_t target) {
    char *value, *items;
    if (!GetValueAndItems(s, text, static_cast<std::size_t>(target), &value, &items))
        return JEX_E_UNUSABLE;
    // The item text is cut to target - 1 bytes when the buffers shrink
    // below it, and never inside an escape sequence.
    const std::int64_t old = s->capacity;
    std::int64_t itemsLen = BoundedLength(s->items, old < target - 1 ? old : target - 1);
    if (itemsLen < BoundedLength(s->items, old)) itemsLen = WholeEscapes(s->items, itemsLen);
    std::memcpy(items, s->items, static_cast<std::size_t>(itemsLen));
    Install(s, text, value, items, target);
    return JEX_OK;
}

bool ReserveFits(const Jext *s, std::int64_t length, std::int64_t textLen) {
    const std::int64_t target = TextTarget(s, length, textLen);
    return KeepsBuffers(s, target) || target <= s->maxLen;
}

int32_t ReserveForText(Jext *s, std::int64_t length, std::int64_t textLen) {
    return Resize(s, TextTarget(s, length, textLen));
}

std::int64_t ReserveTarget(const Jext *s, std::int64_t need) {
    std::int64_t unit = s->unitSize < JEX_MIN_UNIT ? JEX_MIN_UNIT : s->unitSize;
    return unit * ((need + unit + kSlack - 1) / unit);
}

bool KeepsBuffers(const Jext *s, std::int64_t target) {
    const std::int64_t surplus = static_cast<std::int64_t>(s->capacity) - target;
    const std::int64_t window =
        static_cast<std::int64_t>(s->unitSize) + 2 * static_cast<std::int64_t>(s->maxValueLen);
    return surplus >= 0 && surplus <= window;
}

std::int64_t ReplacementTarget(const Jext *s, std::int64_t length) {
    return ReserveTarget(s, length < s->unitSize ? s->unitSize : length);
}

int32_t AdoptText(Jext *s, char *text, std::int64_t target) {
    char *value, *items;
    if (!GetValueAndItems(s, text, static_cast<std::size_t>(target), &value, &items))
        return JEX_E_UNUSABLE;
    Install(s, text, value, items, target);
    return JEX_OK;
}

bool NewStoreHolds(std::int64_t length) {
    // A new store's buffers are one unit long and its maxLen is the default;
    // setJex refuses a text that reaches maxLen outright, and otherwise
    // asks ReserveText for buffers that must stay within maxLen.
    Jext fresh{};
    fresh.unitSize = JEX_MIN_UNIT;
    fresh.capacity = JEX_MIN_UNIT;
    fresh.maxLen = JEX_DEFAULT_MAXLEN;
    if (length >= fresh.maxLen) return false;
    const std::int64_t need = length < fresh.unitSize ? fresh.unitSize : length;
    const std::int64_t target = ReserveTarget(&fresh, need);
    return target <= fresh.capacity || target <= fresh.maxLen;
}

}  // namespace jex

extern "C" {

int32_t ReserveText(Jext *store, int32_t length) {
    if (!jex::Prologue(store)) return JEX_E_UNUSABLE;
    return Resize(store, TextTarget(store, length, BoundedLength(store->text, store->capacity)));
}

int32_t ReserveExtra(Jext *store, int32_t extra) {
    if (!jex::Prologue(store)) return JEX_E_UNUSABLE;
    std::int64_t textLen = BoundedLength(store->text, store->capacity);
    std::int64_t more = extra < 0 ? 0 : extra;
    return Resize(store, jex::ReserveTarget(store, textLen + more));
}

}  // extern "C"
