// link.cpp -- the store an object works on, and the checks of an address
// from outside (link.h).
#include "link.h"

#include <new>

#include "jex/platform.h"

namespace jex::vb {

std::int32_t CheckAddress(const void *address) {
    if (address == nullptr) return JEX_E_UNUSABLE;
    if (!platform::MemoryReadable(address, sizeof(Jext))) return JEX_E_BAD_SIGNATURE;
    return Check(static_cast<const Jext *>(address));
}

Link::Link() {
    auto *own = new (std::nothrow) Jext{};
    if (own == nullptr) return;
    JextInit(own, 0);
    store_ = own;
    own_ = true;
}

Link::~Link() { Detach(); }

Jext *Link::Use() const {
    if (own_ || store_ == nullptr) return store_;
    return CheckAddress(store_) == 0 ? store_ : nullptr;
}

std::int32_t Link::Attach(void *address) {
    const std::int32_t code = CheckAddress(address);
    if (code != 0) return code;
    auto *store = static_cast<Jext *>(address);
    if (store == store_) return 0;  // already this store: an own one stays owned
    Detach();
    store_ = store;
    return 0;
}

void Link::Detach() {
    if (own_) {
        JextTeardown(store_);
        delete store_;
    }
    store_ = nullptr;
    own_ = false;
}

const char *CodeText(std::int32_t code) { return JexCodeText(code); }

}  // namespace jex::vb
