/**
 * The Jex store: an in-memory key/value store whose whole content is one
 * text, the Jex text. {@link jex.JexStore} is the API for new programs
 * (values as {@code String} or {@code byte[]}, a missing key as an empty
 * {@code Optional}, store errors as {@link jex.JexException});
 * {@link jex.Jext4j} is the legacy class (byte arrays, a sticky return
 * code). Both run on the same native library, which the jar carries.
 *
 * <h2 id="codes">Return codes</h2>
 *
 * <p>A failed operation gives a negative code: {@link jex.JexException#code()}
 * for {@code JexStore}, {@link jex.Jext4j#getRtCode()} for the legacy class.
 * The numbers are stable; {@link jex.JexException#meaning(int)} gives the
 * text of each, and the C header {@code jex/jext.h} names them and says
 * which operation records which.
 *
 * <table>
 * <caption>The store's return codes</caption>
 * <tr><th>code</th><th>name in jext.h</th><th>in short</th></tr>
 * <tr><td>0</td><td>JEX_OK</td><td>success</td></tr>
 * <tr><td>-1</td><td>JEX_E_UNUSABLE</td><td>store not usable, no memory</td></tr>
 * <tr><td>-2</td><td>JEX_E_MISSING_BUFFER, JEX_E_NO_LIBRARY</td>
 *     <td>Check: a buffer is missing; Locate: no such library</td></tr>
 * <tr><td>-3</td><td>JEX_E_BAD_SIGNATURE, JEX_E_NO_EXPORT</td>
 *     <td>Check: not a store; Locate: no such entry</td></tr>
 * <tr><td>-4</td><td>JEX_E_SMALL_UNIT</td><td>Check: unit size below 2048</td></tr>
 * <tr><td>-100</td><td>JEX_E_TOO_LARGE</td><td>text would outgrow the store</td></tr>
 * <tr><td>-101</td><td>JEX_E_NULL_TEXT</td><td>no text</td></tr>
 * <tr><td>-102</td><td>JEX_E_MALFORMED</td><td>malformed Jex text</td></tr>
 * <tr><td>-103</td><td>JEX_E_BAD_INDEX</td><td>item index out of range</td></tr>
 * <tr><td>-200</td><td>JEX_E_KEY_TOO_LONG</td><td>key over 100 bytes</td></tr>
 * <tr><td>-201</td><td>JEX_E_KEY_EMPTY</td><td>empty key or table name</td></tr>
 * <tr><td>-202</td><td>JEX_E_KEY_BAD_BYTE</td><td>backquote, newline or NUL in a key</td></tr>
 * <tr><td>-300</td><td>JEX_E_UNRESOLVED</td><td>nested path does not resolve</td></tr>
 * <tr><td>-301</td><td>JEX_E_VALUE_TOO_LONG</td><td>value or item list too long</td></tr>
 * <tr><td>-302</td><td>JEX_E_NULL_VALUE</td><td>no value</td></tr>
 * <tr><td>-303</td><td>JEX_E_BAD_TABLE_HEADER</td><td>malformed table header</td></tr>
 * <tr><td>-500</td><td>JEX_E_FILE_FAILED</td><td>file cannot be read or written</td></tr>
 * <tr><td>-601</td><td>JEX_E_ACTIVATION_FAILED</td><td>automation object not activated</td></tr>
 * </table>
 *
 * <h2 id="threads">Threads</h2>
 *
 * <ul>
 * <li>Distinct stores may be used from distinct threads at the same time:
 * the native library shares nothing between stores that is not safe for
 * that.</li>
 * <li>One store is meant for one thread at a time. A {@code JexStore}
 * holds a lock for each call on it (shared with the stores chained behind
 * it): calls from several threads run one after the other, {@code close()}
 * waits for the call under way, and a call that comes after a close throws
 * {@link java.lang.IllegalStateException}; misuse never ends the JVM. The
 * legacy {@code Jext4j} locks nothing: two threads in one of its stores at
 * once (a {@code close()} among them) may corrupt its text or crash the
 * JVM.</li>
 * <li>A store and the stores chained behind it count as one store: they are
 * torn down together.</li>
 * <li>A store that is never closed is freed by a cleaner thread once it is
 * unreachable, so never while a thread still uses it.</li>
 * <li>A service entry bound with {@code Locate} runs in the thread that
 * calls {@code CallJexi}.</li>
 * <li>The static methods ({@link jex.JexStore#path(String...)},
 * {@link jex.JexException#meaning(int)}) touch no store and are safe from
 * any thread.</li>
 * </ul>
 *
 * <h2 id="paths">Nested paths</h2>
 *
 * <p>A value may itself be a Jex text, so stores nest inside values. A key
 * with tildes, such as {@code "config~db~host"} (or
 * {@code JexStore.path("config", "db", "host")}), is a nested path: its
 * first segment is a key of the store, each further segment a key of the
 * text held by the value before it, and the last one the key read or
 * written.
 *
 * <ul>
 * <li>{@code get}, {@code getMany}, {@code getInt}, {@code contains}, {@code put} and
 * {@code putInt} of {@code JexStore} (and {@code KeyGet}, {@code KeyPut}
 * and the forms built on them in {@code Jext4j}) follow paths. A put creates
 * the levels that are missing; a get of a path whose outer key is missing
 * finds nothing (an empty {@code Optional}, not an error); putting an empty
 * value removes the innermost key, and a level left empty is removed with
 * it.</li>
 * <li>{@code remove}, {@code items}, {@code putItems} and {@code family}
 * of {@code JexStore} follow paths too. {@code remove} takes out the
 * innermost key only where the path leads to it through each level's own
 * record, never through inheritance, and removes a level it leaves empty;
 * {@code items}, {@code putItems} and {@code family} work on the level the
 * path leads to (read as {@code get} reads it), and {@code family} gives
 * its keys with the path in front. {@code keys} takes no key; a table name
 * ({@code table}, {@code putTable}) and the keys of {@code Jext4j}'s other
 * natives take a tilde as an ordinary byte.</li>
 * <li>Each segment is a key of its level: 1 to 100 bytes, no backquote, no
 * newline; an empty segment (two tildes in a row, a tilde at either end)
 * fails with -201 when its level is reached. A get also checks the whole
 * path as one key (at most 100 bytes); a put checks it segment by
 * segment.</li>
 * <li>The levels inside a value are read as a new store reads them: a
 * missing key inherits from its parent there, and a value written below
 * the top level may be at most 4096 bytes (-301), whatever the store's own
 * limits.</li>
 * <li>A nested get or put copies every enclosing text once per call, so its
 * cost grows with the size of those texts.</li>
 * </ul>
 */
package jex;
