// testservice.cpp -- a service library for the binding tests.  It links its
// own copy of the store library and exports one Jexi entry, TestJexi, which
// works on the store it is handed through that copy:
//
//   every command   adds TESTSERVICE_STEP to the store's status (so a test
//                   sees that, and which library's, entry ran)
//   "grow:N"        appends N bytes 'g' to the text (the buffers grow here)
//   "put:K=V"       stores V under the key K
//   "code:N"        sets rtCode to N
#include <cstdint>
#include <cstring>

#include "jex/jext.h"
#include "jex/platform.h"

namespace {

// A decimal number with an optional minus sign; stops at the first other
// byte.
int64_t Number(const char *p) {
    bool negative = *p == '-';
    if (negative) ++p;
    int64_t n = 0;
    while (*p >= '0' && *p <= '9' && n < INT32_MAX) n = n * 10 + (*p++ - '0');
    return negative ? -n : n;
}

void Grow(Jext *store, int64_t extra) {
    const int32_t length = getLen(store);
    const std::size_t total = static_cast<std::size_t>(length) + static_cast<std::size_t>(extra);
    char *bytes = static_cast<char *>(jex::platform::HeapGet(total + 1));
    if (bytes == nullptr) {
        setRtCode(store, JEX_E_UNUSABLE);
        return;
    }
    std::memcpy(bytes, getJex(store), static_cast<std::size_t>(length));
    std::memset(bytes + length, 'g', static_cast<std::size_t>(extra));
    setJexN(store, bytes, static_cast<int32_t>(total));
    jex::platform::HeapPut(bytes);
}

void Put(Jext *store, const char *assignment) {
    const char *equals = std::strchr(assignment, '=');
    if (equals == nullptr) return;
    char key[JEX_MAX_KEY + 1] = {};
    const std::size_t keyLength = static_cast<std::size_t>(equals - assignment);
    if (keyLength > JEX_MAX_KEY) return;
    std::memcpy(key, assignment, keyLength);
    KeyPut(store, key, equals + 1, static_cast<int32_t>(std::strlen(equals + 1)));
}

}  // namespace

extern "C" TESTSERVICE_EXPORT void TestJexi(Jext *store, const char *command) {
    setStatus(store, getStatus(store) + TESTSERVICE_STEP);
    if (std::strncmp(command, "grow:", 5) == 0) {
        const int64_t extra = Number(command + 5);
        if (extra > 0) Grow(store, extra);
    } else if (std::strncmp(command, "put:", 4) == 0) {
        Put(store, command + 4);
    } else if (std::strncmp(command, "code:", 5) == 0) {
        setRtCode(store, static_cast<int32_t>(Number(command + 5)));
    }
}
