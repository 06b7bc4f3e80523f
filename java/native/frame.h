// frame.h -- what every native method of jex.Jext4j is made of: finding the
// object's store, copying Java byte arrays in, building Java byte arrays
// out, and the fatal exit.
//
// A native method runs in this order: the store (GetStore), the arguments
// left to right (ArrayCopy), one store operation, every copy freed (the
// copies' scope ends), then the result (TextResult, ValueResult or an int).
// Store errors stay in the store's rtCode; the binding's own failures end
// the process through FatalExit:
//   -1  no memory for an argument copy or a store object
//   -2  the object has no store (or an int argument names none)
//   -3  the object's class has no int field "MyJext"
#ifndef JEX_JAVA_FRAME_H
#define JEX_JAVA_FRAME_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "jex/jext.h"

namespace jex::java {

// ReadField and WriteField take a short way to the field while one class
// alone is bound to the library: BindClass binds a class (jex.Jext4j binds
// itself as it initialises), ShutShortWay ends the short way for good (the
// library unloaded with a class loader).  See frame.cpp.
void BindClass(JNIEnv *env, jclass cls);
void ShutShortWay();

// Prints "Failed. Error Code =<code>" on stderr and ends the process with
// exit status -1; the exit handlers run.
[[noreturn]] void FatalExit(int code);

// The int in the object's field "MyJext".  FatalExit(-3) when the object's
// class has no such field.  The field id is kept per class.
jint ReadField(JNIEnv *env, jobject self);
void WriteField(JNIEnv *env, jobject self, jint ref);

// The live store the object's field names, or null ("no store": 0, or an
// int that is no live store reference).
Jext *FindStore(JNIEnv *env, jobject self);

// The same, with FatalExit(-2) for "no store".
Jext *GetStore(JNIEnv *env, jobject self);

// The live store an int argument names; FatalExit(-2) when it names none.
Jext *StoreFromRef(jint ref);

// One Java byte array copied in: n bytes and a NUL.  A null array gives a
// null pointer and a count of 0, which the store operations answer with
// their own null-argument codes; it never reaches the JNI array functions.
// Short arrays are copied to the stack, longer ones to the C heap
// (FatalExit(-1) when there is none).  The copy lives to the end of scope.
class ArrayCopy {
public:
    ArrayCopy(JNIEnv *env, jbyteArray array);
    ~ArrayCopy();
    ArrayCopy(const ArrayCopy &) = delete;
    ArrayCopy &operator=(const ArrayCopy &) = delete;

    // As a text: the bytes up to the first NUL.
    const char *text() const { return data_; }
    // As a value: count() bytes, NULs included.
    const char *bytes() const { return data_; }
    int32_t count() const { return count_; }
    // True when the bytes hold a NUL, where text() would end early.
    bool holdsNul() const;

private:
    static constexpr int kInline = 256;
    char inline_[kInline];
    char *data_ = nullptr;
    int32_t count_ = 0;
};

// An argument that holds a NUL: the store would take the bytes before it
// as the whole key, prefix, path or name, so the argument is refused
// instead -- as a key with a byte it may not hold (JEX_E_KEY_BAD_BYTE), or
// as a file name that names no file (JEX_E_FILE_FAILED).
// True when `arg` holds a NUL; the store then records `code` as any of its
// operations records a refused argument (sticky, -1 on a store that is not
// usable) and its value becomes the empty result.  The caller then skips
// the operation.
bool Refused(Jext *store, const ArrayCopy &arg, int32_t code = JEX_E_KEY_BAD_BYTE);

// A new byte array with the text up to its NUL.
jbyteArray TextResult(JNIEnv *env, const char *text);

// A new byte array of the store's valueLen bytes from `value` (an empty
// array for the empty result).
jbyteArray ValueResult(JNIEnv *env, const Jext *store, const char *value);

// A new byte array of n bytes from `data`; FatalExit(-1) when n is more
// than a Java array holds.
jbyteArray BytesResult(JNIEnv *env, const char *data, std::size_t n);

// All three return null, with the Java exception pending, when the array
// cannot be made; nothing is written then.

}  // namespace jex::java

#endif  // JEX_JAVA_FRAME_H
