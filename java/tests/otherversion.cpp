// otherversion.cpp -- a stand-in for a jext4j library of another build: it
// tells a version that is not the classes' and has no other native, for the
// test that such a library is refused when jex.Jext4j loads it.
#include <jni.h>

extern "C" JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_nativeVersion(JNIEnv *env, jclass) {
    static const char version[] = "0.0.9-other";
    const jsize n = static_cast<jsize>(sizeof version - 1);
    jbyteArray array = env->NewByteArray(n);
    if (array != nullptr)
        env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte *>(version));
    return array;
}
