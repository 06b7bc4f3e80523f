/* jext.h as a C89 program sees it: compiled with -std=c89 -pedantic and
 * every warning an error, so that the header stays usable from any C
 * compiler (and from the foreign-function layers that read C headers). */
#include <jex/jext.h>

int main(void) {
    Jext store;
    JexiEntry entry = 0;
    JextInit(&store, 0);
    (void)entry;
    return getRtCode(&store) == JEX_OK ? 0 : 1;
}
