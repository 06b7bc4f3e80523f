/* A C program that uses the store through jext.dll alone: linked against
 * one of its import libraries (libjext.dll.a with mingw-w64, jext.lib with
 * the Microsoft tools), with nothing of the store's C++ in it.  It calls
 * nothing of the C library either, so that it also builds without one (see
 * ../msvc/start.c).  The exit status names the first step that went wrong:
 * 0 when every step gave back what it should. */
#include <jex/jext.h>

static int same(const char *a, const char *b, int32_t n) {
    int32_t i;
    for (i = 0; i < n; i++)
        if (a[i] != b[i]) return 0;
    return 1;
}

int main(void) {
    static const char value[] = "hel\0lo"; /* a NUL inside the value */
    Jext store;
    const char *got;
    char *copy;
    int result = 0;

    JextInit(&store, 0);
    if (Check(&store) != JEX_OK) return 1;
    /* The store object is shared memory: the fields this program reads are
     * where the DLL wrote them. */
    if (store.unitSize != JEX_MIN_UNIT || store.maxValueLen != JEX_DEFAULT_MAXVALUE) return 2;

    if (KeyPut(&store, "greeting", value, 6) != JEX_OK) return 3;
    got = KeyGet(&store, "greeting");
    if (store.valueLen != 6 || !same(got, value, 6)) return 4;

    /* A counted copy is allocated in the DLL and freed through it. */
    copy = KeyGetCopy(&store, "greeting");
    if (CopyLen(copy) != 6 || !same(copy, value, 6)) result = 5;
    CopyFree(copy);
    if (result) return result;

    /* A nested path, and an integer value. */
    if (KeyPut(&store, "conf~host", "example.org", 11) != JEX_OK) return 6;
    got = KeyGet(&store, "conf~host");
    if (store.valueLen != 11 || !same(got, "example.org", 11)) return 7;
    if (KeyPutInteger(&store, "count", -7) != JEX_OK || KeyGetInteger(&store, "count") != -7)
        return 8;

    /* A failure is recorded, sticky, and read once. */
    if (KeyPut(&store, "", "x", 1) != JEX_E_KEY_EMPTY) return 9;
    if (getRtCode(&store) != JEX_E_KEY_EMPTY || getRtCode(&store) != JEX_OK) return 10;

    JextTeardown(&store);
    if (Check(&store) != JEX_E_MISSING_BUFFER) return 11;
    return 0;
}
