package jex;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.EnumSet;
import java.util.Locale;

/**
 * A Jex store for Java programs: an in-memory key/value store whose whole
 * content is one byte string, the Jex text.
 *
 * <p>Each object owns at most one store, made by {@link #CreateJext4j()} and
 * destroyed by {@link #DestroyJext4j()}; its reference is kept in the int
 * field {@code MyJext} (0 when the object has no store). The usual way in is
 * {@link #create()}, and {@link #close()} destroys the store again:
 *
 * <pre>{@code
 * try (Jext4j store = Jext4j.create()) {
 *     store.KeyPut(key, value);
 *     byte[] back = store.KeyGet(key);
 *     int code = store.getRtCode(); // 0, or the first error since the last call
 * }
 * }</pre>
 *
 * <p>Texts and commands are byte arrays taken up to their first NUL byte;
 * values are taken whole and may hold any byte. A key, prefix, nested path
 * or table name holding a NUL byte is refused with -202, a file name holding
 * one with -500, and a service library or entry name holding one makes
 * {@link #Locate(byte[], byte[])} return -1. Store errors
 * never throw: the first one is kept as the store's return code until
 * {@link #getRtCode()} reads it. A {@code null} array is passed on to the
 * store as a missing argument, which records its own code (for example -201
 * for a null key). The binding's own failures end the process with the
 * message "Failed. Error Code =N" on standard error and exit status -1: N is
 * -1 when no memory is left, -2 when the object (or a store reference given
 * as an argument) names no store, -3 when this class lacks the field. The
 * store's codes, the threading rules and the rules of nested paths are in
 * the <a href="package-summary.html">package documentation</a>.
 *
 * <p>A store reference is what the field holds, what {@link #newHandle()} and
 * {@link #getHandle()} return and what {@link #setHandle(int)},
 * {@link #KeyCopy(int, int, byte[])} and {@link #KeyCopyFamily(int, int, byte[])}
 * take; {@link #reference()} gives an object's own. A reference is checked on
 * every call, so a stale one (of a destroyed store) is "no store".
 *
 * <p>An object and its store are used by one thread at a time; different
 * objects may be used from different threads at once.
 *
 * <p>The native library is loaded once, when the class is initialised, from
 * the first of: the file named by the system property {@code jex.library}
 * (a relative name is taken from the working directory, {@code user.dir});
 * the library file ({@code libjext4j.so}, {@code jext4j.dll}) in a folder of
 * {@code java.library.path}; the copy this jar carries for the running
 * platform under {@code jex/native/<os>-<arch>/}. A file that another class
 * loader has loaded already, and the jar's copy, are loaded from a private
 * copy: a new temporary file of a unique name that only its owner may read
 * or write, removed as soon as it is loaded where the platform allows it,
 * else when the JVM exits. So each class loader gets a library of its own.
 * The library must be of this class's version: one of another version (or
 * one that tells none) is refused with an {@link UnsatisfiedLinkError}
 * naming both.
 */
public class Jext4j implements AutoCloseable {

    /**
     * The version of these classes; the native library must be of the same
     * (the build checks that this is the project's version).
     */
    static final String VERSION = "0.1.0";

    static {
        checkVersion(loadNatives());
        bindClass();
    }

    /** Loads the library and says which one it was. */
    private static String loadNatives() {
        String named = System.getProperty("jex.library");
        if (named != null && !named.isEmpty()) {
            Path file = Paths.get(System.getProperty("user.dir")).resolve(named).toAbsolutePath();
            loadFile(file);
            return file.toString();
        }
        String file = System.mapLibraryName("jext4j");
        for (String folder : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            if (!folder.isEmpty()) {
                Path candidate = Paths.get(folder).resolve(file).toAbsolutePath();
                if (Files.isRegularFile(candidate)) {
                    loadFile(candidate);
                    return candidate.toString();
                }
            }
        }
        String resource = nativeResource();
        try (InputStream in = Jext4j.class.getResourceAsStream(resource)) {
            if (in == null) {
                throw new UnsatisfiedLinkError("no " + file + " in java.library.path, and this jar has no "
                        + resource + " (os.name " + System.getProperty("os.name") + ", os.arch "
                        + System.getProperty("os.arch") + "); set jex.library to the library file");
            }
            loadCopy(in);
            return "the jar's " + resource;
        } catch (IOException e) {
            UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot extract " + resource + ": " + e);
            error.initCause(e);
            throw error;
        }
    }

    /**
     * A library of another build would take these classes' calls with other
     * meanings, or lack some of them: it is refused at once, naming both
     * versions.
     */
    private static void checkVersion(String library) {
        String found;
        try {
            found = new String(nativeVersion(), StandardCharsets.UTF_8);
        } catch (UnsatisfiedLinkError old) {
            found = null; // a library from before the version was kept
        }
        if (!VERSION.equals(found)) {
            throw new UnsatisfiedLinkError("the native library " + library + " is "
                    + (found == null ? "of an earlier build that tells no version" : "of version " + found)
                    + ", but the classes of jex.Jext4j are of version " + VERSION
                    + ": use the library of the same build (set jex.library to it)");
        }
    }

    /** The version of the native library, as UTF-8. For the check above. */
    static native byte[] nativeVersion();

    /**
     * Hands this class to the library, for its short way to MyJext (see
     * exactClass). Called once, as the class initialises; a second call
     * ends the short way, which costs speed only.
     */
    static native void bindClass();

    /** The jar's copy of the library for this platform, as a resource name. */
    static String nativeResource() {
        return "/jex/native/" + nativeFolder(System.getProperty("os.name", ""), System.getProperty("os.arch", ""))
                + "/" + System.mapLibraryName("jext4j");
    }

    /** The jar's folder for a platform: "linux-x86_64", "windows-x86", ... */
    static String nativeFolder(String osName, String osArch) {
        String os = osName.toLowerCase(Locale.ROOT);
        os = os.startsWith("windows") ? "windows" : os.replaceAll("[^a-z0-9]", "");
        String arch = switch (osArch.toLowerCase(Locale.ROOT)) {
            case "x86", "i386", "i486", "i586", "i686" -> "x86";
            case "amd64", "x86_64" -> "x86_64";
            case "aarch64", "arm64" -> "aarch64";
            default -> osArch.toLowerCase(Locale.ROOT);
        };
        return os + "-" + arch;
    }

    /** Loads a library file; from a private copy when the JVM refuses it (another class loader has it). */
    private static void loadFile(Path file) {
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError refused) {
            if (!Files.isRegularFile(file)) {
                throw refused;
            }
            try (InputStream in = Files.newInputStream(file)) {
                loadCopy(in);
            } catch (IOException | UnsatisfiedLinkError e) {
                refused.addSuppressed(e);
                throw refused;
            }
        }
    }

    private static void loadCopy(InputStream in) throws IOException {
        Path copy = privateCopy(in);
        try {
            System.load(copy.toString());
        } catch (UnsatisfiedLinkError e) {
            // Most often the temporary folder is mounted noexec ("failed to
            // map segment"): no library can be loaded from there at all.
            UnsatisfiedLinkError hint = new UnsatisfiedLinkError(e.getMessage() + " (the private copy "
                    + copy + " in java.io.tmpdir " + System.getProperty("java.io.tmpdir")
                    + " cannot be loaded; where that folder does not allow running programs (noexec),"
                    + " set jex.library to the library file, or java.io.tmpdir to a folder that does)");
            hint.initCause(e);
            throw hint;
        } finally {
            try {
                Files.delete(copy); // a loaded library stays mapped where the platform allows this
            } catch (IOException stillInUse) {
                copy.toFile().deleteOnExit();
            }
        }
    }

    /**
     * The bytes of {@code in} in a new temporary file: a unique name never
     * used before, readable and writable by its owner only.
     */
    static Path privateCopy(InputStream in) throws IOException {
        String suffix = "-" + System.mapLibraryName("jext4j");
        Path copy;
        if (FileSystems.getDefault().supportedFileAttributeViews().contains("posix")) {
            copy = Files.createTempFile("jext4j-", suffix, PosixFilePermissions.asFileAttribute(
                    EnumSet.of(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE)));
        } else {
            copy = Files.createTempFile("jext4j-", suffix); // in the user's own temporary folder
        }
        try (OutputStream out = Files.newOutputStream(copy)) { // the file as made, permissions kept
            in.transferTo(out);
        } catch (IOException e) {
            Files.deleteIfExists(copy);
            throw e;
        }
        return copy;
    }

    /** The reference of this object's store; 0 when it has none. */
    protected int MyJext;

    /**
     * 1 on an object of this class itself, 0 on one of a subclass (which may
     * declare a MyJext of its own) or one made without a constructor. The
     * natives read MyJext of an object marked 1 without asking the JVM for
     * its class (frame.cpp).
     */
    private final int exactClass = getClass() == Jext4j.class ? 1 : 0;

    /** An object without a store; no native call is made. */
    public Jext4j() {
    }

    /**
     * A new object with a new store (defaults: unit size 2048, options 3).
     *
     * @return the object
     */
    public static Jext4j create() {
        Jext4j store = new Jext4j();
        store.CreateJext4j();
        return store;
    }

    /**
     * This object's store reference, as {@link #KeyCopy} takes it.
     *
     * @return the reference; 0 without a store
     */
    public final int reference() {
        return MyJext;
    }

    /** Destroys the store, if any; the object then has none. Safe to call again. */
    @Override
    public void close() {
        DestroyJext4j();
        MyJext = 0;
    }

    // ---- The store itself ----------------------------------------------------

    /** Makes this object's store; called once, before any other method. */
    public native void CreateJext4j();

    /**
     * Frees the store, after tearing it and every store chained behind it
     * down (chained stores stay valid, unusable); the field becomes 0 and the
     * old reference names no store any more. Without a store: nothing.
     */
    public native void DestroyJext4j();

    /**
     * Checks the store.
     *
     * @return 0 when the store is intact; -1 without a store, -2 no buffers, -3 bad signature, -4 bad unit size
     */
    public native int Check();

    // ---- Parameters (0 and ignored while an error is pending) ---------------

    /**
     * The largest buffer size growth may reach.
     *
     * @return the size in bytes
     */
    public native int getMaxLen();

    /**
     * Sets the largest buffer size growth may reach; raised to 2048.
     *
     * @param n the size in bytes
     */
    public native void setMaxLen(int n);

    /**
     * The largest valid item index.
     *
     * @return the index
     */
    public native int getMaxArrayItemNum();

    /**
     * Sets the largest valid item index; stored unchanged.
     *
     * @param n the index
     */
    public native void setMaxArrayItemNum(int n);

    /**
     * The longest value a put accepts.
     *
     * @return the length in bytes
     */
    public native int getMaxValueLen();

    /**
     * Sets the longest value a put accepts; raised to 1.
     *
     * @param n the length in bytes
     */
    public native void setMaxValueLen(int n);

    /**
     * The allocation unit of the buffers.
     *
     * @return the unit in bytes
     */
    public native int getUnitSize();

    /**
     * Sets the allocation unit of the buffers; raised to 2048.
     *
     * @param n the unit in bytes
     */
    public native void setUnitSize(int n);

    /**
     * The option bits selected by {@code mask}: 1 inheritance fallback, 2 nested key paths.
     *
     * @param mask the bits to read
     * @return the options and {@code mask}
     */
    public native int getOption(int mask);

    /**
     * Sets or clears the option bits of {@code mask}.
     *
     * @param mask the bits to change
     * @param on non-zero to set them, 0 to clear them
     */
    public native void setOption(int mask, int on);

    // ---- Return code and status ---------------------------------------------

    /**
     * The pending return code; it is reset to 0.
     *
     * @return the first error since the last call, or 0 when none
     */
    public native int getRtCode();

    /**
     * The pending return code of the store a reference names, reset to 0: as
     * {@link #getRtCode()}, without the object (-1 when the reference names
     * no store). For the API of this package.
     */
    static native int takeRtCode(int reference);

    /**
     * Every record of the store a reference names, or of one family, in one
     * walk over its text: the number of strings that follow, as four bytes
     * least significant first, then each key (and, with {@code values} not
     * 0, the record's own first item, decoded) as its length, four bytes
     * the same way, and its bytes. Empty on a failure. Leaves the current
     * item list alone. For the API of this package.
     */
    static native byte[] walkRecords(int reference, byte[] prefix, int values);

    /**
     * {@link #ArrayFetch(byte[])} of a key, then every item of the list,
     * decoded, packed as {@link #walkRecords}, in one walk. For the API of
     * this package.
     */
    static native byte[] walkItems(int reference, byte[] key);

    /**
     * Puts many keys in one pass (KeyPutMany): keys and values packed as
     * {@link #walkRecords} packs strings (without the count in front), key,
     * value, key, value and so on.
     * For the API of this package.
     */
    static native void putMany(int reference, byte[] packed);

    /**
     * Reads many keys in one pass (KeyGetMany): keys packed as
     * {@link #putMany} takes them; returns each key's value in the
     * order asked (an empty one where a key has none), packed as
     * {@link #walkRecords} packs its result, the number in front, or an
     * empty array on a failure. For the API of this package.
     */
    static native byte[] getMany(int reference, byte[] packed);

    /**
     * Builds a key's item list of the packed items in one pass and saves it
     * (KeyPutItems). For the API of this package.
     */
    static native void putItems(int reference, byte[] key, byte[] packed);

    /**
     * Sets the return code.
     *
     * @param code any value
     */
    public native void setRtCode(int code);

    /**
     * A slot for the caller; the store only keeps it.
     *
     * @return the value last set
     */
    public native int getStatus();

    /**
     * Sets the caller's slot.
     *
     * @param n any value
     */
    public native void setStatus(int n);

    // ---- The chained store ---------------------------------------------------

    /**
     * The chained store linked behind this one.
     *
     * @return its reference; 0 when none
     */
    public native int getHandle();

    /**
     * Links a chained store: a reference from {@link #newHandle()} or
     * {@link #getHandle()}, or 0 to unlink. Any other int (the store of a
     * Java object included) ends the process with -2.
     *
     * @param other the reference of the chained store, or 0
     */
    public native void setHandle(int other);

    /**
     * Makes a new chained store linked behind this one.
     *
     * @return its reference, or 0 when no memory
     */
    public native int newHandle();

    /**
     * Tears the chained store down (it stays a valid, unusable store) and
     * unlinks it. Its reference stays valid until the table of references is
     * full; from then on the references of the longest-closed chained stores
     * are given to new stores and the old ones name no store.
     */
    public native void closeHandle();

    // ---- Validation (no store needed) ----------------------------------------

    /**
     * Checks a Jex text.
     *
     * @param text the text
     * @return 0 for a well-formed Jex text, -102 malformed, -101 null
     */
    public static native int JexValid(byte[] text);

    /**
     * Checks a key.
     *
     * @param key the key
     * @return 0 for a valid key; -200 too long, -201 null or empty, -202 holds a backquote, a newline or a NUL
     */
    public static native int JexValidKey(byte[] key);

    /**
     * Where and why a text stops being well-formed (the store library's
     * fault finder, over every byte of the array, a NUL included). Each
     * call runs the finder; {@link JexStore#findFault(byte[])} gives every
     * part from one run.
     *
     * @param text the text
     * @param part 0 the fault's kind (0 well-formed), 1 its offset, 2 the
     *     offset of the record that holds it
     * @return that part of the fault; -101 for a null array
     */
    public static int FindFault(byte[] text, int part) {
        return word(faultOf(text), part == 1 || part == 2 ? 4 * part : 0);
    }

    /**
     * The first fault of a text from one run of the fault finder: three
     * numbers, each as four bytes least significant first: the fault's kind
     * (0 well-formed), its offset, and the offset of the record that holds
     * it; -101 in each for a null array. For the API of this package.
     */
    static native byte[] faultOf(byte[] text);

    /**
     * The number of the four bytes at {@code at}, least significant first:
     * the form of the numbers the natives pack, and of an integer value.
     */
    static int word(byte[] bytes, int at) {
        return (bytes[at] & 0xFF) | (bytes[at + 1] & 0xFF) << 8 | (bytes[at + 2] & 0xFF) << 16
                | (bytes[at + 3] & 0xFF) << 24;
    }

    // ---- Whole text and files ------------------------------------------------

    /**
     * The whole Jex text.
     *
     * @return a copy of the text
     */
    public native byte[] getJex();

    /**
     * Replaces the whole Jex text.
     *
     * @param text the new text
     */
    public native void setJex(byte[] text);

    /** Empties the text and the current item list. */
    public native void Clear();

    /**
     * Replaces the text with a file's bytes.
     *
     * @param fileName the file's name
     */
    public native void JexLoad(byte[] fileName);

    /**
     * Writes the text to a file.
     *
     * @param fileName the file's name
     */
    public native void JexDump(byte[] fileName);

    /**
     * The length of the Jex text.
     *
     * @return the length in bytes
     */
    public native int getLen();

    // ---- Keys ------------------------------------------------------------------

    /**
     * The key's value (its first item).
     *
     * @param key the key or nested path
     * @return the value; an empty array when the key is absent
     */
    public native byte[] KeyGet(byte[] key);

    /**
     * An item of the key's value.
     *
     * @param key the key
     * @param index the item, from 1
     * @return the item; an empty array when absent
     */
    public native byte[] KeyGetM(byte[] key, int index);

    /**
     * Stores the value under the key; an empty value removes the key. Without a store: nothing.
     *
     * @param key the key or nested path
     * @param value the value, any bytes
     */
    public native void KeyPut(byte[] key, byte[] value);

    /**
     * Stores the value as an item of the key's value.
     *
     * @param key the key
     * @param value the item, any bytes
     * @param index the item, from 1
     */
    public native void KeyPutM(byte[] key, byte[] value, int index);

    /**
     * The key's value as an integer.
     *
     * @param key the key
     * @return the integer; 0 when absent
     */
    public native int KeyGetInteger(byte[] key);

    /**
     * An item of the key's value as an integer.
     *
     * @param key the key
     * @param index the item, from 1
     * @return the integer; 0 when absent
     */
    public native int KeyGetMInteger(byte[] key, int index);

    /**
     * Stores an integer under the key.
     *
     * @param key the key
     * @param integer the value
     */
    public native void KeyPutInteger(byte[] key, int integer);

    /**
     * Stores an integer as an item of the key's value.
     *
     * @param key the key
     * @param integer the item
     * @param index the item, from 1
     */
    public native void KeyPutMInteger(byte[] key, int integer, int index);

    /**
     * Copies the key's value from one store to another; the outcome is the source's return code.
     *
     * @param source the reference of the store to copy from
     * @param destination the reference of the store to copy to
     * @param key the key
     */
    public native void KeyCopy(int source, int destination, byte[] key);

    /**
     * Copies the prefix and every key below it ("prefix|...") from one store to another.
     *
     * @param source the reference of the store to copy from
     * @param destination the reference of the store to copy to
     * @param prefix the family's key
     */
    public native void KeyCopyFamily(int source, int destination, byte[] prefix);

    /**
     * The current item list becomes the list of all keys.
     *
     * @return a negative code when it failed
     */
    public native int KeyList();

    /**
     * The current item list becomes the prefix and every key below it.
     *
     * @param prefix the family's key
     */
    public native void KeyListFamily(byte[] prefix);

    /**
     * Whether the key has a value.
     *
     * @param key the key
     * @return 1 when the key has a non-empty value, else 0
     */
    public native int KeyIfDef(byte[] key);

    /**
     * Removes the key.
     *
     * @param key the key
     */
    public native void KeyRemove(byte[] key);

    /**
     * Removes the key, following a nested path (the store library's
     * KeyRemovePath). For the API of this package.
     *
     * @param key the key or path
     */
    native void removePath(byte[] key);

    // ---- Item lists (the current list) -----------------------------------------

    /**
     * Loads the key's value as the current item list.
     *
     * @param key the key
     */
    public native void ArrayFetch(byte[] key);

    /**
     * Starts an empty current item list.
     *
     * @return a negative code when it failed
     */
    public native int ArrayNew();

    /**
     * Stores the current item list as the key's value.
     *
     * @param key the key
     */
    public native void ArraySave(byte[] key);

    /**
     * An item of the current list.
     *
     * @param index the item, from 1
     * @return the item; an empty array when absent
     */
    public native byte[] ArrayGet(int index);

    /**
     * Sets an item of the current list.
     *
     * @param value the item, any bytes
     * @param index the item, from 1
     */
    public native void ArrayPut(byte[] value, int index);

    /**
     * An item of the current list as an integer.
     *
     * @param index the item, from 1
     * @return the integer; 0 when absent
     */
    public native int ArrayGetInteger(int index);

    /**
     * Sets an item of the current list to an integer.
     *
     * @param integer the item
     * @param index the item, from 1
     * @return a negative code when it failed
     */
    public native int ArrayPutInteger(int integer, int index);

    /**
     * The number of items in the current list.
     *
     * @return the count
     */
    public native int ArrayItemNum();

    /**
     * Removes an item of the current list.
     *
     * @param index the item, from 1
     * @return a negative code when it failed
     */
    public native int ArrayRemoveItem(int index);

    // ---- Tables -------------------------------------------------------------------

    /**
     * Makes a new current table.
     *
     * @param name the table's name
     */
    public native void TableCreate(byte[] name);

    /**
     * Writes the current table's header.
     *
     * @param columns the number of columns
     * @param rows the number of rows
     * @param firstRow the number of the first row
     * @return a negative code when it failed
     */
    public native int TableSave(int columns, int rows, int firstRow);

    /**
     * Opens a table as the current table, reading its header.
     *
     * @param name the table's name
     */
    public native void TableOpen(byte[] name);

    /**
     * The current table's number of columns.
     *
     * @return the count
     */
    public native int TableGetColNum();

    /**
     * The current table's number of rows.
     *
     * @return the count
     */
    public native int TableGetRowNum();

    /**
     * The current table's first row.
     *
     * @return the row number
     */
    public native int TableGetStartRow();

    /**
     * Loads a row of the current table as the current row.
     *
     * @param row the row number
     * @return a negative code when it failed
     */
    public native int TableFetchRow(int row);

    /**
     * Starts an empty current row.
     *
     * @return a negative code when it failed
     */
    public native int TableNewRow();

    /**
     * Stores the current row as a row of the current table.
     *
     * @param row the row number
     * @return a negative code when it failed
     */
    public native int TableSaveRow(int row);

    /**
     * A cell of the current row.
     *
     * @param column the column, from 1
     * @return the cell; an empty array when absent
     */
    public native byte[] TableGet(int column);

    /**
     * Sets a cell of the current row.
     *
     * @param value the cell, any bytes
     * @param column the column, from 1
     */
    public native void TablePut(byte[] value, int column);

    /**
     * A cell of the current row as an integer.
     *
     * @param column the column, from 1
     * @return the integer; 0 when absent
     */
    public native int TableGetInteger(int column);

    /**
     * Sets a cell of the current row to an integer.
     *
     * @param integer the cell
     * @param column the column, from 1
     * @return a negative code when it failed
     */
    public native int TablePutInteger(int integer, int column);

    // ---- Service binding -------------------------------------------------------------

    /**
     * Loads a service library and finds its entry.
     *
     * @param libraryFile the library's file name
     * @param entryName the entry's name
     * @return 0 bound, -1 null name, -2 no library, -3 no entry
     */
    public native int Locate(byte[] libraryFile, byte[] entryName);

    /**
     * Calls the bound entry with this store and the command; nothing without one.
     *
     * @param command the command
     */
    public native void CallJexi(byte[] command);
}
