// message.cpp -- MessageBoxA without a desktop: the caption and the text go
// to standard error, each on a line of its own, and the "box" is closed at
// once with its only button, OK.
#include <cstdio>

#include "jex/com.h"

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::fprintf(stderr, "%s\n%s\n", caption != nullptr ? caption : "",
                 text != nullptr ? text : "");
    std::fflush(stderr);
    return IDOK;
}
