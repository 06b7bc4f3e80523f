/*
 * jext.h -- the Jex store: the store object and every store operation.
 *
 * A store (Jext) holds one flat byte string, the Jex text, plus two working
 * buffers.  This header is the reference for native callers: each operation,
 * the codes it records and who owns what it returns.
 *
 * Conventions
 *   - Every operation takes the store first.  Nearly all open with the
 *     prologue: a store that is not usable (a buffer pointer is null) records
 *     -1 unless an error is already pending, and the operation fails; a store
 *     with an error pending (rtCode negative) fails without touching
 *     anything.  "Fails" means: the empty result for text results, 0 for
 *     counts and parameters, -1 for the reserves, nothing for the rest.
 *   - Errors are sticky: an operation records a code only while rtCode is not
 *     negative, so the first error stays until getRtCode reads and resets it.
 *     Key checks and a few index checks write their result straight into
 *     rtCode (noted below as "writes"), which replaces a positive code.
 *   - Keys and texts are NUL-terminated byte strings.  Values are a pointer
 *     and a byte count and may hold any byte, NUL included.  Counts are
 *     signed 32-bit; a negative count is taken as 0 unless noted.
 *   - Text results (char *) point either into the store's own buffers or at
 *     the empty result.  They are never null, and the caller never frees
 *     them.  A pointer into the store stays valid until the next operation on
 *     that store; the empty result (an empty text whose 4 bytes in front read
 *     as a zero length) until the next failing operation in this module.
 *     Keep a result across operations with a counted copy (KeyGetCopy & co.).
 *   - Any pointer argument (key, prefix, path, table name, file name,
 *     command, data) may point into the buffers a store gave out -- a result
 *     passed back in, the text itself, the current list, the table name -- of
 *     the store the operation works on or of the other store of a copy: the
 *     operation behaves exactly as if it had been handed a private copy of
 *     the same bytes.  Such an argument is copied before anything changes:
 *     short ones (every key) without taking memory, longer ones on the heap;
 *     without memory for such a copy the operation records -1 and fails.
 *   - A missing key, item or row is never an error: reads give an empty value
 *     with rtCode 0.
 *   - Buffers, chained stores, temporary stores and counted copies come from
 *     the process heap, so any module of the process may grow, replace or
 *     free them.
 *
 * Return codes: the JEX_ names below, each with its meaning on its line
 * (JexCodeText gives that text).  Each operation says which codes it
 * records in rtCode and which it returns only; callers compare against the
 * names, never the numbers.
 */
#ifndef JEX_JEXT_H
#define JEX_JEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The return codes.  The numbers are part of the interface: stored codes,
 * peers and callers rely on them.  The comment on each line is the code's
 * meaning, the one text every front end shows for it: the build reads it
 * from here into JexCodeText and the Java binding's table, so a new code is
 * one line here.  Keep it one line, without quotes or backslashes. */
#define JEX_OK 0                       /* success */
#define JEX_E_UNUSABLE (-1)            /* store not usable or no memory, or a bridge call failed */
#define JEX_E_MISSING_BUFFER (-2)      /* a buffer is missing, or the library does not load */
#define JEX_E_BAD_SIGNATURE (-3)       /* not an initialised store, or no such library entry */
#define JEX_E_SMALL_UNIT (-4)          /* the store's unit size is below 2048 bytes */
#define JEX_E_TOO_LARGE (-100)         /* the text would grow beyond the store's maximum length */
#define JEX_E_NULL_TEXT (-101)         /* no text was given */
#define JEX_E_MALFORMED (-102)         /* the text is not a well-formed Jex text */
#define JEX_E_BAD_INDEX (-103)         /* the item index is outside 1 to the store's item limit */
#define JEX_E_KEY_TOO_LONG (-200)      /* the key is longer than 100 bytes */
#define JEX_E_KEY_EMPTY (-201)         /* the key is empty, or no key or table name was given */
#define JEX_E_KEY_BAD_BYTE (-202)      /* the key holds a backquote, a newline or a NUL byte */
#define JEX_E_UNRESOLVED (-300)        /* a nested key path does not resolve, or out of memory */
#define JEX_E_VALUE_TOO_LONG (-301)    /* the value or item list is longer than the store allows */
#define JEX_E_NULL_VALUE (-302)        /* no value was given */
#define JEX_E_BAD_TABLE_HEADER (-303)  /* the table header is malformed */
#define JEX_E_FILE_FAILED (-500)       /* a file cannot be opened, created, read or written */
#define JEX_E_ACTIVATION_FAILED (-601) /* the bridge cannot activate its automation object */
/* Locate's meanings of -2 and -3. */
#define JEX_E_NO_LIBRARY JEX_E_MISSING_BUFFER
#define JEX_E_NO_EXPORT JEX_E_BAD_SIGNATURE

/* The meaning of a return code, the text on its line above: a static
 * NUL-terminated text, never null.  Any number that is not a code above
 * (positive ones included) gives JEX_UNKNOWN_CODE_TEXT. */
#define JEX_UNKNOWN_CODE_TEXT "not a return code of the store"
const char *JexCodeText(int32_t code);

typedef struct Jext Jext;

/* A Jexi entry: a plain exported function of a service library, called with
 * the store and a NUL-terminated command that is valid during the call only.
 * Default C calling convention (the caller removes the arguments). */
typedef void (*JexiEntry)(Jext *store, const char *command);

/* Option bits. */
#define JEX_OPT_FALLBACK 1 /* a missing or empty key inherits from its parent */
#define JEX_OPT_NESTED 2   /* a tilde in a key separates nested path segments */

/* Limits and defaults. */
#define JEX_MAX_KEY 100   /* longest key, in bytes */
#define JEX_MIN_UNIT 2048 /* smallest unitSize and maxLen */
#define JEX_DEFAULT_MAXLEN 33554432
#define JEX_DEFAULT_MAXVALUE 4096
#define JEX_DEFAULT_MAXITEMS 1000
#define JEX_EMPTY_BLOCK 1024 /* size of the empty result block */
#define JEX_TABLE_NAME 64    /* tableName buffer, name of at most 63 bytes */

/* The store object.  The field order and widths are shared by every module
 * that touches a store: never reorder them. */
struct Jext {
    char *text;  /* the Jex text, NUL-terminated */
    char *value; /* the last decoded value: valueLen bytes and a NUL */
    char *items; /* the current item list / table row / key list */
    char tableName[JEX_TABLE_NAME];
    char signature[8];       /* proves to Check that this is an initialised store */
    int32_t unitSize;        /* allocation unit of the buffers, at least 2048 */
    int32_t capacity;        /* size in bytes of each of the three buffers */
    int32_t maxLen;          /* largest capacity growth may reach */
    int32_t maxValueLen;     /* longest raw value a put accepts */
    int32_t maxArrayItemNum; /* largest valid 1-based item index */
    int32_t valueLen;        /* length of the value in `value` */
    int32_t options;         /* JEX_OPT_* bits; other bits are stored, unused */
    int32_t colNum;          /* current table header */
    int32_t rowNum;
    int32_t startRow;
    int32_t rtCode;  /* sticky return code */
    int32_t status;  /* the caller's slot; stored and returned only */
    Jext *handle;    /* next store of a chain */
    void *module;    /* service library bound by Locate */
    void *bridge;    /* owned by the bound entry; never read or freed here */
    JexiEntry entry; /* Jexi entry bound by Locate */
};

/* ---- The store object ------------------------------------------------- */

/* Initialises fresh (or torn-down) memory as a store: limits and options to
 * their defaults, unitSize and capacity max(unitSize, 2048), three
 * zero-filled buffers.  Without memory the store is left not usable with
 * rtCode -1.  Never applied to a live store (its buffers would be lost). */
void JextInit(Jext *store, int32_t unitSize);

/* Releases the service binding and the three buffers of the store and of
 * every store chained behind it; rtCode becomes 0.  The structures stay
 * (not usable).  A chain that loops back is followed once round only. */
void JextTeardown(Jext *store);
/* (Each store of the chain is torn down once; closeHandle never tears down
 * the closing store itself, even when a loop runs through it.) */

/* 0 when intact; -1 null store, -2 a buffer missing, -3 bad signature,
 * -4 unitSize below 2048.  Neither reads nor writes rtCode. */
int32_t Check(const Jext *store);

/* Parameter accessors: prologue; a getter gives 0 and a setter does nothing
 * while the store is not usable or has an error pending.  Setters only
 * store: new limits take effect at the next reserve. */
int32_t getMaxLen(Jext *store);
void setMaxLen(Jext *store, int32_t n); /* raised to 2048 */
int32_t getUnitSize(Jext *store);
void setUnitSize(Jext *store, int32_t n); /* raised to 2048 */
int32_t getMaxValueLen(Jext *store);
void setMaxValueLen(Jext *store, int32_t n); /* raised to 1 */
int32_t getMaxArrayItemNum(Jext *store);
void setMaxArrayItemNum(Jext *store, int32_t n); /* stored unchanged */
int32_t getOption(Jext *store, int32_t mask);    /* options & mask */
void setOption(Jext *store, int32_t mask, int32_t on);

/* Accessors without the prologue: any store, any state. */
int32_t getRtCode(Jext *store);            /* returns rtCode, resets it to 0;
                                              -1 for a null store */
void setRtCode(Jext *store, int32_t code); /* any value */
int32_t getStatus(Jext *store);
void setStatus(Jext *store, int32_t n);
Jext *getHandle(Jext *store);
void setHandle(Jext *store, Jext *other); /* nothing is released */

/* Makes a new chained store on the process heap (JextInit'ed; not usable if
 * that found no memory) and links it as `handle`; the store linked before
 * stays valid and reachable through any pointer kept to it.  Returns the
 * new store, or null (and handle null) when no memory.  Records nothing.
 * The structure lives until the process ends. */
Jext *newHandle(Jext *store);

/* Tears down the chained store (and its chain) and sets handle to null.
 * The chained structure stays valid as a torn-down store. */
void closeHandle(Jext *store);

/* Result conventions.  The empty result is a zero-filled static block of
 * 1024 bytes per module; the pointer is its address + 4 (an empty text, with
 * a zero length word in front, the shape of an empty counted copy).
 * EmptyResult sets valueLen to 0 (store may be null).  ReturnValue ends an
 * operation that decoded n bytes into `value`.  ReturnError records `code`
 * (or -1 on a store that is not usable) and returns the empty result. */
char *EmptyResult(Jext *store);
char *ReturnValue(Jext *store, int32_t n);
char *ReturnError(Jext *store, int32_t code);

/* ---- Buffer capacity -------------------------------------------------- */

/* Both size the three buffers in whole units with 128 bytes of slack and
 * keep them while the surplus is within unitSize + 2 * maxValueLen.
 * 0 fits; -100 (recorded) the target exceeds maxLen, nothing changed;
 * -1 prologue failure, or no memory: then the old buffers, text and item
 * list are kept, the store stays usable and -1 is recorded.
 * ReserveText sizes for a whole text of `length` bytes (or the current
 * text, if longer); ReserveExtra for the current text plus `extra`.
 * New buffers carry the text whole and the item list (cut, never inside an
 * escape sequence, when the buffers shrink below it); the value is dropped,
 * valueLen kept while it still fits the new buffers (else 0). */
int32_t ReserveText(Jext *store, int32_t length);
int32_t ReserveExtra(Jext *store, int32_t extra);

/* ---- The Jex text format ---------------------------------------------- */

/* Pure functions; no store, no rtCode. */
int32_t JexValid(const char *text); /* 0, -101 null, -102 malformed */

/* Where and why a text stops being well-formed.  The comment on each line
 * is the fault's text (JexFaultText), read by the build like the codes'. */
#define JEX_FAULT_NONE 0               /* well-formed */
#define JEX_FAULT_NO_LEADING_NEWLINE 1 /* the text does not begin with a newline */
#define JEX_FAULT_KEY_NOT_ENDED 2      /* the record ends before a tilde has ended its key */
#define JEX_FAULT_SECOND_TILDE 3       /* a second unescaped tilde in one record */
#define JEX_FAULT_BACKQUOTE_IN_KEY 4   /* a backquote in a key (escapes belong to values) */
#define JEX_FAULT_BAD_ESCAPE 5         /* a backquote not followed by a digit 0 to 4 */
#define JEX_FAULT_NUL_BYTE 6           /* a NUL byte (a Jex text holds none) */
#define JEX_UNKNOWN_FAULT_TEXT "not a fault of a text"
typedef struct JexTextFault {
    int32_t fault; /* JEX_FAULT_* */
    size_t offset; /* the byte at which the text stops being well-formed (its
                      length when it ends too early) */
    size_t record; /* where the record that holds that byte starts */
} JexTextFault;
/* The rule JexValid applies, in one pass over `length` bytes of `text`, and
 * where it first fails.  0 well-formed, -102 malformed, -101 null text (any
 * length).  `where` (may be null) receives the fault: JEX_FAULT_NONE with
 * offsets 0 for a well-formed text.  The bytes need no NUL; a NUL byte
 * among them is a fault of its own, which JexValid, reading up to the NUL,
 * cannot see.  So on a text without NUL bytes the two agree.  Lengths and
 * offsets are size_t, not int32_t: a file checked before it is loaded may
 * be longer than any store. */
int32_t JexFindFault(const char *text, size_t length, JexTextFault *where);
/* The text of a JEX_FAULT_ kind, never null (JEX_UNKNOWN_FAULT_TEXT for any
 * other number). */
const char *JexFaultText(int32_t fault);

int32_t JexValidKey(const char *key); /* 0, -200, -201, -202 */
/* Writes the escaped form of n bytes and a NUL; dst holds 2n + 1 bytes. */
void JexEscape(const char *src, int32_t n, char *dst);
/* Decodes n source bytes into dst (at most n bytes), returns the count; no
 * NUL appended.  A backquote that is the last source byte is copied. */
int32_t JexUnescape(char *dst, const char *src, int32_t n);
int32_t CountChar(const char *s, char c);
/* 0 when text begins with every byte of prefix, else -1. */
int32_t ComparePrefix(const char *prefix, const char *text);
/* First byte equal to a or b, or null when the NUL comes first. */
char *FindEither(const char *s, char a, char b);
/* The n-th occurrence of c (n below 1 counts as 1), or null. */
char *FindNth(const char *s, char c, int32_t n);

/* ---- Key lookup ------------------------------------------------------- */

/* The decoded first item of the key's first record, in `value` with
 * valueLen; inheritance fallback (options & 1) retries the key cut at its
 * last '|' while the value is missing or empty.  KeyGet follows nested paths
 * (a tilde in the key, options & 2); KeyGetFlat never does.  Writes the key
 * check (-200/-201/-202) into rtCode. */
char *KeyGet(Jext *store, const char *key);
char *KeyGetFlat(Jext *store, const char *key);
/* The value's first four bytes, little-endian; 0 when none (bytes missing
 * from a short value read as 0). */
int32_t KeyGetInteger(Jext *store, const char *key);
/* 1 when the key has a non-empty value, else 0. */
int32_t KeyIfDef(Jext *store, const char *key);

/* ---- Key storing and removal ------------------------------------------ */

/* Removes every record of the key and appends one record (newline, key,
 * tilde, escaped value) at the end of the text; n of 0 (or negative) only
 * removes.  0, or the negative code recorded: -200/-201/-202 (key),
 * -301 n > maxValueLen, -302 null value, -100 no room below maxLen,
 * -1 no memory.  Every failure leaves the text, and the key's old value, as
 * they were.  KeyPut follows nested paths; KeyPutFlat never does. */
int32_t KeyPut(Jext *store, const char *key, const char *value, int32_t n);
int32_t KeyPutFlat(Jext *store, const char *key, const char *value, int32_t n);
int32_t KeyPutInteger(Jext *store, const char *key, int32_t v);
/* Removes every record of the key (a tilde in the key is literal). */
void KeyRemove(Jext *store, const char *key);
/* Removes every record of an unchecked key in one compacting pass. */
void RemoveRecords(Jext *store, const char *key);

/* ---- Nested key paths ------------------------------------------------- */

/* Each segment between tildes is a key of the Jex text held by the value of
 * the segment before it.  Every level, the store's own included, is read as
 * a store with the defaults of a new store would read it (fallback on,
 * maxValueLen 4096); deeper levels live in such temporary stores.  -300 when
 * a level cannot be held (for a get also a store text a new store would
 * refuse).  A failed put leaves the store's text unchanged. */
char *KeyGetNested(Jext *store, const char *key);
int32_t KeyPutNested(Jext *store, const char *key, const char *value, int32_t n);
/* Removal that follows a nested path: KeyRemove for a key without a tilde
 * (or with nesting off); for a path, the innermost key is removed only
 * where the path leads to it through each level's own record, never
 * through inheritance (so it never writes a record that was not there),
 * and every enclosing text is then written back, a key left empty being
 * removed.  A path that leads nowhere removes nothing and is no error.
 * 0, or the codes of KeyPut with a path (-201 an empty segment, -200/-202,
 * -300); a failure leaves the text as it was. */
int32_t KeyRemovePath(Jext *store, const char *key);
/* The level a nested path leads to, as a store of its own, for the
 * operations that take a tilde literally (item lists, key lists, walks):
 * KeyGetM, KeyPutM, ArrayFetch, KeyPutItems, RecordWalkBegin and the rest
 * run at `store` with `key`, as on any store.  For a nested path (nesting
 * on, a tilde in the key) the level is a new store (JextInit, unit size 0:
 * a new store's limits, fallback and nesting on) holding the value of the
 * path before its last tilde as KeyGet reads it (empty for a missing key
 * or an empty value; a value that is no Jex text is taken as it is), and
 * `key` is the path's last segment (empty for a path ending in a tilde).
 * For any other key the level is the store itself and `key` the key as
 * given: nothing is made, and the operation applies its own rules.  The
 * caller owns the structure and keeps it where it is (the level's store
 * lives in it); `store`, `key` and whatever an operation at the level
 * gives out stay valid until PathLevelEnd, which ends every begin. */
typedef struct JexPathLevel {
    Jext *store;     /* where the operation runs */
    const char *key; /* the key it takes there */
    /* the level's own */
    Jext level;
    char *path; /* a heap copy of the path, cut at its last tilde */
} JexPathLevel;
/* 0 when the operation may run at the level (always, for a key that is no
 * nested path); -1 for a null store (returned only).  For a path: the
 * prologue's failure; the codes KeyGet of the path before the last tilde
 * records (-200/-201/-202, -300); -300 no memory for the copy of the path;
 * -1 or -100 the level's store cannot be made or hold the text.  Each is
 * recorded in the store.  After a failure `store` and `key` are the
 * store's and the key's own, so an operation run anyway does what the
 * pending code lets it: nothing. */
int32_t PathLevelBegin(Jext *store, const char *key, JexPathLevel *at);
/* Ends the level of a PathLevelBegin, whatever it returned: with putBack
 * not 0, a level the operation left without error is written back as the
 * value of the path before its last tilde (KeyPut: a level left empty
 * removes that key, and the codes of KeyPut with a path); a level left
 * with an error records its code in the store.  The level's store and the
 * path's copy are released.  Returns the store's rtCode. */
int32_t PathLevelEnd(Jext *store, JexPathLevel *at, int32_t putBack);
/* JextInit(store, unitSize) then setJex(store, text); the store's rtCode. */
int32_t JextFromText(Jext *store, const char *text, int32_t unitSize);

/* ---- Item lists -------------------------------------------------------- */

/* Items are escaped and joined by bare '|'; numbered from 1; a valid index
 * is 1..maxArrayItemNum (else -103).  The current list lives in `items`.
 * Operations whose int result has no meaning return rtCode afterwards. */
int32_t ArrayFetch(Jext *store, const char *key); /* load key's raw list */
int32_t ArrayNew(Jext *store);                    /* empty list; 0 on success */
/* Stores the current list as the key's value (at the end of the text);
 * returns its length, 0 when empty (the key is then removed).  A failure
 * keeps the key's old list. */
int32_t ArraySave(Jext *store, const char *key);
char *ArrayGet(Jext *store, int32_t index);
int32_t ArrayGetInteger(Jext *store, int32_t index);
/* Replaces item index, padding with empty items; never resizes (-301 when
 * index + list length + 2 * length + 128 > capacity); -302 null data. */
int32_t ArrayPut(Jext *store, const char *data, int32_t length, int32_t index);
int32_t ArrayPutInteger(Jext *store, int32_t v, int32_t index);
int32_t ArrayItemNum(Jext *store); /* writes 0 into rtCode */
int32_t ArrayRemoveItem(Jext *store, int32_t index);
/* Walks over the current list.  ArrayGet and ArrayPut (and TableGet,
 * TablePut, their integer, string and copy forms) remember where the item
 * they reached begins, beside the store (the store object has no field for
 * it), and a later call with the same or a higher index counts on from
 * there: a loop over i = 1..n costs one pass over the list, not n.  Results
 * are exactly those of counting from the start.  ArrayRemoveItem counts on
 * from the place as well, and then forgets it.  The place is used only
 * while it provably holds, otherwise the call counts from the start:
 *   - every other operation on the store forgets it, except the reads that
 *     leave the list alone (KeyGet, KeyGetFlat, KeyGetInteger, KeyIfDef,
 *     KeyGetM, KeyGetMInteger, getJex, getLen and their copy forms), so a
 *     walk may look up each key it lists; CallJexi forgets it before and
 *     after the entry (which works with its own copy of the library);
 *     JextInit and JextTeardown forget it;
 *   - it is not used when the store's item buffer or its size has changed,
 *     or when the list's first 8 bytes, or the 8 bytes in front of the item
 *     and its separator, differ from what they were.
 * A caller that writes the item buffer by hand anywhere else between two
 * calls of a walk (a change that keeps those bytes can move the separators
 * in between unseen) calls ArrayItemNum, which forgets the place, before
 * the walk goes on.  The places are shared by every thread of the module;
 * a store is still used by one thread at a time. */
/* Direct forms.  KeyGetM, KeyPutM and KeyPutMInteger test the index before
 * the prologue and write -103 over any code.  KeyGetM inherits item by
 * item; KeyPutM saves under the key itself (parent unchanged). */
char *KeyGetM(Jext *store, const char *key, int32_t index);
int32_t KeyGetMInteger(Jext *store, const char *key, int32_t index);
int32_t KeyPutM(Jext *store, const char *key, const char *data, int32_t length, int32_t index);
int32_t KeyPutMInteger(Jext *store, const char *key, int32_t v, int32_t index);
int32_t KeyPutPair(Jext *store, const char *key, int32_t a, int32_t b);
int32_t KeyGetPair(Jext *store, const char *key, int32_t *a, int32_t *b);

/* ---- Tables ------------------------------------------------------------ */

/* Header record "name|#" holds "cols|rows|start"; row n is "name|n".  The
 * empty name is a table name like any other, the one a new store starts
 * with: its header is "|#" and its rows "|n" (with the fallback on, a
 * missing row or header falls back to the empty key and records -201). */
void TableCreate(Jext *store, const char *name); /* -201 null name */
void TableOpen(Jext *store, const char *name);   /* -201 null name, -303 bad header */
int32_t TableSave(Jext *store, int32_t cols, int32_t rows, int32_t start);
/* No prologue: any store, rtCode untouched. */
int32_t TableGetColNum(const Jext *store);
int32_t TableGetRowNum(const Jext *store);
int32_t TableGetStartRow(const Jext *store);
int32_t TableFetchRow(Jext *store, int32_t row);
int32_t TableNewRow(Jext *store);
int32_t TableSaveRow(Jext *store, int32_t row);
int32_t TablePut(Jext *store, const char *data, int32_t length, int32_t column);
char *TableGet(Jext *store, int32_t column);
int32_t TableGetInteger(Jext *store, int32_t column);
int32_t TablePutInteger(Jext *store, int32_t v, int32_t column);

/* ---- Key enumeration and copying --------------------------------------- */

/* The current list becomes the keys of every record (KeyList) or of the
 * prefix's family (the prefix itself and keys below "prefix|"), in text
 * order, escaped.  Buffers grow as needed (-100 beyond maxLen). */
int32_t KeyList(Jext *store);
int32_t KeyListFamily(Jext *store, const char *prefix);
/* The family test every prefix operation uses: 1 when the key of keyLen
 * bytes (a record's key, up to its tilde) is the prefix itself or begins
 * with "prefix|", else 0 (also for a null key or prefix).  Compared within
 * the key only: a key never holds a tilde, so a prefix that does has no
 * members.  Pure: no store, no rtCode. */
int32_t KeyInFamily(const char *key, int32_t keyLen, const char *prefix);
/* Copy the key's list (or every family member's) from source to
 * destination; the outcome is recorded in the source.  Source and
 * destination may be the same store. */
void KeyCopy(Jext *source, Jext *destination, const char *key);
void KeyCopyFamily(Jext *source, Jext *destination, const char *prefix);

/* ---- Many keys in one call ------------------------------------------------ */

/* Puts n keys: keys[i] with the lengths[i] bytes of values[i] (a length of
 * 0 or less removes the key), as n KeyPut calls in that order would, and
 * leaves exactly the text they would leave and records the code the first
 * of them to fail would record.  Every key and value is checked first;
 * then the records of every key put are found (for a few keys in a large
 * text by the record finder, a scan a key as KeyPut makes, else in one pass
 * over the records) and removed in one pass, and the new records appended
 * in the order of each key's last put.  A key with a tilde (a
 * nested path, or a literal tilde with nesting off) and a key or value a
 * check refuses are put by KeyPut itself, in their places in the order,
 * and the runs of keys between them as above: one pass of the text a run
 * and a KeyPut such a key.  Where a run's records, every value counted
 * escaped, could take the text to where a reserve is refused for maxLen,
 * each put's own reserve is followed with the exact lengths (one more pass);
 * put one by one (a scan of the text each) are only the keys of a run where
 * one of those reserves could be refused, or put while the buffers are
 * larger than maxLen (there each put's own room rule decides).  0, or
 * the code recorded (-200/-201/-202, -301, -302, -100, -300, -1); on every
 * failure the text is as it was.  Arguments may lie in the store's
 * buffers: they are read as they were when the call began. */
int32_t KeyPutMany(Jext *store, int32_t n, const char *const *keys, const char *const *values,
                   const int32_t *lengths);
/* Reads n keys as n KeyGet calls would (fallback, nested paths): one pass
 * over the text for every key without a tilde (for a few keys in a large
 * text, a scan a key as KeyGet makes, and one for a level above a key only
 * where the key has no value).  Returns a counted copy
 * (free it with CopyFree) holding the values one after another, lengths[i]
 * bytes each; the empty result with every length 0 when all are empty or
 * on a failure, which records the code the first of the KeyGet calls to
 * fail would record (a key's check, -201 for a key that inherits up to an
 * empty top level such as "|x", a path's codes; no memory for the copy
 * -300).  Keys may lie in the store's buffers: they are read as they were
 * when the call began.  Changes neither the text nor the current list. */
char *KeyGetMany(Jext *store, int32_t n, const char *const *keys, int32_t *lengths);
/* Builds the list of n items (items[i], lengths[i] bytes each) in one pass
 * as the current list and saves it under the key (ArraySave): the text that
 * ArrayNew, ArrayPut of items 1..n and ArraySave would leave, without the
 * item limit and with room for a list of any length up to maxLen.  -302
 * a null item, -301 an item longer than maxValueLen; ArraySave's result. */
int32_t KeyPutItems(Jext *store, const char *key, int32_t n, const char *const *items,
                    const int32_t *lengths);

/* ---- Walks: cursors over the records and over the items of a list ------ */

/* A walk over the records of a store's text, in text order, optionally of
 * one key family; every record is met once, a key written twice twice.  It
 * reads the text in place in one pass (the scan that KeyList uses) and
 * changes nothing: not the text, the current list, the value or rtCode.
 * The caller owns the structure (on its stack, say); the walk holds no
 * memory and needs no ending.  After a step that returned 1, key and value
 * point into the store's text: keyLen bytes of the key as written (not
 * NUL-terminated) and valueLen bytes of its raw value, every item, escaped
 * (decode with JexUnescape, split with an item walk).  The other fields
 * are the walk's own.
 *
 * Validity: a walk, and the pointers it gave out, hold until the next
 * operation that writes the store's text or replaces its buffers (a put,
 * a save, setJex, a load, a reserve, teardown).  A step that finds the
 * store's text buffer or its size changed since the walk began ends the
 * walk with -1 (returned only) instead of reading on; a change that keeps
 * them (a put that fits) is not seen, so a caller that changes the store
 * during a walk begins a new one.  No item limit applies to a walk. */
typedef struct JexRecordWalk {
    const char *key;
    int32_t keyLen;
    const char *value;
    int32_t valueLen;
    /* the walk's own */
    const Jext *store;
    const char *text;
    int32_t capacity;
    int32_t next;
    char prefix[JEX_MAX_KEY + 1];
    int32_t family;
} JexRecordWalk;

/* Begins a walk over every record (prefix null) or over the records of
 * the prefix's family (KeyInFamily).  Prologue (the current list is kept);
 * a prefix is checked as KeyListFamily checks it (writes -200/-201/-202).
 * Returns 0, or the code; a walk that did not begin meets no record. */
int32_t RecordWalkBegin(Jext *store, JexRecordWalk *walk, const char *prefix);
/* The next record: 1 (key and value set), 0 at the end, -1 when the store
 * changed as described above (or walk is null). */
int32_t RecordWalkNext(JexRecordWalk *walk);

/* A walk over the items of a raw list of `length` bytes: the current list
 * (store->items), a record's value from a record walk, any list.  Items
 * are met in order, numbered from 1; the empty list has none, "a|" has
 * two.  item points at itemLen raw (escaped) bytes inside the list; the
 * list must stay as it is during the walk.  No item limit applies. */
typedef struct JexItemWalk {
    const char *item;
    int32_t itemLen;
    int32_t index;
    /* the walk's own */
    const char *next;
    const char *end;
} JexItemWalk;

void ItemWalkBegin(JexItemWalk *walk, const char *list, int32_t length);
/* The next item: 1, or 0 at the end. */
int32_t ItemWalkNext(JexItemWalk *walk);

/* ---- Whole text and files ---------------------------------------------- */

/* Replace the text (-101 null; -100 too large; both keep the old text). */
void setJex(Jext *store, const char *text);
void setJexN(Jext *store, const char *bytes, int32_t length);
char *getJex(Jext *store); /* the store's own buffer; valid until the next
                              operation that writes the text */
int32_t getLen(Jext *store);
void Clear(Jext *store); /* empties text and item list */
/* Replace the text with a file's bytes up to its first NUL.  -500 cannot
 * open or read in full (also a failed close), -300 no memory, -100 too
 * large (a file that can never fit is refused before any buffer is taken).  A
 * failure keeps the old text. */
void JexLoad(Jext *store, const char *fileName);
/* Write the text to a file.  Where a new file can be what the old one was
 * (a regular file with one link whose owner, group and rights the writer can
 * give it, in a folder the writer may add to), the file is replaced
 * atomically: written to a new file beside it, flushed, renamed over it, so
 * a failure leaves the old file intact.  Elsewhere (several links, another
 * owner, a closed folder, a device, a dangling link) it is written in place
 * through the file as it is, which a failure may leave incomplete.  A link is
 * followed once; a name swapped for another file or a link while the dump
 * runs is not written (-500).  -500 on any failure, with no temporary file
 * left behind. */
void JexDump(Jext *store, const char *fileName);

/* ---- Result copies and convenience forms ------------------------------- */

/* A counted copy: a process-heap block of L + 6 bytes; the pointer returned
 * is its data part, with L as a 32-bit word in front, then L bytes, a NUL and
 * the mark 'm'.  Owned by the caller until CopyFree; any module may free
 * it.  Every copy operation returns a copy or the empty result, never null. */
char *CopyNew(const char *data, int32_t length);
char *CopyResult(Jext *store, const char *data, int32_t length); /* -300 */
/* Frees a copy once, like free: a copy freed already, or a pointer that is
 * not a copy, must not be passed again.  Null and the empty result are
 * accepted and free nothing. */
void CopyFree(char *copy);
int32_t CopyLen(const char *copy); /* 0 for null */
char *getJexCopy(Jext *store);
char *KeyGetCopy(Jext *store, const char *key);
char *KeyGetMCopy(Jext *store, const char *key, int32_t index);
char *ArrayGetCopy(Jext *store, int32_t index);
char *TableGetCopy(Jext *store, int32_t column);
/* NUL-terminated values; a null value writes -302 at once, whatever rtCode
 * held. */
int32_t KeyPutString(Jext *store, const char *key, const char *value);
int32_t KeyPutMString(Jext *store, const char *key, const char *value, int32_t index);
int32_t ArrayPutString(Jext *store, const char *value, int32_t index);
int32_t TablePutString(Jext *store, const char *value, int32_t column);
/* Copies text into a buffer of size bytes, NUL-filled, at most size - 1
 * characters kept; a size below 1 writes nothing.  Returns buffer. */
char *BoundedCopy(char *buffer, const char *text, int32_t size);

/* ---- Service entry binding --------------------------------------------- */

/* Loads a service library and finds its Jexi entry: 0 bound; -1 a null
 * name; -2 the library does not load (an empty library name included, which
 * never binds the running program); -3 no such export (the library is
 * released again).  Returned only; works in any store state.  A second
 * Locate keeps the first library loaded. */
int32_t Locate(Jext *store, const char *libraryFile, const char *entryName);
/* Calls the bound entry with (store, command), whatever rtCode holds.  With
 * no entry bound nothing is called and nothing recorded. */
void CallJexi(Jext *store, const char *command);
/* Releases the bound library once; module and entry become null. */
void Unlocate(Jext *store);

#ifdef __cplusplus
}
#endif

#endif /* JEX_JEXT_H */
