// copies.cpp -- counted copies of results, and the forms that take a
// NUL-terminated value.  A counted copy is one process-heap block: a 32-bit
// length word, the bytes, a NUL and the mark 'm'; the caller holds a pointer
// to the bytes.  The empty result has the same shape with a zero length and
// no mark, so every copy operation can hand it out instead of null and
// CopyLen and CopyFree accept it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace {

constexpr char kMark = 'm';
constexpr std::size_t kWord = sizeof(int32_t);

int32_t Length(const char *s) {
    std::size_t n = std::strlen(s);
    return n > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

// The value just decoded into the store, as a copy; the empty result when
// the read that came before failed.
char *CopyValue(Jext *s) {
    if (s->rtCode != 0) return EmptyResult(s);
    return CopyResult(s, s->value, s->valueLen);
}

}  // namespace

extern "C" {

char *CopyNew(const char *data, int32_t length) {
    if (length < 0) length = 0;
    if (data == nullptr && length > 0) return EmptyResult(nullptr);
    std::size_t n = static_cast<std::size_t>(length);
    char *block = static_cast<char *>(jex::platform::HeapGet(kWord + n + 2));
    if (block == nullptr) return EmptyResult(nullptr);
    // The block's start need not suit an int32 store on every heap: the word
    // is written byte-wise.
    std::memcpy(block, &length, kWord);
    char *copy = block + kWord;
    if (n > 0) std::memcpy(copy, data, n);
    copy[n] = '\0';
    copy[n + 1] = kMark;
    return copy;
}

char *CopyResult(Jext *store, const char *data, int32_t length) {
    if (!jex::ReadPrologue(store) || length == 0) return EmptyResult(store);
    char *copy = CopyNew(data, length);
    if (CopyLen(copy) != length) jex::Record(store, JEX_E_UNRESOLVED);
    return copy;
}

void CopyFree(char *copy) {
    if (copy == nullptr) return;
    int32_t length = CopyLen(copy);
    if (length < 0) return;
    char *mark = copy + static_cast<std::size_t>(length) + 1;
    // The empty result carries no mark and is never freed.  A copy is freed
    // once: a second CopyFree reads memory that is no longer the copy's.
    if (*mark != kMark) return;
    *mark = '\0';
    jex::platform::HeapPut(copy - kWord);
}

int32_t CopyLen(const char *copy) {
    if (copy == nullptr) return 0;
    int32_t length;
    std::memcpy(&length, copy - kWord, kWord);
    return length;
}

char *getJexCopy(Jext *store) {
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    return CopyResult(store, store->text, Length(store->text));
}

char *KeyGetCopy(Jext *store, const char *key) {
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    KeyGet(store, key);
    return CopyValue(store);
}

char *KeyGetMCopy(Jext *store, const char *key, int32_t index) {
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    KeyGetM(store, key, index);
    return CopyValue(store);
}

char *ArrayGetCopy(Jext *store, int32_t index) {
    if (store == nullptr) return EmptyResult(store);
    ArrayGet(store, index);
    return CopyValue(store);
}

char *TableGetCopy(Jext *store, int32_t column) { return ArrayGetCopy(store, column); }

// ---- NUL-terminated values ---------------------------------------------------

int32_t KeyPutString(Jext *store, const char *key, const char *value) {
    if (value == nullptr) {
        jex::SetCode(store, JEX_E_NULL_VALUE);
        return JEX_E_NULL_VALUE;
    }
    return KeyPut(store, key, value, Length(value));
}

int32_t KeyPutMString(Jext *store, const char *key, const char *value, int32_t index) {
    if (value == nullptr) {
        jex::SetCode(store, JEX_E_NULL_VALUE);
        return JEX_E_NULL_VALUE;
    }
    return KeyPutM(store, key, value, Length(value), index);
}

int32_t ArrayPutString(Jext *store, const char *value, int32_t index) {
    if (value == nullptr) {
        jex::SetCode(store, JEX_E_NULL_VALUE);
        return JEX_E_NULL_VALUE;
    }
    return ArrayPut(store, value, Length(value), index);
}

int32_t TablePutString(Jext *store, const char *value, int32_t column) {
    return ArrayPutString(store, value, column);
}

char *BoundedCopy(char *buffer, const char *text, int32_t size) {
    if (buffer == nullptr || size < 1) return buffer;
    std::size_t room = static_cast<std::size_t>(size);
    std::size_t n = 0;
    if (text != nullptr)
        while (n < room && text[n] != '\0') ++n;
    if (n > 0) std::memmove(buffer, text, n);
    std::memset(buffer + n, 0, room - n);
    buffer[room - 1] = '\0';
    return buffer;
}

}  // extern "C"
