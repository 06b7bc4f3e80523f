// frame.cpp -- the store lookup, the array conversions and the fatal exit
// shared by every native method of jex.Jext4j (see frame.h).
#include "frame.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "refs.h"

static_assert(sizeof(jint) == 4 && sizeof(jlong) == 8 && sizeof(jbyte) == 1,
              "the JNI primitive types have the widths Java gives them");

namespace jex::java {

namespace {

// Field ids of "MyJext", one per class that has called in (a subclass of
// jex.Jext4j is a class of its own).  Each slot is filled once and then
// only read, so threads share the slots without a lock; a class that finds
// every slot taken looks its field up on every call.  The classes are held
// weakly so that the class (and this library with it) can still unload.
struct FieldSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 ready
    jweak owner = nullptr;
    jfieldID id = nullptr;
};
FieldSlot fieldSlots[8];

// The short way, which asks the JVM nothing but two int fields (the JVM
// reads those without leaving native code, where asking for the object's
// class costs two calls into it).  jex.Jext4j hands its class to BindClass
// when it initialises, before any object of it can call in.  The first
// class bound opens the way with its field ids; while it is the only class
// bound, every object that calls in is of that class or of a subclass
// (the JVM gives a library file to one class loader alone, and a loader
// holds one class of that name), so the ids are valid for every object, and an object of the
// class itself -- its "exactClass" mark, set by the constructor, says so --
// names its store in that class's MyJext.  Subclass objects, which may
// declare a MyJext of their own, and objects made without a constructor
// (mark 0) take the slots above.  A second class bound (another loader
// that loaded this very library file) or the library unloaded with a
// loader (JNI_OnUnload: the class may be gone) shuts the way for good, so
// ids of a class that may have unloaded are never used.  While a call is
// inside a native method its class cannot unload.
constexpr int kNotBound = 0;
constexpr int kBinding = 1;  // the first class bound is writing its ids
constexpr int kOpen = 2;
constexpr int kShut = 3;
constexpr jint kExactClass = 1;  // the mark of an object of jex.Jext4j itself

struct ShortWay {
    std::atomic<int> state{kNotBound};
    std::atomic<jfieldID> field{nullptr};  // MyJext of the class bound
    std::atomic<jfieldID> mark{nullptr};   // its exactClass
};
ShortWay shortWay;

// On the way that finds its class the local reference to the class is left
// to the JVM, which drops it when the native method returns: that saves a
// call into the JVM on every native call, and no native method looks the
// field up more than twice, far below the 16 local references every native
// frame may hold.
jfieldID FieldOf(JNIEnv *env, jobject self) {
    if (shortWay.state.load(std::memory_order_acquire) == kOpen &&
        env->GetIntField(self, shortWay.mark.load(std::memory_order_relaxed)) == kExactClass)
        return shortWay.field.load(std::memory_order_relaxed);
    jclass cls = env->GetObjectClass(self);
    for (FieldSlot &slot : fieldSlots) {
        if (slot.state.load(std::memory_order_acquire) == 2 && env->IsSameObject(slot.owner, cls))
            return slot.id;
    }
    jfieldID id = env->GetFieldID(cls, "MyJext", "I");
    if (id == nullptr) FatalExit(-3);  // NoSuchFieldError pending; the process ends
    for (FieldSlot &slot : fieldSlots) {
        int expected = 0;
        if (slot.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            slot.owner = env->NewWeakGlobalRef(cls);
            slot.id = id;
            slot.state.store(2, std::memory_order_release);
            break;
        }
    }
    env->DeleteLocalRef(cls);
    return id;
}

}  // namespace

void BindClass(JNIEnv *env, jclass cls) {
    jfieldID field = env->GetFieldID(cls, "MyJext", "I");
    jfieldID mark = field != nullptr ? env->GetFieldID(cls, "exactClass", "I") : nullptr;
    if (mark == nullptr) env->ExceptionClear();  // without the fields, no short way
    // The state takes each step by itself, so no lock is needed: the first
    // class takes the way (not bound to binding), writes its ids, and opens
    // it unless it was shut meanwhile (by a second class or the unload);
    // every later class shuts it.
    int expected = kNotBound;
    if (mark == nullptr ||
        !shortWay.state.compare_exchange_strong(expected, kBinding, std::memory_order_acquire)) {
        shortWay.state.store(kShut, std::memory_order_release);
        return;
    }
    shortWay.field.store(field, std::memory_order_relaxed);
    shortWay.mark.store(mark, std::memory_order_relaxed);
    expected = kBinding;
    shortWay.state.compare_exchange_strong(expected, kOpen, std::memory_order_release,
                                           std::memory_order_relaxed);
}

void ShutShortWay() { shortWay.state.store(kShut, std::memory_order_release); }

void FatalExit(int code) {
    std::fprintf(stderr, "Failed. Error Code =%d\n", code);
    std::fflush(stderr);
    std::exit(-1);
}

jint ReadField(JNIEnv *env, jobject self) { return env->GetIntField(self, FieldOf(env, self)); }

void WriteField(JNIEnv *env, jobject self, jint ref) {
    env->SetIntField(self, FieldOf(env, self), ref);
}

Jext *FindStore(JNIEnv *env, jobject self) { return refs::Find(ReadField(env, self)); }

Jext *GetStore(JNIEnv *env, jobject self) {
    Jext *store = FindStore(env, self);
    if (store == nullptr) FatalExit(-2);
    return store;
}

Jext *StoreFromRef(jint ref) {
    Jext *store = refs::Find(ref);
    if (store == nullptr) FatalExit(-2);
    return store;
}

ArrayCopy::ArrayCopy(JNIEnv *env, jbyteArray array) {
    if (array == nullptr) return;
    const jsize n = env->GetArrayLength(array);
    if (n < kInline) {
        data_ = inline_;
    } else {
        data_ = static_cast<char *>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (data_ == nullptr) FatalExit(-1);
    }
    env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(data_));
    data_[n] = '\0';
    count_ = n;
}

ArrayCopy::~ArrayCopy() {
    if (data_ != inline_) std::free(data_);
}

bool ArrayCopy::holdsNul() const {
    return count_ > 0 && std::memchr(data_, '\0', static_cast<std::size_t>(count_)) != nullptr;
}

bool Refused(Jext *store, const ArrayCopy &arg, int32_t code) {
    if (!arg.holdsNul()) return false;
    ReturnError(store, code);
    return true;
}

namespace {

jbyteArray NewArray(JNIEnv *env, const char *data, jsize n) {
    jbyteArray array = env->NewByteArray(n);
    if (array != nullptr && n > 0)
        env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte *>(data));
    return array;
}

}  // namespace

jbyteArray TextResult(JNIEnv *env, const char *text) {
    return NewArray(env, text, static_cast<jsize>(std::strlen(text)));
}

jbyteArray ValueResult(JNIEnv *env, const Jext *store, const char *value) {
    return NewArray(env, value, store->valueLen > 0 ? store->valueLen : 0);
}

jbyteArray BytesResult(JNIEnv *env, const char *data, std::size_t n) {
    if (n > static_cast<std::size_t>(INT32_MAX)) FatalExit(-1);
    return NewArray(env, data, static_cast<jsize>(n));
}

}  // namespace jex::java
