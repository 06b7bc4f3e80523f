// A C++ program on the installed store: a nested put and get.
#include <jex/jex.hpp>

#include <iostream>

int main() {
    jex::Store store;
    store.put("config~host", "example.org");
    std::cout << store.get("config~host") << "\n";
    return store.error() || store.get("config~host") != "example.org" ? 1 : 0;
}
