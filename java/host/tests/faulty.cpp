// faulty.cpp -- a native library that misuses the JNI, one fault per
// native, for the tests of the host's checks (faults.txt).  The names are
// those of jex.Jext4j, so the host binds them like the real ones.
#include <jni.h>

namespace {
jobject kept = nullptr;  // a local reference kept past its native call
}

extern "C" {

// Reads one byte more than the array holds.
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_KeyGet(JNIEnv *env, jobject, jbyteArray key) {
    jbyte buffer[64];
    env->GetByteArrayRegion(key, 0, env->GetArrayLength(key) + 1, buffer);
    return nullptr;
}

// Writes before the start of the array it made.
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_getJex(JNIEnv *env, jobject) {
    const jbyte byte = 1;
    jbyteArray array = env->NewByteArray(4);
    env->SetByteArrayRegion(array, -1, 1, &byte);
    return array;
}

// Goes on calling into the JNI after NewByteArray failed.
JNIEXPORT void JNICALL Java_jex_Jext4j_setJex(JNIEnv *env, jobject self, jbyteArray) {
    if (env->NewByteArray(1 << 24) == nullptr) env->GetObjectClass(self);
}

// Keeps its self in a static and uses it at the next call.
JNIEXPORT jint JNICALL Java_jex_Jext4j_getLen(JNIEnv *env, jobject self) {
    if (kept != nullptr) env->GetObjectClass(kept);
    kept = self;
    return 0;
}

// Makes local references without deleting any.
JNIEXPORT jint JNICALL Java_jex_Jext4j_Check(JNIEnv *env, jobject self) {
    for (int i = 0; i < 32; ++i) env->GetObjectClass(self);
    return 0;
}

// Reads an int field through the id of another class's field.
JNIEXPORT jint JNICALL Java_jex_Jext4j_getStatus(JNIEnv *env, jobject self) {
    jclass type = env->GetObjectClass(self);
    jfieldID id = env->GetFieldID(type, "MyJext", "I");
    jbyteArray array = env->NewByteArray(1);
    return env->GetIntField(array, id);
}

// Calls a function of the table the binding never needs.
JNIEXPORT jint JNICALL Java_jex_Jext4j_getRtCode(JNIEnv *env, jobject) {
    return env->GetStringLength(nullptr);
}

}  // extern "C"
