package jex;

import java.lang.ref.Cleaner;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;

/**
 * A Jex store for new programs: an in-memory key/value store whose whole
 * content is one text. Strings are UTF-8; {@code byte[]} forms take raw
 * bytes. A missing key is an empty {@link Optional}; a failed operation
 * throws a {@link JexException} with the store's code; a closed store
 * throws {@link IllegalStateException} before anything reaches the native
 * library.
 *
 * <pre>{@code
 * try (JexStore store = JexStore.create()) {
 *     store.put("name", "Ada");
 *     String name = store.get("name").orElse("?");
 *     store.dump(Path.of("people.jex"));
 * }
 * }</pre>
 *
 * <p>A store is used by one thread at a time. A store that is never closed
 * is freed once it is unreachable. Each store wraps one {@link Jext4j}.
 */
public final class JexStore implements AutoCloseable {

    private static final Cleaner CLEANER = Cleaner.create();

    /** Separates the segments of a nested key path. */
    public static final String PATH_SEPARATOR = "~";

    private final Jext4j j;
    private final int ref; // j's store reference, for the return code
    private final Cleaner.Cleanable cleanable; // null for a chained store
    private final JexStore front; // the store this one is chained behind, or null
    private final List<JexStore> chained = new ArrayList<>();
    private JexStore linked; // the chained store closeChain would tear down
    private boolean closed;

    /** Frees a store that was never closed; holds the legacy object only, never the JexStore. */
    private record Destroy(Jext4j j) implements Runnable {
        @Override
        public void run() {
            j.DestroyJext4j();
        }
    }

    private JexStore(Jext4j j, JexStore front) {
        this.j = j;
        this.ref = j.reference();
        this.front = front;
        this.cleanable = front == null ? CLEANER.register(this, new Destroy(j)) : null;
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
        JexStore store = create();
        try {
            store.setText(text);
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
     * @throws JexException with -500 when the file cannot be read
     */
    public static JexStore load(Path file) {
        byte[] name = fileName(file);
        JexStore store = create();
        try {
            store.open().JexLoad(name);
            store.check();
        } catch (RuntimeException e) {
            store.close();
            throw e;
        }
        return store;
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
        if (closed) {
            return;
        }
        markClosed();
        if (cleanable != null) {
            cleanable.clean();
        }
    }

    // ---- Whole text and files ---------------------------------------------

    /**
     * The whole Jex text.
     *
     * @return the text, as UTF-8
     */
    public String text() {
        byte[] text = open().getJex();
        if (text.length == 0) {
            check();
        }
        return new String(text, StandardCharsets.UTF_8);
    }

    /**
     * Replaces the whole text.
     *
     * @param text the new Jex text
     * @throws JexException when it does not fit
     */
    public void setText(String text) {
        Objects.requireNonNull(text, "text");
        open().setJex(utf8(text));
        check();
    }

    /**
     * The length of the text.
     *
     * @return the length in bytes
     */
    public int length() {
        int n = open().getLen();
        check();
        return n;
    }

    /**
     * Writes the text to a file.
     *
     * @param file the file to write
     * @throws JexException with -500 when it cannot be written
     */
    public void dump(Path file) {
        byte[] name = fileName(file);
        open().JexDump(name);
        check();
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
        return get(utf8(key)).map(v -> new String(v, StandardCharsets.UTF_8));
    }

    /**
     * The value of a key, as bytes.
     *
     * @param key the key's bytes
     * @return the value, or empty when the key has none
     * @throws JexException for a key the store refuses
     */
    public Optional<byte[]> get(byte[] key) {
        Objects.requireNonNull(key, "key");
        byte[] value = open().KeyGet(key);
        if (value.length > 0) {
            return Optional.of(value); // a value is proof of success
        }
        check();
        return Optional.empty();
    }

    /**
     * The value of a key as an integer.
     *
     * @param key the key
     * @return the value, or empty when the key has none
     * @throws JexException for a key the store refuses
     */
    public OptionalInt getInt(String key) {
        byte[] k = utf8(key);
        if (get(k).isEmpty()) {
            return OptionalInt.empty();
        }
        int n = j.KeyGetInteger(k);
        check();
        return OptionalInt.of(n);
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
        put(utf8(key), utf8(value));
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
        open().KeyPut(key, value);
        check();
    }

    /**
     * Stores an integer under a key.
     *
     * @param key the key
     * @param value the integer
     * @throws JexException for a key the store refuses
     */
    public void putInt(String key, int value) {
        byte[] k = utf8(key);
        open().KeyPutInteger(k, value);
        check();
    }

    /**
     * Whether a key has a value.
     *
     * @param key the key
     * @return true when it has one
     * @throws JexException for a key the store refuses
     */
    public boolean contains(String key) {
        byte[] k = utf8(key);
        int defined = open().KeyIfDef(k);
        check();
        return defined != 0;
    }

    /**
     * Removes a key.
     *
     * @param key the key
     * @throws JexException for a key the store refuses
     */
    public void remove(String key) {
        byte[] k = utf8(key);
        open().KeyRemove(k);
        check();
    }

    /**
     * Every key of the text, in text order (a key written twice twice), in
     * one walk over the text, however many there are.
     *
     * @return an immutable list
     */
    public List<String> keys() {
        open();
        byte[] packed = Jext4j.walkRecords(ref, null, 0);
        check();
        return unpack(packed);
    }

    /**
     * A key and every key below it ("prefix|..."), in text order, in one walk
     * over the text.
     *
     * @param prefix the family's key
     * @return an immutable list
     * @throws JexException for a prefix the store refuses
     */
    public List<String> family(String prefix) {
        byte[] p = utf8(prefix);
        open();
        byte[] packed = Jext4j.walkRecords(ref, p, 0);
        check();
        return unpack(packed);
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
        open();
        byte[] packed = Jext4j.walkRecords(ref, null, 1);
        check();
        List<String> flat = unpack(packed);
        List<Map.Entry<String, String>> entries = new ArrayList<>(flat.size() / 2);
        for (int i = 0; i + 1 < flat.size(); i += 2) {
            entries.add(Map.entry(flat.get(i), flat.get(i + 1)));
        }
        return Collections.unmodifiableList(entries);
    }

    // ---- Limits --------------------------------------------------------------------

    /**
     * The largest size the store's buffers may grow to.
     *
     * @return the limit in bytes
     */
    public int maxLen() {
        return open().getMaxLen();
    }

    /**
     * Sets the largest size the store's buffers may grow to (at least 2048).
     *
     * @param n the limit in bytes
     */
    public void setMaxLen(int n) {
        open().setMaxLen(n);
        check();
    }

    /**
     * The longest value a put accepts.
     *
     * @return the limit in bytes
     */
    public int maxValueLen() {
        return open().getMaxValueLen();
    }

    /**
     * Sets the longest value a put accepts (at least 1).
     *
     * @param n the limit in bytes
     */
    public void setMaxValueLen(int n) {
        open().setMaxValueLen(n);
        check();
    }

    /**
     * The largest item index the store's indexed item reads and writes take.
     * Walks ({@link #keys()}, {@link #items(String)} and the others) know no
     * such limit.
     *
     * @return the limit
     */
    public int maxItems() {
        return open().getMaxArrayItemNum();
    }

    /**
     * Sets the largest item index the store's indexed item reads and writes take.
     *
     * @param n the limit
     */
    public void setMaxItems(int n) {
        open().setMaxArrayItemNum(n);
        check();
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
        byte[] k = utf8(key);
        open();
        byte[] packed = Jext4j.walkItems(ref, k);
        check();
        return unpack(packed);
    }

    /**
     * Stores a list of items as a key's value, however many, in one pass.
     *
     * @param key the key
     * @param items the items
     * @throws JexException for a key the store refuses or a list that does not fit
     */
    public void putItems(String key, List<String> items) {
        byte[] k = utf8(key);
        Packer packed = new Packer();
        for (String item : items) {
            packed.add(utf8(Objects.requireNonNull(item, "item")));
        }
        open();
        Jext4j.putItems(ref, k, packed.bytes());
        check();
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
            packed.add(utf8(e.getKey()));
            packed.add(Objects.requireNonNull(e.getValue(), "value").getBytes(StandardCharsets.UTF_8));
        }
        open();
        Jext4j.putMany(ref, packed.bytes());
        check();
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
        open();
        Jext4j.putMany(ref, packed.bytes());
        check();
    }

    // ---- Tables ------------------------------------------------------------------

    /**
     * The rows of a table, each with the header's number of cells.
     *
     * @param name the table's name
     * @return an immutable list of immutable rows
     * @throws JexException when there is no such table or its header is malformed
     */
    public List<List<String>> table(String name) {
        byte[] n = utf8(name);
        open().TableOpen(n);
        check();
        int columns = j.TableGetColNum();
        int rows = j.TableGetRowNum();
        int first = j.TableGetStartRow();
        List<List<String>> table = new ArrayList<>(Math.max(rows, 0));
        for (int r = first; r < first + rows; r++) {
            j.TableFetchRow(r);
            check();
            List<String> row = new ArrayList<>(columns);
            for (int c = 1; c <= columns; c++) {
                byte[] cell = j.TableGet(c);
                if (cell.length == 0) {
                    check();
                }
                row.add(new String(cell, StandardCharsets.UTF_8));
            }
            table.add(Collections.unmodifiableList(row));
        }
        return Collections.unmodifiableList(table);
    }

    /**
     * Writes a table: rows numbered from 1, as many columns as the longest row.
     *
     * @param name the table's name
     * @param rows the rows of cells
     * @throws JexException for a name the store refuses or cells that do not fit
     */
    public void putTable(String name, List<List<String>> rows) {
        byte[] n = utf8(name);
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
        open().TableCreate(n);
        check();
        for (int r = 0; r < cells.size(); r++) {
            j.TableNewRow();
            List<byte[]> row = cells.get(r);
            for (int c = 0; c < row.size(); c++) {
                j.TablePut(row.get(c), c + 1);
            }
            j.TableSaveRow(r + 1);
            check();
        }
        j.TableSave(columns, cells.size(), 1);
        check();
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
        int ref = open().newHandle();
        if (ref == 0) {
            throw new JexException(-1);
        }
        Jext4j view = new Jext4j();
        view.MyJext = ref;
        JexStore store = new JexStore(view, this);
        chained.add(store);
        linked = store;
        return store;
    }

    /** Tears down the chained store linked behind this one (and its own chain), if any. */
    public void closeChain() {
        open().closeHandle();
        if (linked != null) {
            linked.markClosed();
            chained.remove(linked);
            linked = null;
        }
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

    /** The legacy object, once the store is known to be open. */
    private Jext4j open() {
        if (closed) {
            throw new IllegalStateException(front == null ? "the store is closed" : "the chained store is closed");
        }
        return j;
    }

    /** Throws the pending store error, if any, after reading and clearing it. */
    private void check() {
        int code = Jext4j.takeRtCode(ref);
        if (code < 0) {
            throw new JexException(code);
        }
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
     * The strings of a walk's packed result: each a length of four bytes, least significant first,
     * and UTF-8.
     */
    private static List<String> unpack(byte[] packed) {
        int count = 0;
        for (int at = 0; at + 4 <= packed.length; count++) {
            at += 4 + ((packed[at] & 0xFF) | (packed[at + 1] & 0xFF) << 8 | (packed[at + 2] & 0xFF) << 16
                    | (packed[at + 3] & 0xFF) << 24);
        }
        List<String> out = new ArrayList<>(count);
        int at = 0;
        while (at + 4 <= packed.length) {
            int n = (packed[at] & 0xFF) | (packed[at + 1] & 0xFF) << 8
                    | (packed[at + 2] & 0xFF) << 16 | (packed[at + 3] & 0xFF) << 24;
            at += 4;
            out.add(new String(packed, at, n, StandardCharsets.UTF_8));
            at += n;
        }
        return Collections.unmodifiableList(out);
    }

    private static byte[] utf8(String s) {
        return Objects.requireNonNull(s, "key").getBytes(StandardCharsets.UTF_8);
    }

    private static byte[] fileName(Path file) {
        String encoding = System.getProperty("sun.jnu.encoding");
        Charset charset = encoding != null && Charset.isSupported(encoding) ? Charset.forName(encoding)
                : Charset.defaultCharset();
        return Objects.requireNonNull(file, "file").toString().getBytes(charset);
    }
}
