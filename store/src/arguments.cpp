// arguments.cpp -- the guard for arguments that live in a store's own
// buffers (arguments.h): where an argument lies, and its private copy.
#include "arguments.h"

#include <cstring>

#include "internal.h"

namespace jex {

StoreBuffers::StoreBuffers(const Jext *s) {
    if (s == nullptr) return;
    // A capacity of zero or less becomes size 0, which matches no pointer in End, since no
    // unsigned offset is below 0.
    const std::size_t size = s->capacity > 0 ? static_cast<std::size_t>(s->capacity) : 0;
    const char *const buffers[] = {s->text, s->value, s->items};
    for (int i = 0; i < 3; ++i) {
        if (buffers[i] == nullptr) continue;
        regions_[i] = {reinterpret_cast<std::uintptr_t>(buffers[i]), size};
    }
    // The table name is measured by its own sizeof, because `capacity` covers just the three
    // buffers above.
    regions_[3] = {reinterpret_cast<std::uintptr_t>(s->tableName), sizeof s->tableName};
}

PrivateArguments::~PrivateArguments() {
    for (int i = 0; i < blockCount_; ++i) platform::HeapPut(blocks_[i]);
}

const char *PrivateArguments::BufferEnd(const char *p) const {
    // The regions are read afresh on each call, so buffers replaced since an earlier argument are
    // still recognised.
    if (const char *end = StoreBuffers(store_).End(p)) return end;
    return StoreBuffers(other_).End(p);
}

char *PrivateArguments::Copy(const char *from, std::size_t n, bool terminate) {
    const std::size_t size = n + (terminate ? 1 : 0);
    char *to = nullptr;
    // inlineUsed_ never passes kInline, so the subtraction cannot wrap. With 250 bytes used, a
    // 5-byte key plus its NUL fits exactly; a 6-byte key goes to the heap.
    if (size <= kInline - inlineUsed_) {
        to = inline_ + inlineUsed_;
        inlineUsed_ += size;
    } else if (blockCount_ < kBlocks) {
        to = static_cast<char *>(platform::HeapGet(size));
        // Counted only on success, so the destructor frees exactly the blocks obtained.
        if (to != nullptr) blocks_[blockCount_++] = to;
    }
    // Also reached when all kBlocks slots are taken.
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
    // Testing n first keeps a negative length from becoming a huge size_t in Copy.
    if (n <= 0 || BufferEnd(*bytes) == nullptr) return true;
    char *copy = Copy(*bytes, static_cast<std::size_t>(n), false);
    if (copy == nullptr) return false;
    *bytes = copy;
    return true;
}

}  // namespace jex
