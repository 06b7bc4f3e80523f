// arguments.cpp -- the guard for arguments that live in a store's own
// buffers (arguments.h): where an argument lies, and its private copy.
#include "arguments.h"

#include <cstring>

#include "internal.h"

namespace jex {
namespace {

// The end of the region [begin, begin + size) when p lies in it, else null.
const char *EndIfInside(const char *begin, std::size_t size, const char *p) {
    if (begin == nullptr) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto from = reinterpret_cast<std::uintptr_t>(begin);
    return at >= from && at - from < size ? begin + size : nullptr;
}

const char *EndInStore(const Jext *s, const char *p) {
    if (s == nullptr || p == nullptr) return nullptr;
    const std::size_t size = s->capacity > 0 ? static_cast<std::size_t>(s->capacity) : 0;
    for (const char *buffer :
         {static_cast<const char *>(s->text), static_cast<const char *>(s->value),
          static_cast<const char *>(s->items)}) {
        if (const char *end = EndIfInside(buffer, size, p)) return end;
    }
    return EndIfInside(s->tableName, sizeof s->tableName, p);
}

}  // namespace

bool InStoreBuffers(const Jext *s, const void *p) {
    return EndInStore(s, static_cast<const char *>(p)) != nullptr;
}

StoreBuffers::StoreBuffers(const Jext *s) : store_(s) {
    name_ = reinterpret_cast<std::uintptr_t>(s->tableName);
    std::uintptr_t highest = 0;
    lowest_ = UINTPTR_MAX;
    for (const char *buffer : {s->text, s->value, s->items}) {
        if (buffer == nullptr) continue;
        const auto at = reinterpret_cast<std::uintptr_t>(buffer);
        lowest_ = at < lowest_ ? at : lowest_;
        highest = at > highest ? at : highest;
    }
    if (highest == 0) return;  // no buffers: span_ stays 0
    span_ = highest - lowest_ + (s->capacity > 0 ? static_cast<std::size_t>(s->capacity) : 0);
}

PrivateArguments::~PrivateArguments() {
    for (int i = 0; i < blockCount_; ++i) platform::HeapPut(blocks_[i]);
}

const char *PrivateArguments::BufferEnd(const char *p) const {
    if (const char *end = EndInStore(store_, p)) return end;
    return EndInStore(other_, p);
}

char *PrivateArguments::Copy(const char *from, std::size_t n, bool terminate) {
    const std::size_t size = n + (terminate ? 1 : 0);
    char *to = nullptr;
    if (size <= kInline - inlineUsed_) {
        to = inline_ + inlineUsed_;
        inlineUsed_ += size;
    } else if (blockCount_ < kBlocks) {
        to = static_cast<char *>(platform::HeapGet(size));
        if (to != nullptr) blocks_[blockCount_++] = to;
    }
    if (to == nullptr) {
        if (store_ != nullptr) Record(store_, JEX_E_UNUSABLE);
        return nullptr;
    }
    std::memcpy(to, from, n);
    if (terminate) to[n] = '\0';
    return to;
}

bool PrivateArguments::Text(const char **text) {
    const char *end = BufferEnd(*text);
    if (end == nullptr) return true;
    const void *nul = std::memchr(*text, '\0', static_cast<std::size_t>(end - *text));
    const char *stop = nul != nullptr ? static_cast<const char *>(nul) : end;
    char *copy = Copy(*text, static_cast<std::size_t>(stop - *text), true);
    if (copy == nullptr) return false;
    *text = copy;
    return true;
}

bool PrivateArguments::Bytes(const char **bytes, std::int64_t n) {
    if (n <= 0 || BufferEnd(*bytes) == nullptr) return true;
    char *copy = Copy(*bytes, static_cast<std::size_t>(n), false);
    if (copy == nullptr) return false;
    *bytes = copy;
    return true;
}

}  // namespace jex
