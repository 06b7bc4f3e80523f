// code_texts.cpp -- prints the store library's text for every number from
// -1000 to 100 as a return code ("code N<TAB>text") and from -10 to 20 as a
// text fault ("fault N<TAB>text"), one a line: the list the Java binding's
// tests compare its own table with.
#include <cstdint>
#include <cstdio>

#include "jex/jext.h"

int main() {
    for (int32_t n = -1000; n <= 100; ++n) std::printf("code %d\t%s\n", n, JexCodeText(n));
    for (int32_t n = -10; n <= 20; ++n) std::printf("fault %d\t%s\n", n, JexFaultText(n));
    return 0;
}
