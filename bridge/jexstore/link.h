// link.h -- what Jex.Store does with a store apart from COM: the store an
// object works on (its own, one it is attached to, or none), the checks an
// address from outside passes before the object uses it, and the text of a
// return code.  Plain C++, so that it is tested on every target.
#ifndef JEX_VB_LINK_H
#define JEX_VB_LINK_H

#include <cstdint>

#include "jex/jext.h"

namespace jex::vb {

// What an address handed over as a store is: 0 an intact store; -1 null;
// -3 memory that cannot be read, or that is not an initialised store; -2 or
// -4 the Check codes of a store that is not intact (-2 a torn-down store).
// The memory of the structure is asked about first, so a wrong number is
// refused, never read.
std::int32_t CheckAddress(const void *address);

// The store of one object.  It owns a store of its own from construction
// until Attach or its own end, or works on an attached store that it never
// frees, or (after Detach, or when no memory was had) has none.
class Link {
public:
    Link();
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // The store to work on for this call: null when there is none, or when
    // the attached store no longer passes CheckAddress (torn down under the
    // object, say).  An own store is always returned, even when its buffers
    // could not be had: the store operations then record -1 on it.
    Jext *Use() const;
    // The address of the store, checked or not; null when there is none.
    Jext *Address() const { return store_; }
    bool Owns() const { return own_; }

    // The CheckAddress code; on 0 the object works on that store from now
    // on (its own store, if any, is torn down and freed).  On any other code
    // nothing changes.
    std::int32_t Attach(void *address);
    // Leaves the store: an own store is torn down and freed, an attached one
    // left as it is.  Afterwards there is no store.
    void Detach();

private:
    Jext *store_ = nullptr;
    bool own_ = false;
};

// The meaning of a store code, for the description of a raised error.
const char *CodeText(std::int32_t code);

}  // namespace jex::vb

#endif  // JEX_VB_LINK_H
