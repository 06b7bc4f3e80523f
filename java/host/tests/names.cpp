// names.cpp -- a library for the host's lookup of natives on 32-bit
// Windows (names.txt).  names.def exports getMaxLen under the stdcall name
// a 32-bit Windows JVM asks for first, _Java_jex_Jext4j_getMaxLen@8, and
// under the plain name, from two functions that answer differently, and
// getUnitSize under the plain name only.
#include <jni.h>

extern "C" {

jint JNICALL Java_jex_Jext4j_getMaxLen(JNIEnv *, jobject) { return 1; }

jint JNICALL DecoratedGetMaxLen(JNIEnv *, jobject) { return 2; }

jint JNICALL Java_jex_Jext4j_getUnitSize(JNIEnv *, jobject) { return 3; }

}  // extern "C"
