// jext4j.cpp -- the native methods of the Java class jex.Jext4j.
//
// Each method is the frame of frame.h around one store operation: the store,
// the argument copies left to right, the operation, the copies freed (their
// block ends), the result.  The exceptions to that order are noted where
// they occur: KeyPut returns at once without a store, JexValid,
// JexValidKey and faultOf use no store, KeyCopy and KeyCopyFamily take their stores
// from their int arguments, CallJexi copies its command before it looks for
// the store.
//
// Store references cross into Java through the table of refs.h.  The store
// of a Java object comes from the C heap (CreateJext4j) and goes back there
// (DestroyJext4j); chained stores (newHandle) belong to the store library
// and live until the process ends.  A chained store torn down here is
// marked closed, so that its reference slot can go to a new store once the
// table is full (refs.h).
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frame.h"
#include "jex/jex.hpp"
#include "jex/jext.h"
#include "refs.h"

using namespace jex::java;

extern "C" {

// ---- The library -------------------------------------------------------------

// The JVM calls this when it unloads the library with a class loader.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *, void *) { ShutShortWay(); }

// ---- The store itself -------------------------------------------------------

// jex.Jext4j.CreateJext4j()
JNIEXPORT void JNICALL Java_jex_Jext4j_CreateJext4j(JNIEnv *env, jobject self) {
    // The field first: a class without it ends with -3 before anything is made.
    ReadField(env, self);
    auto *store = static_cast<Jext *>(std::malloc(sizeof(Jext)));
    if (store == nullptr) FatalExit(-1);
    JextInit(store, 0);  // without buffers the store is attached all the same, not usable
    const jint ref = refs::Add(store, refs::Kind::Own);
    if (ref == 0) FatalExit(-1);
    WriteField(env, self, ref);
}

// jex.Jext4j.DestroyJext4j()
JNIEXPORT void JNICALL Java_jex_Jext4j_DestroyJext4j(JNIEnv *env, jobject self) {
    const jint ref = ReadField(env, self);
    if (Jext *own = refs::Take(ref)) {
        // Out of the table before it is freed: from here on the old value of
        // the field, and every copy of it, is "no store".
        refs::MarkClosed(getHandle(own), own);
        JextTeardown(own);
        std::free(own);
    } else if (Jext *chained = refs::Find(ref)) {
        // A chained store lives on, torn down, and keeps its reference
        // until its slot is needed.
        refs::MarkClosed(chained);
        JextTeardown(chained);
    } else {
        return;  // no store: nothing happens
    }
    WriteField(env, self, 0);
}

// jex.Jext4j.nativeVersion(): the version this library was built as, which
// the class compares with its own when it loads the library.
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_nativeVersion(JNIEnv *env, jclass) {
    return TextResult(env, JEX_VERSION);
}

// jex.Jext4j.bindClass(): the class, as it initialises, for the frame's
// short way to its field (frame.h).
JNIEXPORT void JNICALL Java_jex_Jext4j_bindClass(JNIEnv *env, jclass cls) { BindClass(env, cls); }

// jex.Jext4j.Check()
JNIEXPORT jint JNICALL Java_jex_Jext4j_Check(JNIEnv *env, jobject self) {
    return Check(FindStore(env, self));  // no store: Check(null), -1
}

// ---- Parameters -------------------------------------------------------------

// jex.Jext4j.getMaxLen()
JNIEXPORT jint JNICALL Java_jex_Jext4j_getMaxLen(JNIEnv *env, jobject self) {
    return getMaxLen(GetStore(env, self));
}

// jex.Jext4j.setMaxLen(int)
JNIEXPORT void JNICALL Java_jex_Jext4j_setMaxLen(JNIEnv *env, jobject self, jint n) {
    setMaxLen(GetStore(env, self), n);
}

// jex.Jext4j.getMaxArrayItemNum()
JNIEXPORT jint JNICALL Java_jex_Jext4j_getMaxArrayItemNum(JNIEnv *env, jobject self) {
    return getMaxArrayItemNum(GetStore(env, self));
}

// jex.Jext4j.setMaxArrayItemNum(int)
JNIEXPORT void JNICALL Java_jex_Jext4j_setMaxArrayItemNum(JNIEnv *env, jobject self, jint n) {
    setMaxArrayItemNum(GetStore(env, self), n);
}

// jex.Jext4j.getMaxValueLen()
JNIEXPORT jint JNICALL Java_jex_Jext4j_getMaxValueLen(JNIEnv *env, jobject self) {
    return getMaxValueLen(GetStore(env, self));
}

// jex.Jext4j.setMaxValueLen(int)
JNIEXPORT void JNICALL Java_jex_Jext4j_setMaxValueLen(JNIEnv *env, jobject self, jint n) {
    setMaxValueLen(GetStore(env, self), n);
}

// jex.Jext4j.getUnitSize()
JNIEXPORT jint JNICALL Java_jex_Jext4j_getUnitSize(JNIEnv *env, jobject self) {
    return getUnitSize(GetStore(env, self));
}

// jex.Jext4j.setUnitSize(int)
JNIEXPORT void JNICALL Java_jex_Jext4j_setUnitSize(JNIEnv *env, jobject self, jint n) {
    setUnitSize(GetStore(env, self), n);
}

// jex.Jext4j.getOption(int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_getOption(JNIEnv *env, jobject self, jint mask) {
    return getOption(GetStore(env, self), mask);
}

// jex.Jext4j.setOption(int, int)
JNIEXPORT void JNICALL Java_jex_Jext4j_setOption(JNIEnv *env, jobject self, jint mask, jint on) {
    setOption(GetStore(env, self), mask, on);
}

// ---- Return code and status ---------------------------------------------------

// jex.Jext4j.getRtCode()
JNIEXPORT jint JNICALL Java_jex_Jext4j_getRtCode(JNIEnv *env, jobject self) {
    return getRtCode(GetStore(env, self));
}

// jex.Jext4j.takeRtCode(int): the store by reference, without the object's field.
JNIEXPORT jint JNICALL Java_jex_Jext4j_takeRtCode(JNIEnv *, jclass, jint ref) {
    return getRtCode(refs::Find(ref));  // no store: getRtCode(null), -1
}

// jex.Jext4j.setRtCode(int)
JNIEXPORT void JNICALL Java_jex_Jext4j_setRtCode(JNIEnv *env, jobject self, jint code) {
    setRtCode(GetStore(env, self), code);
}

// jex.Jext4j.getStatus()
JNIEXPORT jint JNICALL Java_jex_Jext4j_getStatus(JNIEnv *env, jobject self) {
    return getStatus(GetStore(env, self));
}

// jex.Jext4j.setStatus(int)
JNIEXPORT void JNICALL Java_jex_Jext4j_setStatus(JNIEnv *env, jobject self, jint n) {
    setStatus(GetStore(env, self), n);
}

// ---- The chained store -------------------------------------------------------

// jex.Jext4j.getHandle()
JNIEXPORT jint JNICALL Java_jex_Jext4j_getHandle(JNIEnv *env, jobject self) {
    return refs::RefOf(getHandle(GetStore(env, self)));  // 0 when none
}

// jex.Jext4j.setHandle(int)
JNIEXPORT void JNICALL Java_jex_Jext4j_setHandle(JNIEnv *env, jobject self, jint other) {
    Jext *store = GetStore(env, self);
    // 0 unlinks.  Otherwise only a chained store may be linked: the store of
    // a Java object is freed by its DestroyJext4j and would leave this chain
    // pointing at freed memory.
    Jext *link = nullptr;
    if (other != 0) {
        refs::Kind kind{};
        link = refs::Find(other, &kind);
        if (link == nullptr || kind != refs::Kind::Chained) FatalExit(-2);
    }
    setHandle(store, link);
}

// jex.Jext4j.newHandle()
JNIEXPORT jint JNICALL Java_jex_Jext4j_newHandle(JNIEnv *env, jobject self) {
    Jext *store = GetStore(env, self);
    Jext *chained = newHandle(store);
    if (chained == nullptr) return 0;
    const jint ref = refs::Add(chained, refs::Kind::Chained);
    // Without a reference Java could never reach it: unlink it again, so that
    // getHandle agrees with the 0 returned, as when no memory was left.
    if (ref == 0) closeHandle(store);
    return ref;
}

// jex.Jext4j.closeHandle()
JNIEXPORT void JNICALL Java_jex_Jext4j_closeHandle(JNIEnv *env, jobject self) {
    Jext *store = GetStore(env, self);
    refs::MarkClosed(getHandle(store), store);  // what closeHandle tears down
    closeHandle(store);
}

// ---- Validation (no store) -----------------------------------------------------

// jex.Jext4j.JexValid(byte[])
JNIEXPORT jint JNICALL Java_jex_Jext4j_JexValid(JNIEnv *env, jclass, jbyteArray text) {
    ArrayCopy t(env, text);
    return JexValid(t.text());  // null array: -101
}

// jex.Jext4j.JexValidKey(byte[])
JNIEXPORT jint JNICALL Java_jex_Jext4j_JexValidKey(JNIEnv *env, jclass, jbyteArray key) {
    ArrayCopy k(env, key);
    return k.holdsNul() ? JEX_E_KEY_BAD_BYTE : JexValidKey(k.text());  // null array: -201
}

// ---- Whole text and files ----------------------------------------------------

// jex.Jext4j.getJex()
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_getJex(JNIEnv *env, jobject self) {
    return TextResult(env, getJex(GetStore(env, self)));
}

// jex.Jext4j.setJex(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_setJex(JNIEnv *env, jobject self, jbyteArray text) {
    Jext *store = GetStore(env, self);
    ArrayCopy t(env, text);
    setJex(store, t.text());
}

// jex.Jext4j.Clear()
JNIEXPORT void JNICALL Java_jex_Jext4j_Clear(JNIEnv *env, jobject self) {
    Clear(GetStore(env, self));
}

// jex.Jext4j.JexLoad(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_JexLoad(JNIEnv *env, jobject self, jbyteArray fileName) {
    Jext *store = GetStore(env, self);
    ArrayCopy f(env, fileName);
    if (!Refused(store, f, JEX_E_FILE_FAILED)) JexLoad(store, f.text());
}

// jex.Jext4j.JexDump(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_JexDump(JNIEnv *env, jobject self, jbyteArray fileName) {
    Jext *store = GetStore(env, self);
    ArrayCopy f(env, fileName);
    if (!Refused(store, f, JEX_E_FILE_FAILED)) JexDump(store, f.text());
}

// jex.Jext4j.getLen()
JNIEXPORT jint JNICALL Java_jex_Jext4j_getLen(JNIEnv *env, jobject self) {
    return getLen(GetStore(env, self));
}

// ---- Keys ----------------------------------------------------------------------

// jex.Jext4j.KeyGet(byte[])
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_KeyGet(JNIEnv *env, jobject self, jbyteArray key) {
    Jext *store = GetStore(env, self);
    const char *value;
    {
        ArrayCopy k(env, key);
        value = Refused(store, k) ? EmptyResult(store) : KeyGet(store, k.text());
    }
    return ValueResult(env, store, value);
}

// jex.Jext4j.KeyGetM(byte[], int)
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_KeyGetM(JNIEnv *env, jobject self, jbyteArray key,
                                                     jint index) {
    Jext *store = GetStore(env, self);
    const char *value;
    {
        ArrayCopy k(env, key);
        value = Refused(store, k) ? EmptyResult(store) : KeyGetM(store, k.text(), index);
    }
    return ValueResult(env, store, value);
}

// jex.Jext4j.KeyPut(byte[], byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_KeyPut(JNIEnv *env, jobject self, jbyteArray key,
                                              jbyteArray value) {
    Jext *store = FindStore(env, self);
    if (store == nullptr) return;  // no store: nothing done, no fatal exit
    ArrayCopy k(env, key);
    ArrayCopy v(env, value);
    if (!Refused(store, k)) KeyPut(store, k.text(), v.bytes(), v.count());
}

// jex.Jext4j.KeyPutM(byte[], byte[], int)
JNIEXPORT void JNICALL Java_jex_Jext4j_KeyPutM(JNIEnv *env, jobject self, jbyteArray key,
                                               jbyteArray value, jint index) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    ArrayCopy v(env, value);
    if (!Refused(store, k)) KeyPutM(store, k.text(), v.bytes(), v.count(), index);
}

// jex.Jext4j.KeyGetInteger(byte[])
JNIEXPORT jint JNICALL Java_jex_Jext4j_KeyGetInteger(JNIEnv *env, jobject self, jbyteArray key) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    return Refused(store, k) ? 0 : KeyGetInteger(store, k.text());
}

// jex.Jext4j.KeyGetMInteger(byte[], int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_KeyGetMInteger(JNIEnv *env, jobject self, jbyteArray key,
                                                      jint index) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    return Refused(store, k) ? 0 : KeyGetMInteger(store, k.text(), index);
}

// jex.Jext4j.KeyPutInteger(byte[], int)
JNIEXPORT void JNICALL Java_jex_Jext4j_KeyPutInteger(JNIEnv *env, jobject self, jbyteArray key,
                                                     jint integer) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    if (!Refused(store, k)) KeyPutInteger(store, k.text(), integer);
}

// jex.Jext4j.KeyPutMInteger(byte[], int, int)
JNIEXPORT void JNICALL Java_jex_Jext4j_KeyPutMInteger(JNIEnv *env, jobject self, jbyteArray key,
                                                      jint integer, jint index) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    if (!Refused(store, k)) KeyPutMInteger(store, k.text(), integer, index);
}

// jex.Jext4j.KeyCopy(int, int, byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_KeyCopy(JNIEnv *env, jobject, jint source, jint destination,
                                               jbyteArray key) {
    Jext *from = StoreFromRef(source);
    Jext *to = StoreFromRef(destination);
    ArrayCopy k(env, key);
    if (!Refused(from, k))
        KeyCopy(from, to, k.text());  // refused as the copy's outcome: in the source
}

// jex.Jext4j.KeyCopyFamily(int, int, byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_KeyCopyFamily(JNIEnv *env, jobject, jint source,
                                                     jint destination, jbyteArray prefix) {
    Jext *from = StoreFromRef(source);
    Jext *to = StoreFromRef(destination);
    ArrayCopy p(env, prefix);
    if (!Refused(from, p)) KeyCopyFamily(from, to, p.text());
}

// jex.Jext4j.KeyList()
JNIEXPORT jint JNICALL Java_jex_Jext4j_KeyList(JNIEnv *env, jobject self) {
    return KeyList(GetStore(env, self));
}

// jex.Jext4j.KeyListFamily(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_KeyListFamily(JNIEnv *env, jobject self, jbyteArray prefix) {
    Jext *store = GetStore(env, self);
    ArrayCopy p(env, prefix);
    if (!Refused(store, p)) KeyListFamily(store, p.text());
}

// jex.Jext4j.KeyIfDef(byte[])
JNIEXPORT jint JNICALL Java_jex_Jext4j_KeyIfDef(JNIEnv *env, jobject self, jbyteArray key) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    return Refused(store, k) ? 0 : KeyIfDef(store, k.text());
}

// jex.Jext4j.KeyRemove(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_KeyRemove(JNIEnv *env, jobject self, jbyteArray key) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    if (!Refused(store, k)) KeyRemove(store, k.text());
}

// jex.Jext4j.removePath(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_removePath(JNIEnv *env, jobject self, jbyteArray key) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    if (!Refused(store, k)) KeyRemovePath(store, k.text());
}

// ---- Item lists ------------------------------------------------------------------

// jex.Jext4j.ArrayFetch(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_ArrayFetch(JNIEnv *env, jobject self, jbyteArray key) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    if (!Refused(store, k)) ArrayFetch(store, k.text());
}

// jex.Jext4j.ArrayNew()
JNIEXPORT jint JNICALL Java_jex_Jext4j_ArrayNew(JNIEnv *env, jobject self) {
    return ArrayNew(GetStore(env, self));
}

// jex.Jext4j.ArraySave(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_ArraySave(JNIEnv *env, jobject self, jbyteArray key) {
    Jext *store = GetStore(env, self);
    ArrayCopy k(env, key);
    if (!Refused(store, k)) ArraySave(store, k.text());
}

// jex.Jext4j.ArrayGet(int)
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_ArrayGet(JNIEnv *env, jobject self, jint index) {
    Jext *store = GetStore(env, self);
    return ValueResult(env, store, ArrayGet(store, index));
}

// jex.Jext4j.ArrayPut(byte[], int)
JNIEXPORT void JNICALL Java_jex_Jext4j_ArrayPut(JNIEnv *env, jobject self, jbyteArray value,
                                                jint index) {
    Jext *store = GetStore(env, self);
    ArrayCopy v(env, value);
    ArrayPut(store, v.bytes(), v.count(), index);
}

// jex.Jext4j.ArrayGetInteger(int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_ArrayGetInteger(JNIEnv *env, jobject self, jint index) {
    return ArrayGetInteger(GetStore(env, self), index);
}

// jex.Jext4j.ArrayPutInteger(int, int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_ArrayPutInteger(JNIEnv *env, jobject self, jint integer,
                                                       jint index) {
    return ArrayPutInteger(GetStore(env, self), integer, index);
}

// jex.Jext4j.ArrayItemNum()
JNIEXPORT jint JNICALL Java_jex_Jext4j_ArrayItemNum(JNIEnv *env, jobject self) {
    return ArrayItemNum(GetStore(env, self));
}

// jex.Jext4j.ArrayRemoveItem(int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_ArrayRemoveItem(JNIEnv *env, jobject self, jint index) {
    return ArrayRemoveItem(GetStore(env, self), index);
}

// ---- Tables ------------------------------------------------------------------------

// jex.Jext4j.TableCreate(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_TableCreate(JNIEnv *env, jobject self, jbyteArray name) {
    Jext *store = GetStore(env, self);
    ArrayCopy n(env, name);
    if (!Refused(store, n)) TableCreate(store, n.text());
}

// jex.Jext4j.TableSave(int, int, int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_TableSave(JNIEnv *env, jobject self, jint columns, jint rows,
                                                 jint firstRow) {
    return TableSave(GetStore(env, self), columns, rows, firstRow);
}

// jex.Jext4j.TableOpen(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_TableOpen(JNIEnv *env, jobject self, jbyteArray name) {
    Jext *store = GetStore(env, self);
    ArrayCopy n(env, name);
    if (!Refused(store, n)) TableOpen(store, n.text());
}

// jex.Jext4j.TableGetColNum()
JNIEXPORT jint JNICALL Java_jex_Jext4j_TableGetColNum(JNIEnv *env, jobject self) {
    return TableGetColNum(GetStore(env, self));
}

// jex.Jext4j.TableGetRowNum()
JNIEXPORT jint JNICALL Java_jex_Jext4j_TableGetRowNum(JNIEnv *env, jobject self) {
    return TableGetRowNum(GetStore(env, self));
}

// jex.Jext4j.TableGetStartRow()
JNIEXPORT jint JNICALL Java_jex_Jext4j_TableGetStartRow(JNIEnv *env, jobject self) {
    return TableGetStartRow(GetStore(env, self));
}

// jex.Jext4j.TableFetchRow(int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_TableFetchRow(JNIEnv *env, jobject self, jint row) {
    return TableFetchRow(GetStore(env, self), row);
}

// jex.Jext4j.TableNewRow()
JNIEXPORT jint JNICALL Java_jex_Jext4j_TableNewRow(JNIEnv *env, jobject self) {
    return TableNewRow(GetStore(env, self));
}

// jex.Jext4j.TableSaveRow(int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_TableSaveRow(JNIEnv *env, jobject self, jint row) {
    return TableSaveRow(GetStore(env, self), row);
}

// jex.Jext4j.TableGet(int)
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_TableGet(JNIEnv *env, jobject self, jint column) {
    Jext *store = GetStore(env, self);
    return ValueResult(env, store, TableGet(store, column));
}

// jex.Jext4j.TablePut(byte[], int)
JNIEXPORT void JNICALL Java_jex_Jext4j_TablePut(JNIEnv *env, jobject self, jbyteArray value,
                                                jint column) {
    Jext *store = GetStore(env, self);
    ArrayCopy v(env, value);
    TablePut(store, v.bytes(), v.count(), column);
}

// jex.Jext4j.TableGetInteger(int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_TableGetInteger(JNIEnv *env, jobject self, jint column) {
    return TableGetInteger(GetStore(env, self), column);
}

// jex.Jext4j.TablePutInteger(int, int)
JNIEXPORT jint JNICALL Java_jex_Jext4j_TablePutInteger(JNIEnv *env, jobject self, jint integer,
                                                       jint column) {
    return TablePutInteger(GetStore(env, self), integer, column);
}

// ---- Service binding -----------------------------------------------------------------

// jex.Jext4j.Locate(byte[], byte[])
JNIEXPORT jint JNICALL Java_jex_Jext4j_Locate(JNIEnv *env, jobject self, jbyteArray libraryFile,
                                              jbyteArray entryName) {
    Jext *store = GetStore(env, self);
    ArrayCopy library(env, libraryFile);
    ArrayCopy entry(env, entryName);
    // Names holding a NUL name nothing loadable: -1, as for a missing name.
    if (library.holdsNul() || entry.holdsNul()) return -1;
    return Locate(store, library.text(), entry.text());  // returned, never recorded
}

// jex.Jext4j.CallJexi(byte[])
JNIEXPORT void JNICALL Java_jex_Jext4j_CallJexi(JNIEnv *env, jobject self, jbyteArray command) {
    // The command first: no memory for it (-1) is told before no store (-2).
    ArrayCopy c(env, command);
    Jext *store = GetStore(env, self);
    CallJexi(store, c.text());  // a null command calls nothing
}

// ---- Packed results (walks, many keys, faults), for the API of this package ---

}  // extern "C"

namespace {

// Writes a number as four bytes, least significant first.
void PutWord(char *at, std::uint32_t n) {
    at[0] = static_cast<char>(n & 0xFF);
    at[1] = static_cast<char>((n >> 8) & 0xFF);
    at[2] = static_cast<char>((n >> 16) & 0xFF);
    at[3] = static_cast<char>((n >> 24) & 0xFF);
}

// Appends n bytes behind their length as a word: the packed form in which
// strings cross to Java in one array.
void Pack(std::string &out, const char *bytes, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + 4 + n);
    PutWord(out.data() + at, static_cast<std::uint32_t>(n));
    if (n > 0) std::memcpy(out.data() + at + 4, bytes, n);
}

// The one form of every packed result of many strings (the walks, the
// values of many keys): a word for the number of strings, then the strings
// packed.  The word is written last, when they have been counted.
struct Packed {
    std::string packed = std::string(4, '\0');
    std::uint32_t count = 0;

    void Add(const char *bytes, std::size_t n) {
        Pack(packed, bytes, n);
        ++count;
    }
    jbyteArray Result(JNIEnv *env) {
        PutWord(packed.data(), count);
        return BytesResult(env, packed.data(), packed.size());
    }
};

// The strings of a packed array (lengths and bytes, as Pack writes them):
// false when the bytes are not such a sequence.
bool Unpack(const char *bytes, int32_t n, std::vector<const char *> &data,
            std::vector<int32_t> &lengths) {
    for (int32_t at = 0; at < n;) {
        if (n - at < 4) return false;
        const auto *u = reinterpret_cast<const unsigned char *>(bytes + at);
        const std::uint32_t len =
            u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
        at += 4;
        if (len > static_cast<std::uint32_t>(n - at)) return false;
        data.push_back(bytes + at);
        lengths.push_back(static_cast<int32_t>(len));
        at += static_cast<int32_t>(len);
    }
    return true;
}

// Takes the keys among unpacked strings (every `stride`th from the first)
// into `keys`, the NUL-ended copies the store's batch calls take (made as
// jex::Store's batch calls make them): false, with -202 recorded, when a
// key holds a NUL.
bool TakeKeys(Jext *store, const std::vector<const char *> &data,
              const std::vector<int32_t> &lengths, std::size_t stride, jex::detail::CKeys &keys) {
    for (std::size_t i = 0; i < data.size(); i += stride) {
        if (keys.add({data[i], static_cast<std::size_t>(lengths[i])})) continue;
        ReturnError(store, JEX_E_KEY_BAD_BYTE);
        return false;
    }
    return true;
}

// Adds an item of a raw list, decoded.
void AddItem(Packed &out, std::string &scratch, const char *raw, int32_t n) {
    scratch.resize(static_cast<std::size_t>(n));
    const int32_t got = n > 0 ? JexUnescape(scratch.data(), raw, n) : 0;
    out.Add(scratch.data(), static_cast<std::size_t>(got));
}

}  // namespace

extern "C" {

// jex.Jext4j.faultOf(byte[]): the text's first fault in one call, as three
// words: its kind (0 well-formed), its offset and the offset of the record
// that holds it; -101 in each for a null array.
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_faultOf(JNIEnv *env, jclass, jbyteArray text) {
    ArrayCopy t(env, text);
    JexTextFault where;
    std::int32_t parts[3] = {JEX_E_NULL_TEXT, JEX_E_NULL_TEXT, JEX_E_NULL_TEXT};
    if (JexFindFault(t.bytes(), static_cast<size_t>(t.count()), &where) != JEX_E_NULL_TEXT) {
        // The offsets are within the array, so they fit an int.
        parts[0] = where.fault;
        parts[1] = static_cast<std::int32_t>(where.offset);
        parts[2] = static_cast<std::int32_t>(where.record);
    }
    char out[sizeof parts];
    for (int i = 0; i < 3; ++i) PutWord(out + 4 * i, static_cast<std::uint32_t>(parts[i]));
    return BytesResult(env, out, sizeof out);
}

// jex.Jext4j.walkRecords(int, byte[], int): every record's key (and, with
// values not 0, its own first item decoded), packed with their number, in
// one walk.
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_walkRecords(JNIEnv *env, jclass, jint ref,
                                                         jbyteArray prefix, jint values) {
    Jext *store = StoreFromRef(ref);
    ArrayCopy p(env, prefix);
    JexRecordWalk walk;
    if (Refused(store, p) || RecordWalkBegin(store, &walk, prefix ? p.text() : nullptr) != 0)
        return BytesResult(env, "", 0);
    try {
        Packed out;
        std::string scratch;
        out.packed.reserve(std::strlen(store->text) / 2);  // most of it, grown at most a few times
        while (RecordWalkNext(&walk) == 1) {
            out.Add(walk.key, static_cast<std::size_t>(walk.keyLen));
            if (values == 0) continue;
            JexItemWalk first;
            ItemWalkBegin(&first, walk.value, walk.valueLen);
            if (ItemWalkNext(&first) == 1)
                AddItem(out, scratch, first.item, first.itemLen);
            else
                out.Add("", 0);
        }
        return out.Result(env);
    } catch (const std::bad_alloc &) {
        FatalExit(-1);
    }
}

// jex.Jext4j.putMany(int, byte[]): KeyPutMany of the packed keys and values
// (key, value, key, value ...); a key that holds a NUL is refused (-202).
JNIEXPORT void JNICALL Java_jex_Jext4j_putMany(JNIEnv *env, jclass, jint ref, jbyteArray packed) {
    Jext *store = StoreFromRef(ref);
    ArrayCopy p(env, packed);
    try {
        std::vector<const char *> data;
        std::vector<int32_t> lengths;
        if (!Unpack(p.bytes(), p.count(), data, lengths) || data.size() % 2 != 0) {
            ReturnError(store, JEX_E_NULL_VALUE);
            return;
        }
        jex::detail::CKeys keys(data.size() / 2);
        if (!TakeKeys(store, data, lengths, 2, keys)) return;
        std::vector<const char *> values;
        std::vector<int32_t> valueLengths;
        for (std::size_t i = 1; i < data.size(); i += 2) {
            values.push_back(data[i]);
            valueLengths.push_back(lengths[i]);
        }
        KeyPutMany(store, static_cast<int32_t>(values.size()), keys.pointers(), values.data(),
                   valueLengths.data());
    } catch (const std::bad_alloc &) {
        FatalExit(-1);
    }
}

// jex.Jext4j.getMany(int, byte[]): KeyGetMany of the packed keys; each
// key's value in the order asked (empty where a key has none), packed with
// their number, or nothing on a failure (the code recorded; -202 for a key that
// holds a NUL, -201 for keys not packed as the binding packs them).
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_getMany(JNIEnv *env, jclass, jint ref,
                                                     jbyteArray packed) {
    Jext *store = StoreFromRef(ref);
    ArrayCopy p(env, packed);
    try {
        std::vector<const char *> data;
        std::vector<int32_t> lengths;
        if (!Unpack(p.bytes(), p.count(), data, lengths)) {
            ReturnError(store, JEX_E_KEY_EMPTY);
            return BytesResult(env, "", 0);
        }
        jex::detail::CKeys keys(data.size());
        if (!TakeKeys(store, data, lengths, 1, keys)) return BytesResult(env, "", 0);
        std::vector<int32_t> valueLengths(data.size());
        char *values = KeyGetMany(store, static_cast<int32_t>(data.size()), keys.pointers(),
                                  valueLengths.data());
        if (store->rtCode < 0) {
            CopyFree(values);
            return BytesResult(env, "", 0);
        }
        Packed out;
        std::size_t at = 0;
        for (int32_t len : valueLengths) {
            out.Add(values + at, static_cast<std::size_t>(len));
            at += static_cast<std::size_t>(len);
        }
        CopyFree(values);
        return out.Result(env);
    } catch (const std::bad_alloc &) {
        FatalExit(-1);
    }
}

// jex.Jext4j.putItems(int, byte[], byte[]): KeyPutItems of the packed items.
JNIEXPORT void JNICALL Java_jex_Jext4j_putItems(JNIEnv *env, jclass, jint ref, jbyteArray key,
                                                jbyteArray packed) {
    Jext *store = StoreFromRef(ref);
    ArrayCopy k(env, key);
    ArrayCopy p(env, packed);
    if (Refused(store, k)) return;
    try {
        std::vector<const char *> items;
        std::vector<int32_t> lengths;
        if (!Unpack(p.bytes(), p.count(), items, lengths)) {
            ReturnError(store, JEX_E_NULL_VALUE);
            return;
        }
        KeyPutItems(store, k.text(), static_cast<int32_t>(items.size()), items.data(),
                    lengths.data());
    } catch (const std::bad_alloc &) {
        FatalExit(-1);
    }
}

// jex.Jext4j.walkItems(int, byte[]): ArrayFetch of the key, then every item
// of the list, decoded, packed with their number, in one walk.
JNIEXPORT jbyteArray JNICALL Java_jex_Jext4j_walkItems(JNIEnv *env, jclass, jint ref,
                                                       jbyteArray key) {
    Jext *store = StoreFromRef(ref);
    ArrayCopy k(env, key);
    if (Refused(store, k)) return BytesResult(env, "", 0);
    ArrayFetch(store, k.text());
    if (store->rtCode < 0) return BytesResult(env, "", 0);
    try {
        Packed out;
        std::string scratch;
        JexItemWalk walk;
        ItemWalkBegin(&walk, store->items, static_cast<int32_t>(std::strlen(store->items)));
        while (ItemWalkNext(&walk) == 1) AddItem(out, scratch, walk.item, walk.itemLen);
        return out.Result(env);
    } catch (const std::bad_alloc &) {
        FatalExit(-1);
    }
}

}  // extern "C"
