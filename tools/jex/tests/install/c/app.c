/* A C program on the installed store: one put, one get. */
#include <jex/jext.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    Jext store;
    JextInit(&store, 0);
    KeyPut(&store, "greeting", "hello", 5);
    const char *value = KeyGet(&store, "greeting");
    int same = store.valueLen == 5 && memcmp(value, "hello", 5) == 0;
    printf("%.*s\n", (int)store.valueLen, value);
    int32_t code = getRtCode(&store);
    JextTeardown(&store);
    return same && code == 0 ? 0 : 1;
}
