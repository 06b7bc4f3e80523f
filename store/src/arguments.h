// arguments.h -- the one guard for arguments that live in a store's own
// buffers.
//
// A caller may hand an operation bytes a store gave out: a lookup's result
// (in `value`), the text itself, the current list (in `items`), the table
// name.  An operation changes those buffers as it works -- a removal moves
// the text, a reserve frees all three buffers, the item and key-list
// operations use `value` and `items` as scratch -- so it would read such an
// argument after it was moved, overwritten or freed.  Every operation
// therefore takes each pointer argument (key, prefix, path, table name, file
// name, entry name, command, data) through a PrivateArguments guard, which
// hands back the argument itself when it lies outside the buffers of every
// store the operation works on, and otherwise a private copy of the same
// bytes taken before anything changes.  The copies live as long as the
// guard, that is until the operation returns.
#ifndef JEX_STORE_ARGUMENTS_H
#define JEX_STORE_ARGUMENTS_H

#include <cstddef>
#include <cstdint>

#include "jex/jext.h"

namespace jex {

// Where a store's buffers lie: text, value, items (each `capacity` bytes)
// and the table name, read once when made, so that a call asking about many
// pointers reads the store's fields only once.  Only where a pointer's bytes
// start counts.  A null store, or one without buffers, holds none.  This is
// the one answer to "does this pointer lie in the store's buffers" (the
// argument guard below asks it too).
class StoreBuffers {
public:
    explicit StoreBuffers(const Jext *s);
    bool Hold(const void *p) const { return End(p) != nullptr; }
    // The end of the buffer that p lies in, or null.
    const char *End(const void *p) const {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        for (const Region &region : regions_) {
            if (at - region.begin < region.size)
                return reinterpret_cast<const char *>(region.begin + region.size);
        }
        return nullptr;
    }

private:
    struct Region {
        std::uintptr_t begin = 0;
        std::size_t size = 0;  // 0: no such buffer
    };
    Region regions_[4];
};

class PrivateArguments {
public:
    // For an operation on `store`, and on `other` too when it works on two
    // (a copy between stores); either may be null.
    explicit PrivateArguments(Jext *store, const Jext *other = nullptr)
        : store_(store), other_(other) {}
    ~PrivateArguments();
    PrivateArguments(const PrivateArguments &) = delete;
    PrivateArguments &operator=(const PrivateArguments &) = delete;

    // Each call takes one argument by its address and, when it lies in a
    // buffer, points it at the private copy.  False when the copy found no
    // memory (-1 is then recorded in the store and the argument is left as
    // it was); the operation must then stop.
    //
    // A NUL-terminated argument (key, prefix, path, name, command).  Inside
    // a buffer it is copied up to its NUL, or up to the buffer's end when it
    // holds none there.  Null stays null.
    bool Text(const char **text);
    // n bytes of data (n > 0); other lengths are left as they are.  The
    // caller checks n against the store's limits first, so that a wrong
    // length does not make the copy read beyond the buffer.
    bool Bytes(const char **bytes, std::int64_t n);

private:
    // The end of the buffer of `store_` or `other_` that p lies in, or null.
    const char *BufferEnd(const char *p) const;
    // The copy of n bytes (and a NUL when `terminate`), or null without
    // memory.
    char *Copy(const char *from, std::size_t n, bool terminate);

    Jext *store_;
    const Jext *other_;
    // Short arguments (every key is one) are copied here; longer ones, and
    // what does not fit beside those already here, into heap blocks.
    static constexpr std::size_t kInline = 256;
    char inline_[kInline];
    std::size_t inlineUsed_ = 0;
    static constexpr int kBlocks = 4;
    char *blocks_[kBlocks] = {};
    int blockCount_ = 0;
};

}  // namespace jex

#endif  // JEX_STORE_ARGUMENTS_H
