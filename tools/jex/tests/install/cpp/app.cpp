// A C++ program on the installed store, built at the compiler's default
// language level: a nested put, a lookup that tells missing from empty, a
// walk over the records and a byte value.
#include <jex/jex.hpp>

#include <array>
#include <cstddef>
#include <iostream>

int main() {
    jex::Store store;
    store.put("config~host", "example.org");
    const std::array<std::byte, 2> bytes{std::byte{'o'}, std::byte{'k'}};
    store.put("state", jex::Bytes(bytes));
    std::optional<std::string> host = store.find("config~host");
    bool missing = !store.find("config~port");
    int records = 0;
    for (const auto &[key, value] : store.records()) records += !key.empty() && !value.empty();
    std::cout << host.value_or("?") << "\n";
    return store.error() || !missing || records != 2 || store.get("state") != "ok" ? 1 : 0;
}
