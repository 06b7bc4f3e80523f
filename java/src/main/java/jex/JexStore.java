package jex;

import java.io.IOException;
import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.concurrent.locks.ReentrantLock;
import java.util.function.BiFunction;
import java.util.function.Consumer;

/**
 * A Jex store for new programs: an in-memory key/value store whose whole
 * content is one text. Strings are UTF-8; {@code byte[]} forms take raw
 * bytes. A missing key is an empty {@link Optional}; a failed operation
 * throws a {@link JexException} with the store's code, the operation and
 * its argument; a closed store throws {@link IllegalStateException} before
 * anything reaches the native library.
 *
 * <p>Nested paths: every operation that takes a key ({@code get},
 * {@code put}, {@code getInt}, {@code putInt}, {@code contains},
 * {@code remove}, {@code items}, {@code putItems}, {@code family}) follows a
 * key that holds {@link #PATH_SEPARATOR} into the stores nested as values,
 * as {@code get} and {@code put} do.
 *
 * <p>Loading: {@link #load(Path)}, {@link #of(String)} and
 * {@link #setText(String)} take any bytes, as the store does (a text that is
 * not well-formed reads as whatever records the store finds in it). Reach
 * for {@link #loadChecked(Path)}, {@link #ofChecked(String)} and
 * {@link #setTextChecked(String)} for text from outside: they refuse a text
 * that is not well-formed with a {@link MalformedTextException} that says at
 * which byte and why.
 *
 * <pre>{@code
 * try (JexStore store = JexStore.create()) {
 *     store.put("name", "Ada");
 *     String name = store.get("name").orElse("?");
 *     store.dump(Path.of("people.jex"));
 * }
 * }</pre>
 *
 * <p>A store is meant for one thread at a time. Calls from several threads
 * at once are taken one after the other, and a call that meets a store
 * closed by another thread throws {@link IllegalStateException}; a close
 * waits for the call under way (the
 * <a href="package-summary.html#threads">threading rules</a>). A store that
 * is never closed is freed once it is unreachable. Each store wraps one
 * {@link Jext4j}. Which operations follow a nested path such as
 * {@code "config~host"}: <a href="package-summary.html#paths">nested
 * paths</a>; the codes a {@link JexException} carries:
 * <a href="package-summary.html#codes">return codes</a>.
 */
public final class JexStore implements AutoCloseable {

    private static final Cleaner CLEANER = Cleaner.create();

    /** Separates the segments of a nested key path. */
    public static final String PATH_SEPARATOR = "~";

    // Lists sized from numbers of the text start no larger than this.
    private static final int PRESIZE = 1024;

    private final Jext4j j; // used inside a Call only (c.j, and the helpers below that a Call runs)
    private final int ref; // j's store reference, for the return code
    private final Cleaner.Cleanable cleanable; // null for a chained store
    private final JexStore front; // the store this one is chained behind, or null
    // One lock for a store and every store chained behind it: closing the
    // front store tears the chained ones down, so no call on any of them may
    // be under way then.
    private final ReentrantLock lock;
    private final Call call; // the one Call of this store, made once
    private final List<JexStore> chained = new ArrayList<>();
    private JexStore linked; // the chained store closeChain would tear down
    private volatile boolean closed;

    /**
     * Frees a store that was never closed; holds the legacy object and the
     * lock only, never the JexStore. It takes the lock, so even a store that
     * became unreachable during its own call is freed after that call.
     */
    private record Destroy(Jext4j j, ReentrantLock lock) implements Runnable {
        @Override
        public void run() {
            lock.lock();
            try {
                j.DestroyJext4j();
            } finally {
                lock.unlock();
            }
        }
    }

    /**
     * A call under way: every method that reaches the native library holds
     * one, {@code try (Call c = enter()) { ... c.j ... }}, so that no close,
     * no other call and no Cleaner frees the store under it.
     */
    private final class Call implements AutoCloseable {
        final Jext4j j = JexStore.this.j;

        @Override
        public void close() {
            lock.unlock();
            // The store stays reachable until its own call is over: the
            // Cleaner never runs in the middle of it.
            Reference.reachabilityFence(JexStore.this);
        }
    }

    private JexStore(Jext4j j, JexStore front) {
        this.j = j;
        this.ref = j.reference();
        this.front = front;
        this.lock = front == null ? new ReentrantLock() : front.lock;
        this.call = new Call(); // after j
        this.cleanable = front == null ? CLEANER.register(this, new Destroy(j, lock)) : null;
    }

    /**
     * A new, empty store.
     *
     * @return the store
     */
    public static JexStore create() {
        return new JexStore(Jext4j.create(), null);
    }

    /**
     * A new store holding a text.
     *
     * @param text the Jex text
     * @return the store
     * @throws JexException when the text does not fit
     */
    public static JexStore of(String text) {
        return filled(store -> store.setText(text));
    }

    /**
     * A new store holding a text that must be well-formed.
     *
     * @param text the Jex text
     * @return the store
     * @throws MalformedTextException when the text is not well-formed
     * @throws JexException when it does not fit
     */
    public static JexStore ofChecked(String text) {
        return filled(store -> store.setTextChecked(text));
    }

    /** A new store filled by `fill`; closed again when that fails. */
    private static JexStore filled(Consumer<JexStore> fill) {
        JexStore store = create();
        try {
            fill.accept(store);
        } catch (RuntimeException e) {
            store.close();
            throw e;
        }
        return store;
    }

    /**
     * A new store holding a file's text.
     *
     * @param file the file to read
     * @return the store
     * @throws JexException with -500 when the file cannot be read, whose
     *     cause is the {@link IOException} that says why
     */
    public static JexStore load(Path file) {
        byte[] name = fileName("load", file);
        return filled(store -> {
            try (Call c = store.enter()) {
                c.j.JexLoad(name);
                store.checkFile("load", file, false);
            }
        });
    }

    /**
     * A new store holding a file's text, which must be well-formed. The
     * file is read whole, so a NUL byte in it (where the store would stop
     * reading) is a fault too.
     *
     * @param file the file to read
     * @return the store
     * @throws MalformedTextException when the file is not a well-formed text
     * @throws JexException with -500 when the file cannot be read, whose
     *     cause is the {@link IOException} that says why; or when the text
     *     does not fit
     */
    public static JexStore loadChecked(Path file) {
        Objects.requireNonNull(file, "file");
        byte[] text;
        try {
            text = java.nio.file.Files.readAllBytes(file);
        } catch (IOException e) {
            throw new JexException(Codes.JEX_E_FILE_FAILED, "loadChecked", file.toString(), e);
        } catch (OutOfMemoryError e) { // larger than an array can be: never fits a store
            throw new JexException(Codes.JEX_E_TOO_LARGE, "loadChecked", file.toString(), null);
        }
        refuseMalformed(text, "loadChecked", file.toString());
        return filled(store -> {
            try (Call c = store.enter()) {
                c.j.setJex(text);
                store.check("loadChecked", file.toString());
            }
        });
    }

    /**
     * A nested key path: the segments joined by {@link #PATH_SEPARATOR}.
     *
     * @param segments the keys from the outermost in
     * @return the path, for {@link #get(String)} and {@link #put(String, String)}
     */
    public static String path(String... segments) {
        for (String s : segments) {
            Objects.requireNonNull(s, "segment");
        }
        return String.join(PATH_SEPARATOR, segments);
    }

    /**
     * Where and why a text stops being well-formed.
     *
     * @param reason what is wrong, in the store library's words
     * @param offset the byte at which the text stops being well-formed (its
     *     length when it ends too early)
     * @param record the byte at which the record holding it starts
     */
    public record Fault(String reason, int offset, int record) {}

    /**
     * The first fault of a text, found by the store library: what the
     * library's validator calls malformed, and a NUL byte, which a Jex text
     * never holds.
     *
     * @param text the text's bytes
     * @return the fault, or empty for a well-formed text
     */
    public static Optional<Fault> findFault(byte[] text) {
        Objects.requireNonNull(text, "text");
        byte[] fault = Jext4j.faultOf(text);
        int kind = Jext4j.word(fault, 0);
        if (kind == 0) { // well-formed
            return Optional.empty();
        }
        return Optional.of(
                new Fault(Codes.faultText(kind), Jext4j.word(fault, 4), Jext4j.word(fault, 8)));
    }

    /**
     * The first fault of a text, as {@link #findFault(byte[])} of its UTF-8
     * bytes; the offsets count bytes.
     *
     * @param text the text
     * @return the fault, or empty for a well-formed text
     */
    public static Optional<Fault> findFault(String text) {
        return findFault(Objects.requireNonNull(text, "text").getBytes(StandardCharsets.UTF_8));
    }

    /**
     * A text refused by a checked load: the store's code -102 with where and
     * why the text stops being well-formed.
     */
    public static final class MalformedTextException extends JexException {
        private static final long serialVersionUID = 1L;

        private final transient Fault fault;

        MalformedTextException(String operation, String argument, Fault fault) {
            super(Codes.JEX_E_MALFORMED, operation, argument,
                    new IOException("byte " + fault.offset() + ": " + fault.reason()
                            + " (in the record at byte " + fault.record() + ")"));
            this.fault = fault;
        }

        /**
         * Where and why the text stops being well-formed.
         *
         * @return the first fault of the text
         */
        public Fault fault() {
            return fault;
        }
    }

    private static void refuseMalformed(byte[] text, String operation, String argument) {
        Optional<Fault> fault = findFault(text);
        if (fault.isPresent()) {
            throw new MalformedTextException(operation, argument, fault.get());
        }
    }

    // ---- Life -------------------------------------------------------------

    /**
     * Whether the store can be used: not closed, and for a chained store not
     * torn down.
     *
     * @return true while the store is open
     */
    public boolean isOpen() {
        return !closed;
    }

    /**
     * Frees the store and tears its chained stores down. Safe to call again.
     * On a chained store it only ends this object's use: the store itself is
     * torn down by the store in front of it.
     */
    @Override
    public void close() {
        lock.lock(); // after the call under way, if any
        try {
            if (closed) {
                return;
            }
            markClosed();
            if (cleanable != null) {
                cleanable.clean();
            }
        } finally {
            lock.unlock();
        }
    }

    // ---- Whole text and files ---------------------------------------------

    /**
     * The whole Jex text.
     *
     * @return the text, as UTF-8
     */
    public String text() {
        try (Call c = enter()) {
            byte[] text = c.j.getJex();
            if (text.length == 0) {
                check("text", (String) null);
            }
            return new String(text, StandardCharsets.UTF_8);
        }
    }

    /**
     * Replaces the whole text.
     *
     * @param text the new Jex text
     * @throws JexException when it does not fit
     */
    public void setText(String text) {
        byte[] bytes = utf8(Objects.requireNonNull(text, "text"));
        try (Call c = enter()) {
            c.j.setJex(bytes);
            check("setText", (String) null);
        }
    }

    /**
     * Replaces the whole text with one that must be well-formed; a refused
     * text leaves the store as it was.
     *
     * @param text the new Jex text
     * @throws MalformedTextException when the text is not well-formed
     * @throws JexException when it does not fit
     */
    public void setTextChecked(String text) {
        byte[] bytes = utf8(Objects.requireNonNull(text, "text"));
        refuseMalformed(bytes, "setTextChecked", null);
        try (Call c = enter()) {
            c.j.setJex(bytes);
            check("setTextChecked", (String) null);
        }
    }

    /**
     * The length of the text.
     *
     * @return the length in bytes
     */
    public int length() {
        try (Call c = enter()) {
            int n = c.j.getLen();
            check("length", (String) null);
            return n;
        }
    }

    /**
     * Writes the text to a file.
     *
     * @param file the file to write
     * @throws JexException with -500 when it cannot be written, whose cause
     *     is the {@link IOException} that says why
     */
    public void dump(Path file) {
        byte[] name = fileName("dump", file);
        try (Call c = enter()) {
            c.j.JexDump(name);
            checkFile("dump", file, true);
        }
    }

    // ---- Keys ---------------------------------------------------------------

    /**
     * The value of a key (or nested path).
     *
     * @param key the key
     * @return the value, or empty when the key has none
     * @throws JexException for a key the store refuses
     */
    public Optional<String> get(String key) {
        return get(name("get", key)).map(v -> new String(v, StandardCharsets.UTF_8));
    }

    /**
     * The value of a key, as bytes.
     *
     * @param key the key's bytes
     * @return the value, or empty when the key has none
     * @throws JexException for a key the store refuses
     */
    public Optional<byte[]> get(byte[] key) {
        return value("get", key);
    }

    private Optional<byte[]> value(String operation, byte[] key) {
        Objects.requireNonNull(key, "key");
        try (Call c = enter()) {
            byte[] value = c.j.KeyGet(key);
            if (value.length > 0) {
                return Optional.of(value); // a value is proof of success
            }
            check(operation, key);
            return Optional.empty();
        }
    }

    /**
     * The value of a key as an integer.
     *
     * @param key the key
     * @return the value, or empty when the key has none
     * @throws JexException for a key the store refuses
     * @throws NumberFormatException when the value is not four bytes long
     */
    public OptionalInt getInt(String key) {
        Optional<byte[]> value = value("getInt", name("getInt", key));
        if (value.isEmpty()) {
            return OptionalInt.empty();
        }
        byte[] v = value.get();
        if (v.length != Integer.BYTES) {
            throw new NumberFormatException("getInt(\"" + key + "\"): the value is " + v.length
                    + " bytes long, not the " + Integer.BYTES + " of an integer");
        }
        // The value KeyGetInteger would read a second time: its four bytes,
        // least significant first.
        return OptionalInt.of(Jext4j.word(v, 0));
    }

    /**
     * Stores a value under a key (or nested path); an empty value removes the key.
     *
     * @param key the key
     * @param value the value
     * @throws JexException for a key the store refuses or a value too long
     */
    public void put(String key, String value) {
        Objects.requireNonNull(value, "value");
        put(name("put", key), utf8(value));
    }

    /**
     * Stores a value of any bytes under a key; an empty value removes the key.
     *
     * @param key the key's bytes
     * @param value the value's bytes
     * @throws JexException for a key the store refuses or a value too long
     */
    public void put(byte[] key, byte[] value) {
        Objects.requireNonNull(key, "key");
        Objects.requireNonNull(value, "value");
        try (Call c = enter()) {
            c.j.KeyPut(key, value);
            check("put", key);
        }
    }

    /**
     * Stores an integer under a key.
     *
     * @param key the key
     * @param value the integer
     * @throws JexException for a key the store refuses
     */
    public void putInt(String key, int value) {
        byte[] k = name("putInt", key);
        try (Call c = enter()) {
            c.j.KeyPutInteger(k, value);
            check("putInt", k);
        }
    }

    /**
     * Whether a key has a value.
     *
     * @param key the key
     * @return true when it has one
     * @throws JexException for a key the store refuses
     */
    public boolean contains(String key) {
        byte[] k = name("contains", key);
        try (Call c = enter()) {
            int defined = c.j.KeyIfDef(k);
            check("contains", k);
            return defined != 0;
        }
    }

    /**
     * Removes a key, or the innermost key of a nested path, and each
     * enclosing key that is left empty. A path is followed through each
     * level's own records only, never through inheritance, so a removal
     * never writes a record that was not there.
     *
     * @param key the key
     * @throws JexException for a key the store refuses
     */
    public void remove(String key) {
        byte[] k = name("remove", key);
        try (Call c = enter()) {
            c.j.removePath(k);
            check("remove", k);
        }
    }

    /**
     * Every key of the text, in text order (a key written twice twice), in
     * one walk over the text, however many there are.
     *
     * @return an immutable list
     */
    public List<String> keys() {
        try (Call c = enter()) {
            byte[] packed = Jext4j.walkRecords(c.j.reference(), null, 0);
            check("keys", (String) null);
            return unpack(packed);
        }
    }

    /**
     * A key and every key below it ("prefix|..."), in text order, in one walk
     * over the text. For a nested path the keys are those of the level it
     * leads to, each with the path in front of it; a path that ends in the
     * separator ({@code "conf~"}) gives every key of that level.
     *
     * @param prefix the family's key
     * @return an immutable list
     * @throws JexException for a prefix the store refuses
     */
    public List<String> family(String prefix) {
        byte[] p = name("family", prefix);
        if (followsPath(prefix)) {
            String outer = prefix.substring(0, prefix.lastIndexOf(PATH_SEPARATOR) + 1);
            return atLevel("family", prefix, (level, leaf) -> {
                List<String> keys = new ArrayList<>();
                for (String k : leaf.isEmpty() ? level.keys() : level.family(leaf)) {
                    keys.add(outer + k);
                }
                return Collections.unmodifiableList(keys);
            });
        }
        try (Call c = enter()) {
            byte[] packed = Jext4j.walkRecords(c.j.reference(), p, 0);
            check("family", p);
            return unpack(packed);
        }
    }

    /**
     * Every record of the text, in text order, with its own value as
     * {@link #get(String)} reads a record's (the first item of a list; never
     * inherited from a parent). A key written twice comes twice: this is the
     * text's content, not a {@code Map}. One walk over the text.
     *
     * @return an immutable list of immutable entries
     */
    public List<Map.Entry<String, String>> entries() {
        byte[] packed;
        try (Call c = enter()) {
            packed = Jext4j.walkRecords(c.j.reference(), null, 1);
            check("entries", (String) null);
        }
        Unpacker in = new Unpacker(packed);
        @SuppressWarnings({"unchecked", "rawtypes"})
        Map.Entry<String, String>[] entries = new Map.Entry[in.count() / 2];
        for (int i = 0; i < entries.length; i++) {
            String key = in.next(); // a key, then its value
            entries[i] = Map.entry(key, in.next());
        }
        return Collections.unmodifiableList(Arrays.asList(entries));
    }

    // ---- Limits --------------------------------------------------------------------

    /**
     * The largest size the store's buffers may grow to.
     *
     * @return the limit in bytes
     */
    public int maxLen() {
        try (Call c = enter()) {
            return c.j.getMaxLen();
        }
    }

    /**
     * Sets the largest size the store's buffers may grow to (at least 2048).
     *
     * @param n the limit in bytes
     */
    public void setMaxLen(int n) {
        try (Call c = enter()) {
            c.j.setMaxLen(n);
            check("setMaxLen", (String) null);
        }
    }

    /**
     * The longest value a put accepts.
     *
     * @return the limit in bytes
     */
    public int maxValueLen() {
        try (Call c = enter()) {
            return c.j.getMaxValueLen();
        }
    }

    /**
     * Sets the longest value a put accepts (at least 1).
     *
     * @param n the limit in bytes
     */
    public void setMaxValueLen(int n) {
        try (Call c = enter()) {
            c.j.setMaxValueLen(n);
            check("setMaxValueLen", (String) null);
        }
    }

    /**
     * The largest item index the store's indexed item reads and writes take.
     * Walks ({@link #keys()}, {@link #items(String)} and the others) know no
     * such limit.
     *
     * @return the limit
     */
    public int maxItems() {
        try (Call c = enter()) {
            return c.j.getMaxArrayItemNum();
        }
    }

    /**
     * Sets the largest item index the store's indexed item reads and writes take.
     *
     * @param n the limit
     */
    public void setMaxItems(int n) {
        try (Call c = enter()) {
            c.j.setMaxArrayItemNum(n);
            check("setMaxItems", (String) null);
        }
    }

    // ---- Item lists -----------------------------------------------------------

    /**
     * The item list of a key's value, however long, in one walk. Replaces the
     * store's current item list.
     *
     * @param key the key
     * @return an immutable list, empty when the key has no value
     * @throws JexException for a key the store refuses
     */
    public List<String> items(String key) {
        byte[] k = name("items", key);
        if (followsPath(key)) {
            return atLevel("items", key, JexStore::items);
        }
        try (Call c = enter()) {
            byte[] packed = Jext4j.walkItems(c.j.reference(), k);
            check("items", k);
            return unpack(packed);
        }
    }

    /**
     * Stores a list of items as a key's value, however many, in one pass.
     *
     * @param key the key
     * @param items the items
     * @throws JexException for a key the store refuses or a list that does not fit
     */
    public void putItems(String key, List<String> items) {
        byte[] k = name("putItems", key);
        if (followsPath(key)) {
            // The list is made at the level the path leads to, whose new text
            // is then put back along the outer path (an empty one removes it).
            byte[] outer = name("putItems", key.substring(0, key.lastIndexOf(PATH_SEPARATOR)));
            byte[] text = atLevel("putItems", key, (level, leaf) -> {
                level.putItems(leaf, items);
                try (Call c = level.enter()) {
                    return c.j.getJex();
                }
            });
            try (Call c = enter()) {
                c.j.KeyPut(outer, text);
                check("putItems", k);
            }
            return;
        }
        Packer packed = new Packer();
        for (String item : items) {
            packed.add(utf8(Objects.requireNonNull(item, "item")));
        }
        try (Call c = enter()) {
            Jext4j.putItems(c.j.reference(), k, packed.bytes());
            check("putItems", k);
        }
    }

    /**
     * Puts every entry of a map, in its iteration order, in one pass over the
     * text: the text is the one that {@link #put(String, String)} of each in
     * turn would leave, and on a failure it is as it was.
     *
     * @param entries the keys and their values
     * @throws JexException for a key or value the store refuses
     */
    public void putAll(Map<String, String> entries) {
        Packer packed = new Packer();
        for (Map.Entry<String, String> e : entries.entrySet()) {
            packed.add(name("putAll", e.getKey()));
            packed.add(utf8(Objects.requireNonNull(e.getValue(), "value")));
        }
        try (Call c = enter()) {
            Jext4j.putMany(c.j.reference(), packed.bytes());
            check("putAll", (String) null);
        }
    }

    /**
     * Puts keys[i] with values[i] for every i, in order, in one pass over the
     * text, as {@link #putAll(Map)} does.
     *
     * @param keys the keys
     * @param values their values, as many as keys
     * @throws JexException for a key or value the store refuses
     * @throws IllegalArgumentException when the counts differ
     */
    public void putAll(byte[][] keys, byte[][] values) {
        if (keys.length != values.length) {
            throw new IllegalArgumentException("keys and values differ in number");
        }
        Packer packed = new Packer();
        for (int i = 0; i < keys.length; i++) {
            packed.add(Objects.requireNonNull(keys[i], "key"));
            packed.add(Objects.requireNonNull(values[i], "value"));
        }
        try (Call c = enter()) {
            Jext4j.putMany(c.j.reference(), packed.bytes());
            check("putAll", (String) null);
        }
    }

    /**
     * The values of many keys, in the order asked, each as
     * {@link #get(String)} gives it (the fallback and nested paths included),
     * with one pass over the text for the keys that are not nested paths.
     *
     * @param keys the keys; one may come more than once
     * @return an immutable list, one value for each key, empty where the key has none
     * @throws JexException for a key the store refuses (the first such key)
     */
    public List<Optional<String>> getMany(List<String> keys) {
        Packer packed = new Packer();
        for (String key : keys) {
            packed.add(name("getMany", key));
        }
        Unpacker in = readMany(packed);
        List<Optional<String>> out = new ArrayList<>(in.count());
        for (int i = 0; i < in.count(); i++) {
            String v = in.next();
            out.add(v.isEmpty() ? Optional.empty() : Optional.of(v));
        }
        return Collections.unmodifiableList(out);
    }

    /**
     * The values of many keys, as bytes, as {@link #getMany(List)} gives them.
     *
     * @param keys the keys' bytes
     * @return an immutable list, one value for each key, empty where the key has none
     * @throws JexException for a key the store refuses (the first such key)
     */
    public List<Optional<byte[]>> getMany(byte[][] keys) {
        Packer packed = new Packer();
        for (byte[] key : keys) {
            packed.add(Objects.requireNonNull(key, "key"));
        }
        Unpacker in = readMany(packed);
        List<Optional<byte[]>> out = new ArrayList<>(in.count());
        for (int i = 0; i < in.count(); i++) {
            byte[] v = in.nextBytes();
            out.add(v.length > 0 ? Optional.of(v) : Optional.empty());
        }
        return Collections.unmodifiableList(out);
    }

    // The values of the packed keys, one string each (empty for none).
    private Unpacker readMany(Packer keys) {
        byte[] packed;
        try (Call c = enter()) {
            packed = Jext4j.getMany(c.j.reference(), keys.bytes());
            check("getMany", (String) null);
        }
        return new Unpacker(packed);
    }

    // ---- Tables ------------------------------------------------------------------

    /**
     * The rows of a table, each with the header's number of cells.
     *
     * @param name the table's name
     * @return an immutable list of immutable rows
     * @throws NoSuchElementException when there is no such table
     * @throws JexException when its header is malformed, or for a name the
     *     store refuses
     */
    public List<List<String>> table(String name) {
        byte[] n = name("table", name);
        try (Call c = enter()) {
            c.j.TableOpen(n);
            int code = Jext4j.takeRtCode(ref);
            if (code == Codes.JEX_E_BAD_TABLE_HEADER && !hasRecord(name + "|#")) {
                throw new NoSuchElementException("table(\"" + name + "\"): no such table");
            }
            if (code < 0) {
                throw new JexException(code, "table", name, null);
            }
            int columns = c.j.TableGetColNum();
            int rows = c.j.TableGetRowNum();
            int first = c.j.TableGetStartRow();
            // The numbers come from the text. Counts below 0, rows numbered
            // past the last int, or more cells (an empty row counted as one)
            // than the largest text has bytes describe no table this store
            // can hold, and would size the lists below without bound.
            long last = (long) first + rows - 1;
            long cells = (long) rows * Math.max(columns, 1);
            if (columns < 0 || rows < 0 || last > Integer.MAX_VALUE || cells > c.j.getMaxLen()) {
                throw new JexException(Codes.JEX_E_BAD_TABLE_HEADER, "table", name, null);
            }
            List<List<String>> table = new ArrayList<>(Math.min(rows, PRESIZE));
            for (long r = first; r <= last; r++) {
                c.j.TableFetchRow((int) r);
                check("table", n);
                List<String> row = new ArrayList<>(Math.min(columns, PRESIZE));
                for (int col = 1; col <= columns; col++) {
                    byte[] cell = c.j.TableGet(col);
                    if (cell.length == 0) {
                        check("table", n);
                    }
                    row.add(cell.length == 0 ? "" : new String(cell, StandardCharsets.UTF_8));
                }
                table.add(Collections.unmodifiableList(row));
            }
            return Collections.unmodifiableList(table);
        }
    }

    /**
     * Writes a table: rows numbered from 1, as many columns as the longest row.
     *
     * @param name the table's name
     * @param rows the rows of cells
     * @throws JexException for a name the store refuses or cells that do not fit
     */
    public void putTable(String name, List<List<String>> rows) {
        byte[] n = name("putTable", name);
        int columns = 0;
        List<List<byte[]>> cells = new ArrayList<>(rows.size());
        for (List<String> row : rows) {
            List<byte[]> bytes = new ArrayList<>(row.size());
            for (String cell : row) {
                bytes.add(utf8(Objects.requireNonNull(cell, "cell")));
            }
            columns = Math.max(columns, bytes.size());
            cells.add(bytes);
        }
        try (Call c = enter()) {
            c.j.TableCreate(n);
            check("putTable", n);
            for (int r = 0; r < cells.size(); r++) {
                c.j.TableNewRow();
                List<byte[]> row = cells.get(r);
                for (int col = 0; col < row.size(); col++) {
                    c.j.TablePut(row.get(col), col + 1);
                }
                c.j.TableSaveRow(r + 1);
                check("putTable", n);
            }
            c.j.TableSave(columns, cells.size(), 1);
            check("putTable", n);
        }
    }

    // ---- Chained stores --------------------------------------------------------------

    /**
     * A new store chained behind this one. It lives as long as this store and
     * is torn down by {@link #closeChain()} or by closing this store; it is
     * never closed by itself.
     *
     * @return the chained store
     */
    public JexStore chain() {
        try (Call c = enter()) {
            int ref = c.j.newHandle();
            if (ref == 0) {
                throw new JexException(-1, "chain", null, null);
            }
            Jext4j view = new Jext4j();
            view.MyJext = ref;
            JexStore store = new JexStore(view, this);
            chained.add(store);
            linked = store;
            return store;
        }
    }

    /** Tears down the chained store linked behind this one (and its own chain), if any. */
    public void closeChain() {
        try (Call c = enter()) {
            c.j.closeHandle();
            if (linked != null) {
                linked.markClosed();
                chained.remove(linked);
                linked = null;
            }
        }
    }

    /**
     * A short description for logs and debuggers: open, chained or closed,
     * and the length of the text. It shows no key or value, never throws
     * and leaves no store error behind.
     *
     * @return for example {@code JexStore[open, 42 bytes]},
     *         {@code JexStore[chained, 0 bytes]} or {@code JexStore[closed]}
     */
    @Override
    public String toString() {
        if (closed) {
            return "JexStore[closed]";
        }
        int n = j.getLen();
        int code = Jext4j.takeRtCode(ref);
        String kind = front == null ? "open" : "chained";
        return "JexStore[" + kind + ", " + (code < 0 ? "not usable: " + code : n + " bytes") + "]";
    }

    // ---- Inside ------------------------------------------------------------------------

    /** The store reference of the wrapped legacy object (for tests). */
    int legacyReference() {
        return j.reference();
    }

    private void markClosed() {
        closed = true;
        for (JexStore s : chained) {
            s.markClosed();
        }
        chained.clear();
        linked = null;
    }

    /**
     * Starts a call: waits for a call of another thread on this store (or
     * its chain) to end, then checks that the store is still open. Close the
     * result when the call is over.
     */
    private Call enter() {
        lock.lock();
        if (closed) {
            lock.unlock();
            throw new IllegalStateException(front == null ? "the store is closed" : "the chained store is closed");
        }
        return call;
    }

    /**
     * Throws the pending store error, if any, after reading and clearing it,
     * naming the operation and what it was given.
     */
    private void check(String operation, String argument) {
        int code = Jext4j.takeRtCode(ref);
        if (code < 0) {
            throw new JexException(code, operation, argument, null);
        }
    }

    /** As check; the argument's bytes are decoded only for the exception. */
    private void check(String operation, byte[] argument) {
        int code = Jext4j.takeRtCode(ref);
        if (code < 0) {
            throw new JexException(code, operation, new String(argument, StandardCharsets.UTF_8), null);
        }
    }

    /** As check, for a file operation: a failure carries the system's reason. */
    private void checkFile(String operation, Path file, boolean writing) {
        int code = Jext4j.takeRtCode(ref);
        if (code < 0) {
            throw new JexException(code, operation, file.toString(),
                    code == Codes.JEX_E_FILE_FAILED ? FileReasons.why(file, writing) : null);
        }
    }

    /** Whether the store reads a tilde in this key as a nested path. */
    private boolean followsPath(String key) {
        if (!key.contains(PATH_SEPARATOR)) {
            return false;
        }
        try (Call c = enter()) {
            return c.j.getOption(Codes.JEX_OPT_NESTED) != 0;
        }
    }

    /**
     * Runs an operation the store does not follow paths for at the level a
     * nested path leads to: a temporary store holding the value of the path
     * before its last segment (read as get reads it), asked for that
     * segment. A failure is reported under the whole path.
     */
    private <T> T atLevel(String operation, String path, BiFunction<JexStore, String, T> f) {
        int cut = path.lastIndexOf(PATH_SEPARATOR);
        byte[] outer =
                value(operation, name(operation, path.substring(0, cut))).orElse(new byte[0]);
        try (JexStore level = create()) {
            try (Call c = level.enter()) {
                c.j.setJex(outer);
                level.check(operation, path);
            }
            return f.apply(level, path.substring(cut + 1));
        } catch (JexException e) {
            throw new JexException(e.code(), operation, path, null);
        }
    }

    /** Whether the text holds a record of exactly this key; inside a Call. */
    private boolean hasRecord(String key) {
        // Latin-1 maps each byte to one char, so the search is over bytes.
        String text = new String(j.getJex(), StandardCharsets.ISO_8859_1);
        byte[] record = ("\n" + key + PATH_SEPARATOR).getBytes(StandardCharsets.UTF_8);
        return text.contains(new String(record, StandardCharsets.ISO_8859_1));
    }

    /** Byte strings packed for the natives: each a length of four bytes, least significant first, and the bytes. */
    private static final class Packer {
        private final java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();

        void add(byte[] b) {
            int n = b.length;
            out.write(n);
            out.write(n >>> 8);
            out.write(n >>> 16);
            out.write(n >>> 24);
            out.write(b, 0, n);
        }

        byte[] bytes() {
            return out.toByteArray();
        }
    }

    /**
     * Reads what the natives return packed: the number of strings as four
     * bytes, least significant first (0 for the empty array of a failure),
     * then each string as its length, four bytes the same way, and its bytes.
     */
    private static final class Unpacker {
        private final byte[] packed;
        private final int count;
        private int at;

        Unpacker(byte[] packed) {
            this.packed = packed;
            this.count = packed.length >= 4 ? word() : 0;
        }

        private int word() {
            int n = Jext4j.word(packed, at);
            at += 4;
            return n;
        }

        /** The number of strings. */
        int count() {
            return count;
        }

        /** The next string, decoded from UTF-8 straight out of the packed array. */
        String next() {
            int n = word();
            String s = new String(packed, at, n, StandardCharsets.UTF_8);
            at += n;
            return s;
        }

        byte[] nextBytes() {
            int n = word();
            at += n;
            return Arrays.copyOfRange(packed, at - n, at);
        }
    }

    /** The strings of a packed result, in an immutable list sized to them. */
    private static List<String> unpack(byte[] packed) {
        Unpacker in = new Unpacker(packed);
        String[] out = new String[in.count()];
        for (int i = 0; i < out.length; i++) {
            out[i] = in.next();
        }
        return Collections.unmodifiableList(Arrays.asList(out));
    }

    private static byte[] utf8(String s) {
        return Objects.requireNonNull(s, "key").getBytes(StandardCharsets.UTF_8);
    }

    /**
     * A key, prefix, nested path or table name in UTF-8. UTF-8 cannot carry
     * an unpaired surrogate (it would become '?', and two names one), so a
     * name holding one is refused as a name holding a NUL is.
     */
    private static byte[] name(String operation, String s) {
        Objects.requireNonNull(s, "key");
        for (int i = 0; i < s.length(); i++) {
            char ch = s.charAt(i);
            boolean paired = Character.isHighSurrogate(ch) && i + 1 < s.length()
                    && Character.isLowSurrogate(s.charAt(i + 1));
            if (paired) {
                i++;
            } else if (Character.isSurrogate(ch)) {
                throw new JexException(Codes.JEX_E_KEY_BAD_BYTE, operation, s, null);
            }
        }
        return s.getBytes(StandardCharsets.UTF_8);
    }

    /**
     * A file name in the platform's file name encoding. A name that the
     * encoding cannot carry whole (it would name another file) names no
     * file: refused as a name holding a NUL is.
     */
    private static byte[] fileName(String operation, Path file) {
        String name = Objects.requireNonNull(file, "file").toString();
        String encoding = System.getProperty("sun.jnu.encoding");
        Charset charset = encoding != null && Charset.isSupported(encoding) ? Charset.forName(encoding)
                : Charset.defaultCharset();
        try {
            ByteBuffer bytes = charset.newEncoder().onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT).encode(CharBuffer.wrap(name));
            byte[] out = new byte[bytes.remaining()];
            bytes.get(out);
            return out;
        } catch (CharacterCodingException e) {
            throw new JexException(Codes.JEX_E_FILE_FAILED, operation, name, null);
        }
    }
}
