// env.cpp -- the host's JNI function table and the checks behind it (see
// env.h).  Each provided function first checks that it is called on the
// host's JNIEnv, from inside a native, and (unless the JNI lets it run with
// an exception pending) with no exception pending; then every reference and
// id it is given.  Table slots the host does not provide end the process
// with the slot's number.
#include "env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <utility>

namespace host {

// Plays the Java VM for one native method at a time. Env::Call opens a numbered frame, wraps the
// receiver and the arrays as local references, has Build, Finish and Invoke turn the signature
// into a typed C call, and gathers the value or exception into an Outcome. Meanwhile the native
// calls back through the table, where the provided functions pass Enter first and resolve handles
// through Checked. The pools of objects, references and field ids only grow, so an old handle can
// still be examined. A broken rule ends the process through Fail, while a Java exception merely
// waits in pending.
std::string running;

void Fail(const std::string &what) {
    std::fprintf(stderr, "jni host: native %s: %s\n", running.empty() ? "(none)" : running.c_str(),
                 what.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers, which is why stderr is flushed by hand above.
    // It does not return, so code after a check runs only when the check passed.
    std::_Exit(3);
}

namespace {

// Locals a native may make beyond its arguments without EnsureLocalCapacity.
constexpr int kLocalCapacity = 16;

// A field id: one of a class's int fields.
struct FieldId {
    const Class *cls;
    // The position in cls->intFields and equally in an instance's ints, which NewInstance makes
    // the same length.
    std::size_t index;
};

// The address of a slot is the handle a native holds. A deque does not move its elements on
// push_back, and no slot is ever removed, so these addresses stay good.
std::deque<Env::Ref> refSlots;
// Lets a handle be looked up by address alone, before anything is read through it.
std::unordered_set<const Env::Ref *> knownRefs;
std::vector<Env::Ref *> frameRefs;  // the locals of the running native
std::deque<FieldId> fieldIds;
std::unordered_set<const FieldId *> knownFieldIds;
// Objects are never freed, so a weak global reference keeps its target and does not turn null.
std::deque<Object> objects;

const char *KindName(Env::Ref::Kind kind) {
    switch (kind) {
        case Env::Ref::Kind::Local: return "local";
        case Env::Ref::Kind::Global: return "global";
        case Env::Ref::Kind::Weak: return "weak global";
    }
    return "?";
}

// Cuts a class name down to the part after the last slash: java/lang/NoSuchFieldError gives
// NoSuchFieldError, and a name without a slash is returned whole.
std::string SimpleName(const std::string &internal) {
    const std::size_t slash = internal.rfind('/');
    return slash == std::string::npos ? internal : internal.substr(slash + 1);
}

const FieldId *CheckedField(jfieldID id, const char *function) {
    const auto *field = reinterpret_cast<const FieldId *>(id);
    // The set is asked before field is dereferenced, so a made-up id ends in a message and not in
    // a wild read.
    if (knownFieldIds.count(field) == 0)
        Fail(std::string(function) + " with a field id the host never gave out");
    return field;
}

Object *Array(JNIEnv *env, jarray array, const char *function) {
    Object *object = TheEnv().ObjectOf(env, array, function);
    if (object->kind != Object::Kind::ByteArray)
        Fail(std::string(function) + " on an object that is no byte array");
    return object;
}

void CheckRegion(const Object *array, jsize start, jsize len, const void *buffer,
                 const char *function) {
    const auto size = static_cast<long long>(array->bytes.size());
    // The sum is taken in long long because two jsize values can overflow: start 2147483647 with
    // length 1 gives 2147483648 and is refused. An empty region at the very end passes, such as
    // start 4, length 0 in an array of 4.
    if (start < 0 || len < 0 || static_cast<long long>(start) + len > size)
        Fail(std::string(function) + " of the region at " + std::to_string(start) + ", length " +
             std::to_string(len) + ", outside an array of " + std::to_string(size));
    // A null buffer is accepted for a length of 0; the two region functions then skip memcpy.
    if (len > 0 && buffer == nullptr) Fail(std::string(function) + " with a null buffer");
}

// ---- The provided functions ------------------------------------------------

jint JNICALL GetVersion(JNIEnv *env) {
    TheEnv().Enter(env, "GetVersion");
    return JNI_VERSION_10;
}

jclass JNICALL FindClass(JNIEnv *env, const char *name) {
    Env &host = TheEnv();
    host.Enter(env, "FindClass");
    if (name == nullptr) Fail("FindClass with a null name");
    // An unknown name is defined on the spot as a class without fields, so FindClass raises no
    // exception. A class that needs int fields must be defined before a native looks it up, since
    // Define does not add fields to an existing class.
    const Class *cls = host.Define(name, {});
    return static_cast<jclass>(
        host.Make(host.ClassObject(cls), Env::Ref::Kind::Local, "FindClass"));
}

jclass JNICALL GetObjectClass(JNIEnv *env, jobject object) {
    Env &host = TheEnv();
    host.Enter(env, "GetObjectClass");
    Object *o = host.ObjectOf(env, object, "GetObjectClass");
    return static_cast<jclass>(
        host.Make(host.ClassObject(o->cls), Env::Ref::Kind::Local, "GetObjectClass"));
}

jboolean JNICALL IsSameObject(JNIEnv *env, jobject a, jobject b) {
    Env &host = TheEnv();
    host.Enter(env, "IsSameObject");
    // Compares the objects behind the handles, not the handles, so a local and a global reference
    // to one object are the same, and so are two nulls.
    return host.ObjectOf(env, a, "IsSameObject", true) ==
                   host.ObjectOf(env, b, "IsSameObject", true)
               ? JNI_TRUE
               : JNI_FALSE;
}

jfieldID JNICALL GetFieldID(JNIEnv *env, jclass cls, const char *name, const char *signature) {
    Env &host = TheEnv();
    host.Enter(env, "GetFieldID");
    Object *o = host.ObjectOf(env, cls, "GetFieldID");
    if (o->kind != Object::Kind::ClassObject) Fail("GetFieldID on an object that is no class");
    if (name == nullptr || signature == nullptr) Fail("GetFieldID with a null name or signature");
    // Only int fields exist here; any other signature falls through to NoSuchFieldError, even when
    // the name matches.
    if (std::strcmp(signature, "I") == 0) {
        for (std::size_t i = 0; i < o->cls->intFields.size(); ++i) {
            if (o->cls->intFields[i] != name) continue;
            // An id already given out for this field is found again, so repeated lookups return
            // the same pointer and fieldIds does not grow.
            for (const FieldId &field : fieldIds)
                if (field.cls == o->cls && field.index == i)
                    return reinterpret_cast<jfieldID>(const_cast<FieldId *>(&field));
            fieldIds.push_back({o->cls, i});
            knownFieldIds.insert(&fieldIds.back());
            return reinterpret_cast<jfieldID>(&fieldIds.back());
        }
    }
    // The exception is only recorded. The native must see the null and stop, since its next call
    // that is not allowed with an exception pending ends the process.
    host.Throw("java/lang/NoSuchFieldError", name);
    return nullptr;
}

Object *FieldHolder(JNIEnv *env, jobject object, jfieldID id, const char *function,
                    std::size_t *index) {
    Object *o = TheEnv().ObjectOf(env, object, function);
    const FieldId *field = CheckedField(id, function);
    // Comparing class addresses is enough because Define keeps one Class per name. The match also
    // guarantees that index lies within the object's ints.
    if (o->kind != Object::Kind::Instance || o->cls != field->cls)
        Fail(std::string(function) + " with the field id of class " + field->cls->name +
             " on an object of another class");
    *index = field->index;
    return o;
}

jint JNICALL GetIntField(JNIEnv *env, jobject object, jfieldID id) {
    TheEnv().Enter(env, "GetIntField");
    std::size_t index = 0;
    return FieldHolder(env, object, id, "GetIntField", &index)->ints[index];
}

void JNICALL SetIntField(JNIEnv *env, jobject object, jfieldID id, jint value) {
    TheEnv().Enter(env, "SetIntField");
    std::size_t index = 0;
    FieldHolder(env, object, id, "SetIntField", &index)->ints[index] = value;
}

jobject NewRef(JNIEnv *env, jobject object, Env::Ref::Kind kind, const char *function) {
    Env &host = TheEnv();
    host.Enter(env, function);
    Object *o = host.ObjectOf(env, object, function, true);
    // Null in gives null out, and no reference is made or counted.
    return o == nullptr ? nullptr : host.Make(o, kind, function);
}

void DeleteRef(JNIEnv *env, jobject object, Env::Ref::Kind kind, const char *function) {
    Env &host = TheEnv();
    // Deleting is allowed with an exception pending, so a native can clean up on its error path.
    host.Enter(env, function, true);
    if (object == nullptr) return;
    Env::Ref *ref = host.Checked(env, object, function, false);
    if (ref->kind != kind)
        Fail(std::string(function) + " of a " + KindName(ref->kind) + " reference");
    // The slot is only marked, which lets Checked name a later use as that of a deleted reference.
    // frameLocals_ stays as it is: it counts the locals made, not those still live.
    ref->live = false;
}

jobject JNICALL NewGlobalRef(JNIEnv *env, jobject object) {
    return NewRef(env, object, Env::Ref::Kind::Global, "NewGlobalRef");
}
void JNICALL DeleteGlobalRef(JNIEnv *env, jobject object) {
    DeleteRef(env, object, Env::Ref::Kind::Global, "DeleteGlobalRef");
}
jobject JNICALL NewLocalRef(JNIEnv *env, jobject object) {
    return NewRef(env, object, Env::Ref::Kind::Local, "NewLocalRef");
}
void JNICALL DeleteLocalRef(JNIEnv *env, jobject object) {
    DeleteRef(env, object, Env::Ref::Kind::Local, "DeleteLocalRef");
}
jweak JNICALL NewWeakGlobalRef(JNIEnv *env, jobject object) {
    return NewRef(env, object, Env::Ref::Kind::Weak, "NewWeakGlobalRef");
}
void JNICALL DeleteWeakGlobalRef(JNIEnv *env, jweak object) {
    DeleteRef(env, object, Env::Ref::Kind::Weak, "DeleteWeakGlobalRef");
}

jint JNICALL EnsureLocalCapacity(JNIEnv *env, jint capacity);  // needs the frame state

jint JNICALL ThrowObject(JNIEnv *env, jthrowable throwable) {
    Env &host = TheEnv();
    host.Enter(env, "Throw");
    Object *o = host.ObjectOf(env, throwable, "Throw");
    if (o->kind != Object::Kind::Throwable) Fail("Throw of an object that is no throwable");
    // pending holds the object itself, so the exception survives the deletion of the reference it
    // was thrown through.
    host.pending = o;
    return 0;
}

jint JNICALL ThrowNew(JNIEnv *env, jclass cls, const char *message) {
    Env &host = TheEnv();
    host.Enter(env, "ThrowNew");
    Object *o = host.ObjectOf(env, cls, "ThrowNew");
    if (o->kind != Object::Kind::ClassObject) Fail("ThrowNew on an object that is no class");
    host.Throw(o->cls->name.c_str(), message != nullptr ? message : "");
    return 0;
}

jthrowable JNICALL ExceptionOccurred(JNIEnv *env) {
    Env &host = TheEnv();
    host.Enter(env, "ExceptionOccurred", true);
    if (host.pending == nullptr) return nullptr;
    // Each call that finds an exception makes a fresh local reference, which counts towards the
    // frame's capacity. The exception stays pending until it is cleared.
    return static_cast<jthrowable>(
        host.Make(host.pending, Env::Ref::Kind::Local, "ExceptionOccurred"));
}

jboolean JNICALL ExceptionCheck(JNIEnv *env) {
    Env &host = TheEnv();
    host.Enter(env, "ExceptionCheck", true);
    return host.pending != nullptr ? JNI_TRUE : JNI_FALSE;
}

void JNICALL ExceptionClear(JNIEnv *env) {
    Env &host = TheEnv();
    host.Enter(env, "ExceptionClear", true);
    host.pending = nullptr;
}

void JNICALL ExceptionDescribe(JNIEnv *env) {
    Env &host = TheEnv();
    host.Enter(env, "ExceptionDescribe", true);
    if (host.pending == nullptr) return;
    std::fprintf(stderr, "Exception in native %s: %s: %s\n", running.c_str(),
                 host.pending->cls->name.c_str(), host.pending->message.c_str());
    // Describing an exception also clears it, as the JNI has it.
    host.pending = nullptr;
}

jsize JNICALL GetArrayLength(JNIEnv *env, jarray array) {
    TheEnv().Enter(env, "GetArrayLength");
    return static_cast<jsize>(Array(env, array, "GetArrayLength")->bytes.size());
}

jbyteArray JNICALL NewByteArray(JNIEnv *env, jsize length) {
    Env &host = TheEnv();
    host.Enter(env, "NewByteArray");
    // Must come before the limit test: cast to size_t, -1 would be a huge number and be reported
    // as lack of memory.
    if (length < 0) {
        host.Throw("java/lang/NegativeArraySizeException", std::to_string(length));
        return nullptr;
    }
    // A length above arrayLimit_ takes the out-of-memory path without any real allocation failing;
    // a length equal to it still succeeds.
    if (static_cast<std::size_t>(length) > host.arrayLimit_) {
        host.Throw("java/lang/OutOfMemoryError", "Java heap space");
        return nullptr;
    }
    Object *array = host.NewArray(std::vector<jbyte>(static_cast<std::size_t>(length), 0));
    return static_cast<jbyteArray>(host.Make(array, Env::Ref::Kind::Local, "NewByteArray"));
}

void JNICALL GetByteArrayRegion(JNIEnv *env, jbyteArray array, jsize start, jsize len,
                                jbyte *buffer) {
    TheEnv().Enter(env, "GetByteArrayRegion");
    Object *o = Array(env, array, "GetByteArrayRegion");
    CheckRegion(o, start, len, buffer, "GetByteArrayRegion");
    if (len > 0) std::memcpy(buffer, o->bytes.data() + start, static_cast<std::size_t>(len));
}

void JNICALL SetByteArrayRegion(JNIEnv *env, jbyteArray array, jsize start, jsize len,
                                const jbyte *buffer) {
    TheEnv().Enter(env, "SetByteArrayRegion");
    Object *o = Array(env, array, "SetByteArrayRegion");
    CheckRegion(o, start, len, buffer, "SetByteArrayRegion");
    if (len > 0) std::memcpy(o->bytes.data() + start, buffer, static_cast<std::size_t>(len));
}

// ---- Slots the host does not provide -------------------------------------

template <std::size_t N>
void JNICALL Missing(JNIEnv *) {
    // The slot number is the template argument, so each slot gets a function of its own and the
    // message can tell which one was called.
    Fail("JNI function number " + std::to_string(N) +
         " of the table, which the host does not provide");
}

using Slot = void(JNICALL *)(JNIEnv *);
// Treats the whole table as an array of equal pointers; the assertion below confirms that Slot has
// the size this count rests on.
constexpr std::size_t kSlots = sizeof(JNINativeInterface_) / sizeof(void *);
static_assert(sizeof(JNINativeInterface_) == kSlots * sizeof(Slot));

template <std::size_t... N>
void FillMissing(JNINativeInterface_ &table, std::index_sequence<N...>) {
    // Expands to one Missing function for each index from 0 to kSlots - 1, so the position in
    // slots equals the slot number in the table.
    const Slot slots[] = {&Missing<N>...};
    // The first four slots are reserved and stay null.
    std::memcpy(reinterpret_cast<unsigned char *>(&table) + 4 * sizeof(Slot), slots + 4,
                (kSlots - 4) * sizeof(Slot));
}

// The frame state EnsureLocalCapacity changes lives in Env; it reaches it
// through this hook.
int *capacityOfFrame = nullptr;
// Both pointers are set in Env's constructor. EnsureLocalCapacity calls TheEnv before it reads
// them, so they are set by then.
int *localsOfFrame = nullptr;

jint JNICALL EnsureLocalCapacity(JNIEnv *env, jint capacity) {
    TheEnv().Enter(env, "EnsureLocalCapacity");
    if (capacity < 0) Fail("EnsureLocalCapacity of a negative count");
    // The request is for further locals, so it is added to those already made, and the capacity
    // never shrinks. With 10 made and room for 16, asking for 4 needs 14 and changes nothing;
    // asking for 20 raises it to 30.
    if (*localsOfFrame + capacity > *capacityOfFrame) *capacityOfFrame = *localsOfFrame + capacity;
    return JNI_OK;
}

// ---- Calling a native ------------------------------------------------------

struct Raw {
    // Finish sets at most one of the two fields; the other keeps its default, so a void native
    // yields 0 and null.
    jint value = 0;
    jobject object = nullptr;
};

template <typename R, typename... A>
R Invoke(void *fn, JNIEnv *env, jobject self, A... args) {
    using Function = R(JNICALL *)(JNIEnv *, jobject, A...);
    Function f;
    // Copies the pointer's bytes, since a plain conversion from an object pointer to a function
    // pointer is not guaranteed by standard C++.
    std::memcpy(&f, &fn, sizeof f);
    return f(env, self, args...);
}

template <typename... A>
Raw Finish(void *fn, const char *ret, JNIEnv *env, jobject self, A... args) {
    Raw raw;
    // ret is all that follows the closing parenthesis, so the comparison also rejects extra text
    // after a valid return type.
    if (std::strcmp(ret, "V") == 0)
        Invoke<void>(fn, env, self, args...);
    else if (std::strcmp(ret, "I") == 0)
        raw.value = Invoke<jint>(fn, env, self, args...);
    else if (std::strcmp(ret, "[B") == 0)
        raw.object = Invoke<jbyteArray>(fn, env, self, args...);
    else
        Fail(std::string("a native that returns ") + ret + ", which the host cannot call");
    return raw;
}

// Builds the argument list from the signature, one parameter at a time,
// each with its own C type, so that the call has the native's real
// prototype.
template <typename... A>
Raw Build(void *fn, const char *sig, JNIEnv *env, jobject self, const std::vector<jobject> &handles,
          const std::vector<Argument> &args, A... done) {
    // The number of arguments already converted, and therefore the index of the next one in args
    // and handles.
    constexpr std::size_t k = sizeof...(A);
    if (*sig == ')') {
        if (k != args.size()) Fail("more arguments than the signature has");
        return Finish(fn, sig + 1, env, self, done...);
    }
    // The limit of four parameters ends the template recursion at compile time. Each level
    // branches into an int and an array, giving 1 + 2 + 4 + 8 + 16 = 31 argument lists; without
    // the bound the expansion would not end.
    if constexpr (k < 4) {
        if (k >= args.size()) Fail("fewer arguments than the signature has");
        if (sig[0] == 'I') {
            if (args[k].isArray) Fail("an array where the signature has an int");
            // For (I[B)V, Build starts at I, appends a jint and moves on one character, then
            // appends a jbyteArray and moves on two, and at the parenthesis hands V to Finish.
            return Build(fn, sig + 1, env, self, handles, args, done..., args[k].value);
        }
        if (sig[0] == '[' && sig[1] == 'B') {
            if (!args[k].isArray) Fail("an int where the signature has an array");
            // The handle is null when the caller passed a null array, so the native receives a
            // Java null.
            return Build(fn, sig + 2, env, self, handles, args, done...,
                         static_cast<jbyteArray>(handles[k]));
        }
    }
    Fail(std::string("a signature the host cannot call, at ") + sig);
}

}  // namespace

Env &TheEnv() {
    // The table functions receive only a JNIEnv, so they reach the host's state through this
    // single instance, built on first use.
    static Env env;
    return env;
}

Env::Env() {
    // Has to run first: it writes every slot from the fifth on and would overwrite the provided
    // functions assigned below.
    FillMissing(table_, std::make_index_sequence<kSlots>());
    table_.GetVersion = &GetVersion;
    table_.FindClass = &FindClass;
    table_.Throw = &ThrowObject;
    table_.ThrowNew = &ThrowNew;
    table_.ExceptionOccurred = &ExceptionOccurred;
    table_.ExceptionDescribe = &ExceptionDescribe;
    table_.ExceptionClear = &ExceptionClear;
    table_.ExceptionCheck = &ExceptionCheck;
    table_.NewGlobalRef = &NewGlobalRef;
    table_.DeleteGlobalRef = &DeleteGlobalRef;
    table_.DeleteLocalRef = &DeleteLocalRef;
    table_.NewLocalRef = &NewLocalRef;
    table_.EnsureLocalCapacity = &EnsureLocalCapacity;
    table_.IsSameObject = &IsSameObject;
    table_.GetObjectClass = &GetObjectClass;
    table_.GetFieldID = &GetFieldID;
    table_.GetIntField = &GetIntField;
    table_.SetIntField = &SetIntField;
    table_.GetArrayLength = &GetArrayLength;
    table_.NewByteArray = &NewByteArray;
    table_.GetByteArrayRegion = &GetByteArrayRegion;
    table_.SetByteArrayRegion = &SetByteArrayRegion;
    table_.NewWeakGlobalRef = &NewWeakGlobalRef;
    table_.DeleteWeakGlobalRef = &DeleteWeakGlobalRef;
    env_.functions = &table_;
    capacityOfFrame = &frameCapacity_;
    localsOfFrame = &frameLocals_;
}

const Class *Env::Define(const std::string &name, std::vector<std::string> intFields) {
    for (const Class &cls : classes_)
        if (cls.name == name) return &cls;
    classes_.push_back(Class{name, std::move(intFields)});
    return &classes_.back();
}

Object *Env::NewInstance(const Class *cls) {
    objects.push_back(
        Object{Object::Kind::Instance, cls, std::vector<jint>(cls->intFields.size(), 0), {}, {}});
    return &objects.back();
}

Object *Env::NewArray(std::vector<jbyte> bytes) {
    objects.push_back(Object{Object::Kind::ByteArray, Define("[B", {}), {}, std::move(bytes), {}});
    return &objects.back();
}

Object *Env::ClassObject(const Class *cls) {
    // One object per class, so two GetObjectClass results for the same class pass IsSameObject.
    for (auto &entry : classObjects_)
        if (entry.first == cls) return entry.second;
    // For this kind, cls is the class the object stands for, not the class it belongs to;
    // GetFieldID and ThrowNew read it that way.
    objects.push_back(Object{Object::Kind::ClassObject, cls, {}, {}, {}});
    classObjects_.emplace_back(cls, &objects.back());
    return &objects.back();
}

void Env::Throw(const char *className, const std::string &message) {
    objects.push_back(Object{Object::Kind::Throwable, Define(className, {}), {}, {}, message});
    // Replaces whatever was pending. Nothing unwinds: the native runs on until it returns, and
    // Call then picks the exception up.
    pending = &objects.back();
}

void Env::Enter(JNIEnv *env, const char *function, bool allowedWithPending) {
    if (env != &env_) Fail(std::string(function) + " through a JNIEnv the host did not give out");
    // frame_ is nonzero only while Call is at work, so a JNIEnv kept by the native and used after
    // it returned is caught here.
    if (frame_ == 0) Fail(std::string(function) + " called outside a native method");
    if (pending != nullptr && !allowedWithPending)
        Fail(std::string(function) + " called with an exception pending (" + pending->cls->name +
             ")");
}

Env::Ref *Env::Checked(JNIEnv *, jobject handle, const char *function, bool nullAllowed) {
    if (handle == nullptr) {
        if (!nullAllowed) Fail(std::string(function) + " with a null reference");
        return nullptr;
    }
    auto *ref = reinterpret_cast<Ref *>(handle);
    // Only the address is used up to this point; the reads of ref below rely on this check.
    if (knownRefs.count(ref) == 0)
        Fail(std::string(function) + " with a reference the host never gave out");
    // Tested before live, because Call marks a frame's locals dead when it ends. In the other
    // order, a local kept from an earlier call would be reported as deleted.
    if (ref->kind == Ref::Kind::Local && ref->frame != frame_)
        Fail(std::string(function) + " with a stale local reference (of an earlier native call)");
    if (!ref->live)
        Fail(std::string(function) + " with a deleted " + KindName(ref->kind) + " reference");
    return ref;
}

Object *Env::ObjectOf(JNIEnv *env, jobject handle, const char *function, bool nullAllowed) {
    Ref *ref = Checked(env, handle, function, nullAllowed);
    return ref == nullptr ? nullptr : ref->object;
}

jobject Env::Make(Object *object, Ref::Kind kind, const char *function) {
    if (kind == Ref::Kind::Local) {
        // Only locals count. With the starting capacity of 16, the sixteenth local is made and the
        // seventeenth ends the process unless EnsureLocalCapacity raised the limit.
        if (++frameLocals_ > frameCapacity_)
            Fail(std::string(function) + " makes local reference number " +
                 std::to_string(frameLocals_) + " of a frame that holds " +
                 std::to_string(frameCapacity_) + " (EnsureLocalCapacity not called)");
    }
    // Global and weak references carry frame 0, which belongs to no call, and so they stay usable
    // from one call to the next.
    refSlots.push_back(Ref{object, kind, true, kind == Ref::Kind::Local ? frame_ : 0});
    Ref *ref = &refSlots.back();
    knownRefs.insert(ref);
    if (kind == Ref::Kind::Local) frameRefs.push_back(ref);
    return reinterpret_cast<jobject>(ref);
}

Outcome Env::Call(const std::string &name, void *fn, const std::string &signature, Object *self,
                  const std::vector<Argument> &args) {
    running = name;
    static std::uint64_t frames = 0;
    // Numbers start at 1, since 0 means that no native is running, and are not reused, so an old
    // local cannot match a later frame.
    frame_ = ++frames;
    frameLocals_ = 0;
    // Lifts the limit while the call's own references are made, so a long argument list cannot use
    // up the native's share.
    frameCapacity_ = INT32_MAX;
    frameRefs.clear();

    jobject selfRef = Make(self, Ref::Kind::Local, "the call");
    std::vector<jobject> handles;
    for (const Argument &arg : args)
        handles.push_back(arg.isArray && arg.array != nullptr
                              ? Make(arg.array, Ref::Kind::Local, "the call")
                              : nullptr);
    // The arguments are local references of the frame beyond the capacity
    // the native may fill itself.
    frameLocals_ = 0;
    frameCapacity_ = kLocalCapacity;
    if (signature.empty() || signature[0] != '(') Fail("a malformed signature " + signature);
    const Raw raw = Build(fn, signature.c_str() + 1, &env_, selfRef, handles, args);

    Outcome outcome;
    // With an exception pending, the native's return value is ignored and not even checked.
    if (pending != nullptr) {
        outcome.threw = true;
        outcome.exception = SimpleName(pending->cls->name);
        // Cleared here, or the next native would start with this exception pending.
        pending = nullptr;
    } else {
        outcome.value = raw.value;
        // Must happen while the frame is open: once the locals are marked dead below, a valid
        // result would be refused. Null is a permitted result, also for natives that return int or
        // nothing.
        Object *result = ObjectOf(&env_, raw.object, "its result", true);
        if (result != nullptr && result->kind != Object::Kind::ByteArray)
            Fail("returns an object that is no byte array");
        outcome.array = result;
    }
    // Ends the life of the receiver, the arguments and the locals the native made. The result
    // survives because outcome.array points to the object, not to its reference.
    for (Ref *ref : frameRefs) ref->live = false;
    frameRefs.clear();
    frame_ = 0;
    running.clear();
    return outcome;
}

}  // namespace host
