// env.h -- the JNI environment of the host: the function table a native
// library sees, over a small object model of our own.
//
// Objects are instances of a class (a name and its int fields), byte arrays
// and the classes themselves; none is ever collected.  Every reference a
// native receives or makes is a slot of the reference table (local, global
// or weak global) and is checked on every use: a slot the host never gave
// out, a local reference of a frame that has ended or one already deleted,
// a reference of the wrong kind of object, a field id of another class, an
// array region outside the array, a JNI call with an exception pending, or
// more local references than the frame holds, ends the process with status
// 3 and a line on standard error that names the native and what it did.
//
// A native call runs in a frame of its own: its self (or class) and its
// array arguments are local references of that frame, which all die when
// the native returns.  An exception the native leaves pending is the call's
// outcome (the Java caller would see it thrown).
#ifndef JEX_HOST_ENV_H
#define JEX_HOST_ENV_H

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace host {

// A class: its name in the JVM's internal form and its int fields, in order.
struct Class {
    std::string name;
    std::vector<std::string> intFields;
};

struct Object {
    enum class Kind { Instance, ByteArray, ClassObject, Throwable };
    Kind kind;
    const Class *cls;          // the object's class (the described one for ClassObject)
    std::vector<jint> ints;    // Instance: one per int field
    std::vector<jbyte> bytes;  // ByteArray
    std::string message;       // Throwable
};

// What a native's call left: a value (int, array or none) or an exception.
struct Outcome {
    bool threw = false;
    std::string exception;  // the class's simple name, e.g. OutOfMemoryError
    jint value = 0;
    Object *array = nullptr;  // a returned array; null for a null result
};

// One argument of a native: an int or a byte array (null allowed).
struct Argument {
    bool isArray = false;
    jint value = 0;
    Object *array = nullptr;
};

// Ends the process with status 3 after naming the running native and the
// fault on standard error.
[[noreturn]] void Fail(const std::string &what);

class Env {
public:
    Env();

    JNIEnv *jni() { return &env_; }

    // The class of that name, made with those int fields on first use.
    const Class *Define(const std::string &name, std::vector<std::string> intFields);

    Object *NewInstance(const Class *cls);
    Object *NewArray(std::vector<jbyte> bytes);

    // The largest byte array NewByteArray makes; larger ones throw
    // OutOfMemoryError (the Java heap of a JVM started with -Xmx).
    void SetArrayLimit(std::size_t bytes) { arrayLimit_ = bytes; }

    // Calls the native `fn` named `name` with the JNI signature `signature`
    // ("([BI)[B"), on `self` (an instance, or a ClassObject for a static).
    Outcome Call(const std::string &name, void *fn, const std::string &signature, Object *self,
                 const std::vector<Argument> &args);

    // The state behind the table; public for the table's functions only.
    struct Ref {
        enum class Kind { Local, Global, Weak };
        Object *object;
        Kind kind;
        bool live;
        std::uint64_t frame;  // Local: the frame that made it
    };
    Ref *Checked(JNIEnv *env, jobject handle, const char *function, bool nullAllowed);
    Object *ObjectOf(JNIEnv *env, jobject handle, const char *function, bool nullAllowed = false);
    jobject Make(Object *object, Ref::Kind kind, const char *function);
    void Enter(JNIEnv *env, const char *function, bool allowedWithPending = false);
    void Throw(const char *className, const std::string &message);
    Object *ClassObject(const Class *cls);

    Object *pending = nullptr;
    std::size_t arrayLimit_ = SIZE_MAX;

private:
    JNINativeInterface_ table_{};
    JNIEnv env_{};
    std::deque<Class> classes_;  // stable addresses: classes are never moved
    std::vector<std::pair<const Class *, Object *>> classObjects_;
    std::uint64_t frame_ = 0;  // 0: no native runs
    int frameLocals_ = 0;
    int frameCapacity_ = 0;
};

// The host's one environment, for the table's functions.
Env &TheEnv();

// The native running now (for the messages of Fail).
extern std::string running;

}  // namespace host

#endif  // JEX_HOST_ENV_H
