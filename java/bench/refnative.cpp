// refnative.cpp -- the reference natives of the Java binding's benchmark
// (class jexbench.Bench), in a library of their own with their own copy of
// the store library.
//
//   emptyCall        a native call that does nothing: the floor of any JNI call.
//   asWrittenKeyGet  KeyGet framed the plain way: the field "MyJext" looked up
//   asWrittenKeyPut  on every call (GetObjectClass, GetFieldID, GetIntField),
//                    every array copied in through GetByteArrayElements into
//                    a malloc'd buffer, the result built with NewByteArray and
//                    filled through GetByteArrayElements /
//                    ReleaseByteArrayElements.
//   nativeLoop       KeyGet or KeyPut called from C in a loop, timed with the
//                    monotonic clock: the store operation without any JNI.
//   recordsWalk      the C++ records() walk over a store of its own holding a
//                    text, timed from C: the reference of the Java walks.
//
// The as-written natives read the field of the real Java object (only to
// refuse 0, as the binding does) but work on this library's own store, which
// setUp fills with the same text as the object's store; nativeLoop uses the
// same store, the same keys and values and the same order of keys as the
// Java loops, so "time through JNI minus time from C" is the cost of the
// framing alone.
#include <jni.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jex/jex.hpp"
#include "jex/jext.h"

namespace {

Jext refStore{};
bool refReady = false;
std::vector<std::string> refKeys;    // NUL-terminated through std::string
std::vector<std::string> refValues;  // the value each key holds

[[noreturn]] void Fail(int code) {
    std::fprintf(stderr, "Failed. Error Code =%d\n", code);
    std::fflush(stderr);
    std::exit(-1);
}

std::string Bytes(JNIEnv *env, jbyteArray array) {
    const jsize n = env->GetArrayLength(array);
    std::string s(static_cast<std::size_t>(n), '\0');
    env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(s.data()));
    return s;
}

// The frame's copy-in, as first written: a buffer of n + 1 bytes from the
// allocator, the elements fetched, copied, released.
char *AsWrittenCopy(JNIEnv *env, jbyteArray array, int32_t *count) {
    const jsize n = env->GetArrayLength(array);
    auto *copy = static_cast<char *>(std::malloc(static_cast<std::size_t>(n) + 1));
    if (copy == nullptr) Fail(-1);
    jbyte *elements = env->GetByteArrayElements(array, nullptr);
    if (elements == nullptr) Fail(-1);
    std::memcpy(copy, elements, static_cast<std::size_t>(n));
    copy[n] = '\0';
    env->ReleaseByteArrayElements(array, elements, 0);
    if (count != nullptr) *count = n;
    return copy;
}

// The frame's store lookup, as first written: nothing kept between calls.
void AsWrittenField(JNIEnv *env, jobject self) {
    jclass cls = env->GetObjectClass(self);
    jfieldID id = env->GetFieldID(cls, "MyJext", "I");
    if (id == nullptr) Fail(-3);
    if (env->GetIntField(self, id) == 0) Fail(-2);
}

int64_t Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

extern "C" {

// jexbench.Bench.setUp(byte[], byte[][], byte[][]): this library's store gets
// the text; keys[i] holds values[i].  false when the store refuses the text.
JNIEXPORT jboolean JNICALL Java_jexbench_Bench_setUp(JNIEnv *env, jclass, jbyteArray text,
                                                     jobjectArray keys, jobjectArray values) {
    if (refReady) JextTeardown(&refStore);
    JextInit(&refStore, 0);
    refReady = true;
    const std::string jex = Bytes(env, text);
    setJex(&refStore, jex.c_str());
    refKeys.clear();
    refValues.clear();
    const jsize n = env->GetArrayLength(keys);
    for (jsize i = 0; i < n; ++i) {
        auto key = static_cast<jbyteArray>(env->GetObjectArrayElement(keys, i));
        auto value = static_cast<jbyteArray>(env->GetObjectArrayElement(values, i));
        refKeys.push_back(Bytes(env, key));
        refValues.push_back(Bytes(env, value));
        env->DeleteLocalRef(key);
        env->DeleteLocalRef(value);
    }
    return getRtCode(&refStore) == 0 && getLen(&refStore) == static_cast<int32_t>(jex.size());
}

// jexbench.Bench.emptyCall(Jext4j, byte[])
JNIEXPORT jbyteArray JNICALL Java_jexbench_Bench_emptyCall(JNIEnv *, jclass, jobject, jbyteArray) {
    return nullptr;
}

// jexbench.Bench.asWrittenKeyGet(Jext4j, byte[])
JNIEXPORT jbyteArray JNICALL Java_jexbench_Bench_asWrittenKeyGet(JNIEnv *env, jclass, jobject self,
                                                                 jbyteArray key) {
    AsWrittenField(env, self);
    char *text = AsWrittenCopy(env, key, nullptr);
    const char *value = KeyGet(&refStore, text);
    std::free(text);
    const jsize n = refStore.valueLen;
    jbyteArray result = env->NewByteArray(n);
    if (result == nullptr) return nullptr;
    jbyte *elements = env->GetByteArrayElements(result, nullptr);
    if (elements == nullptr) return nullptr;
    std::memcpy(elements, value, static_cast<std::size_t>(n));
    env->ReleaseByteArrayElements(result, elements, 0);
    return result;
}

// jexbench.Bench.asWrittenKeyPut(Jext4j, byte[], byte[])
JNIEXPORT void JNICALL Java_jexbench_Bench_asWrittenKeyPut(JNIEnv *env, jclass, jobject self,
                                                           jbyteArray key, jbyteArray value) {
    AsWrittenField(env, self);
    char *text = AsWrittenCopy(env, key, nullptr);
    int32_t count = 0;
    char *bytes = AsWrittenCopy(env, value, &count);
    KeyPut(&refStore, text, bytes, count);
    std::free(text);
    std::free(bytes);
}

// jexbench.Bench.nativeLoop(int, int): nanoseconds for `calls` KeyGet (op 0)
// or KeyPut (op 1) on this library's store, the keys taken in turn.
JNIEXPORT jlong JNICALL Java_jexbench_Bench_nativeLoop(JNIEnv *, jclass, jint op, jint calls) {
    const std::size_t n = refKeys.size();
    if (n == 0) return -1;
    std::size_t k = 0;
    int64_t sink = 0;
    const int64_t start = Now();
    if (op == 0) {
        for (jint i = 0; i < calls; ++i) {
            KeyGet(&refStore, refKeys[k].c_str());
            sink += refStore.valueLen;
            if (++k == n) k = 0;
        }
    } else {
        for (jint i = 0; i < calls; ++i) {
            const std::string &v = refValues[k];
            sink += KeyPut(&refStore, refKeys[k].c_str(), v.data(), static_cast<int32_t>(v.size()));
            if (++k == n) k = 0;
        }
    }
    const int64_t elapsed = Now() - start;
    // The results feed the return value, so no call can be dropped.
    return sink < 0 ? -elapsed : elapsed;
}

// jexbench.Bench.recordsWalk(byte[], int, int): the fastest of `runs` walks
// of C++ records() over a store holding the text, each record's key and
// value read, in nanoseconds; -1 when the store refused the text or a walk
// met another number of records than `records`.
JNIEXPORT jlong JNICALL Java_jexbench_Bench_recordsWalk(JNIEnv *env, jclass, jbyteArray text,
                                                        jint records, jint runs) {
    Jext store{};
    JextInit(&store, 0);
    const std::string jex = Bytes(env, text);
    setJexN(&store, jex.data(), static_cast<int32_t>(jex.size()));
    int64_t best = getRtCode(&store) == 0 ? INT64_MAX : -1;
    std::size_t sink = 0;
    for (jint r = 0; r < runs && best >= 0; ++r) {
        const int64_t start = Now();
        jex::StoreRef ref(&store);
        jint met = 0;
        for (const auto &[key, value] : ref.records()) {
            sink += key.size() + value.size();
            ++met;
        }
        const int64_t elapsed = Now() - start;
        best = met == records ? std::min(best, elapsed) : -1;
    }
    JextTeardown(&store);
    // The bytes read feed the return value, so no walk can be dropped.
    return sink == 0 && records > 0 ? -1 : best;
}

// jexbench.Bench.refCheck(): the reference store's pending code (then 0),
// and its text length, for the benchmark's own checks.
JNIEXPORT jlong JNICALL Java_jexbench_Bench_refCheck(JNIEnv *, jclass) {
    const int32_t code = getRtCode(&refStore);
    return (static_cast<jlong>(code) << 32) | static_cast<uint32_t>(getLen(&refStore));
}

}  // extern "C"
