# cmake -DFILE=<file> -P sha1.cmake -- writes <file>.sha1, the hex digest alone.
file(SHA1 ${FILE} digest)
file(WRITE ${FILE}.sha1 "${digest}")
