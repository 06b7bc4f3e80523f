package jex;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** The API for new programs: values, errors as exceptions, misuse before any native call. */
class JexStoreTest {

    @TempDir
    Path folder;

    @Test
    void stringsRoundTripAsUtf8AndMissingIsEmpty() {
        try (JexStore store = JexStore.create()) {
            store.put("name", "Grüße ✓");
            assertEquals(Optional.of("Grüße ✓"), store.get("name"));
            assertEquals(Optional.empty(), store.get("absent"));
            assertTrue(store.contains("name"));
            store.put("name", ""); // an empty value removes the key
            assertEquals(Optional.empty(), store.get("name"));
            assertFalse(store.contains("name"));
            store.put(new byte[] {'b'}, new byte[] {0, 1, 0});
            assertArrayEquals(new byte[] {0, 1, 0}, store.get(new byte[] {'b'}).orElseThrow());
            store.putInt("n", -42);
            assertEquals(OptionalInt.of(-42), store.getInt("n"));
            assertEquals(OptionalInt.empty(), store.getInt("absent"));
            store.remove("n");
            assertEquals(Optional.empty(), store.get("n"));
        }
    }

    /** Store errors thrown by the call that failed, with the code; the next call starts clean. */
    static Stream<Arguments> errors() {
        return Stream.of(
                Arguments.of("empty key", -201, (Consumer<JexStore>) s -> s.get("")),
                Arguments.of("key with a newline", -202, (Consumer<JexStore>) s -> s.put("a\nb", "v")),
                Arguments.of("key with a NUL", -202, (Consumer<JexStore>) s -> s.put("a\0b", "v")),
                Arguments.of("key of 101 bytes", -200, (Consumer<JexStore>) s -> s.get("k".repeat(101))),
                Arguments.of("malformed table header", -303, (Consumer<JexStore>) s -> s.table("bad")),
                Arguments.of("file that is missing", -500,
                        (Consumer<JexStore>) s -> s.dump(Path.of("/nonexistent/dir/f.jex"))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("errors")
    void storeErrorsAreThrownWithTheirCode(String name, int code, Consumer<JexStore> call) {
        try (JexStore store = JexStore.create()) {
            store.put("a", "kept");
            store.put("bad|#", "no counts");
            JexException e = assertThrows(JexException.class, () -> call.accept(store));
            assertEquals(code, e.code());
            assertEquals(JexException.meaning(code), e.meaning());
            assertEquals(Optional.of("kept"), store.get("a"), "the next call is not failed by the old code");
        }
    }

    /** A failure names the operation and what it was given beside the code. */
    static Stream<Arguments> named() {
        return Stream.of(
                Arguments.of("put", "a~~b", -201, (Consumer<JexStore>) s -> s.put("a~~b", "v")),
                Arguments.of("get", "k`", -202, (Consumer<JexStore>) s -> s.get("k`")),
                Arguments.of("remove", "", -201, (Consumer<JexStore>) s -> s.remove("")),
                Arguments.of("remove", "a~~b", -201, (Consumer<JexStore>) s -> s.remove("a~~b")),
                Arguments.of("items", "a~b\nc", -202, (Consumer<JexStore>) s -> s.items("a~b\nc")),
                Arguments.of("family", "x".repeat(101), -200,
                        (Consumer<JexStore>) s -> s.family("x".repeat(101))),
                Arguments.of("putItems", "a~", -201,
                        (Consumer<JexStore>) s -> s.putItems("a~", List.of("v"))),
                Arguments.of("getInt", "", -201, (Consumer<JexStore>) s -> s.getInt("")),
                Arguments.of("table", "bad", -303, (Consumer<JexStore>) s -> s.table("bad")));
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("named")
    void failuresNameTheOperationAndItsArgument(
            String operation, String argument, int code, Consumer<JexStore> call) {
        try (JexStore store = JexStore.create()) {
            store.put("bad|#", "no counts");
            JexException e = assertThrows(JexException.class, () -> call.accept(store));
            assertEquals(code, e.code());
            assertEquals(Optional.of(operation), e.operation());
            assertEquals(Optional.of(argument), e.argument());
            assertEquals(operation + "(\"" + argument + "\"): " + code + ": "
                            + JexException.meaning(code),
                    e.getMessage());
        }
    }

    @Test
    void aMissingTableIsNoSuchElementNotAMalformedHeader() {
        try (JexStore store = JexStore.of("\nnone~a plain value")) {
            NoSuchElementException e =
                    assertThrows(NoSuchElementException.class, () -> store.table("none"));
            assertEquals("table(\"none\"): no such table", e.getMessage());
            assertThrows(NoSuchElementException.class, () -> store.table("other"));
        }
    }

    @Test
    void getIntOfAValueNotFourBytesLongIsRefused() {
        try (JexStore store = JexStore.create()) {
            for (String value : List.of("a", "abc", "abcde", "abcdefgh")) {
                store.put("n", value);
                NumberFormatException e =
                        assertThrows(NumberFormatException.class, () -> store.getInt("n"));
                assertTrue(e.getMessage().contains(value.length() + " bytes"), e.getMessage());
            }
            store.put(new byte[] {'n'}, new byte[] {1, 0, 0, 0});
            assertEquals(OptionalInt.of(1), store.getInt("n"));
        }
    }

    /**
     * getInt reads what the store's KeyGetInteger reads, on the same text:
     * every byte of the integer (the escaped ones and NUL among them), signs
     * and extremes, through the fallback and a nested path.
     */
    @Test
    void getIntReadsWhatKeyGetIntegerReads() {
        int[] values = {0, 1, -1, -42, Integer.MIN_VALUE, Integer.MAX_VALUE, 0x7C7E600A, 0x00000100, 0x80FF0000};
        Path file = folder.resolve("ints.jex"); // the text byte for byte, which a String may not hold
        try (JexStore store = JexStore.create(); Jext4j legacy = Jext4j.create()) {
            for (int n : values) {
                store.putInt("p", n);
                store.putInt("o~n", n);
                store.dump(file);
                legacy.JexLoad(file.toString().getBytes(StandardCharsets.UTF_8));
                for (String key : List.of("p", "p|child", "o~n")) {
                    assertEquals(OptionalInt.of(n), store.getInt(key), key + " " + n);
                    assertEquals(n, legacy.KeyGetInteger(key.getBytes(StandardCharsets.UTF_8)), key + " " + n);
                }
            }
        }
    }

    /** A file failure carries the IOException java.nio would throw for the same file. */
    @Test
    void fileFailuresCarryTheSystemsReason() throws Exception {
        Path missing = folder.resolve("missing.jex");
        JexException e = assertThrows(JexException.class, () -> JexStore.load(missing));
        assertEquals(-500, e.code());
        assertEquals(Optional.of("load"), e.operation());
        assertEquals(Optional.of(missing.toString()), e.argument());
        assertInstanceOf(NoSuchFileException.class, e.getCause());

        e = assertThrows(JexException.class, () -> JexStore.load(folder));
        assertInstanceOf(FileSystemException.class, e.getCause());
        assertTrue(e.getMessage().endsWith("is a directory)"), e.getMessage());

        try (JexStore store = JexStore.of("\nk~v")) {
            Path noFolder = folder.resolve("no folder").resolve("s.jex");
            e = assertThrows(JexException.class, () -> store.dump(noFolder));
            assertEquals(Optional.of("dump"), e.operation());
            assertInstanceOf(NoSuchFileException.class, e.getCause());
            e = assertThrows(JexException.class, () -> store.dump(folder));
            assertTrue(e.getMessage().endsWith("is a directory)"), e.getMessage());
        }
        e = assertThrows(JexException.class, () -> JexStore.loadChecked(missing));
        assertInstanceOf(NoSuchFileException.class, e.getCause());
    }

    /** Checked loads refuse what the plain ones take, saying where and why, and change nothing. */
    @Test
    void checkedLoadsRefuseMalformedTextWithOffsetAndReason() throws Exception {
        Path passwd = folder.resolve("passwd");
        Files.writeString(passwd, "root:x:0:0:root:/root:/bin/bash\n");
        try (JexStore loose = JexStore.load(passwd)) {
            assertEquals(0, loose.keys().size(), "the plain load takes any bytes");
        }
        JexStore.MalformedTextException e = assertThrows(
                JexStore.MalformedTextException.class, () -> JexStore.loadChecked(passwd));
        assertEquals(-102, e.code());
        assertEquals(new JexStore.Fault("the text does not begin with a newline", 0, 0), e.fault());
        assertTrue(e.getMessage().startsWith("loadChecked(\"" + passwd + "\"): -102: "),
                e.getMessage());

        Path nul = folder.resolve("nul.jex");
        Files.write(nul, new byte[] {'\n', 'k', '~', 'v', 0, 'w'});
        e = assertThrows(JexStore.MalformedTextException.class, () -> JexStore.loadChecked(nul));
        assertEquals(4, e.fault().offset());

        e = assertThrows(
                JexStore.MalformedTextException.class, () -> JexStore.ofChecked("\nk~v`9"));
        assertEquals(
                new JexStore.Fault("a backquote not followed by a digit 0 to 4", 4, 0), e.fault());

        try (JexStore store = JexStore.of("\nk~v")) {
            assertThrows(
                    JexStore.MalformedTextException.class, () -> store.setTextChecked("\nk~a~b"));
            assertEquals("\nk~v", store.text(), "a refused text leaves the store as it was");
            store.setTextChecked("\nk~w");
            assertEquals(Optional.of("w"), store.get("k"));
        }
        Path good = folder.resolve("good.jex");
        Files.writeString(good, "\nk~v\nl~w");
        try (JexStore store = JexStore.loadChecked(good)) {
            assertEquals(List.of("k", "l"), store.keys());
        }
    }

    /** Every operation on a closed store or a torn-down chained store. */
    static Stream<Arguments> misuse() {
        return Stream.<Consumer<JexStore>>of(s -> s.get("a"), s -> s.put("a", "v"), JexStore::text,
                JexStore::keys, s -> s.items("a"), s -> s.table("t"), JexStore::chain,
                s -> s.dump(Path.of("x"))).map(Arguments::of);
    }

    @ParameterizedTest
    @MethodSource("misuse")
    void misuseIsIllegalStateNotAFatalExit(Consumer<JexStore> call) {
        JexStore closed = JexStore.create();
        closed.close();
        closed.close(); // again: nothing
        assertThrows(IllegalStateException.class, () -> call.accept(closed));

        JexStore front = JexStore.create();
        JexStore chained = front.chain();
        chained.put("k", "v");
        assertEquals(Optional.of("v"), chained.get("k"));
        front.closeChain();
        assertFalse(chained.isOpen());
        assertThrows(IllegalStateException.class, () -> call.accept(chained));
        JexStore behind = front.chain();
        front.close();
        assertThrows(IllegalStateException.class, () -> call.accept(behind));
    }

    @Test
    void keysFamiliesItemsTablesAndPaths() {
        try (JexStore store = JexStore.of("\na~1\na|b~2\na|c~3\nz~4\n")) {
            assertEquals(List.of("a", "a|b", "a|c", "z"), store.keys());
            assertEquals(List.of("a", "a|b", "a|c"), store.family("a"));
            store.putItems("list", List.of("x", "y|z", "w"));
            assertEquals(List.of("x", "y|z", "w"), store.items("list"));
            assertEquals(List.of(), store.items("absent"));

            List<List<String>> rows = List.of(List.of("Ada", "1815"), List.of("Alan", "1912"));
            store.putTable("people", rows);
            assertEquals(rows, store.table("people"));

            store.put(JexStore.path("doc", "title"), "Notes");
            assertEquals(Optional.of("Notes"), store.get("doc~title"));
            assertTrue(store.get("doc").orElseThrow().contains("title"));
        }
    }

    /** Walks are not indexed reads: a store of more keys than the item limit lists them all. */
    @Test
    void walksKnowNoItemLimit() {
        StringBuilder text = new StringBuilder();
        StringBuilder list = new StringBuilder();
        for (int i = 0; i < 1500; i++) {
            text.append("\nk|").append(i).append('~').append('v').append(i);
            list.append(i == 0 ? "" : "|").append(i);
        }
        text.append("\nbig~").append(list);
        try (JexStore store = JexStore.of(text.toString())) {
            assertEquals(1000, store.maxItems());
            List<String> keys = store.keys();
            assertEquals(1501, keys.size());
            assertEquals("k|1499", keys.get(1499));
            assertEquals(1500, store.family("k").size());
            List<java.util.Map.Entry<String, String>> entries = store.entries();
            assertEquals(java.util.Map.entry("k|7", "v7"), entries.get(7));
            assertEquals(
                    java.util.Map.entry("big", "0"), entries.get(1500)); // a record's first item
            List<String> items = store.items("big");
            assertEquals(1500, items.size());
            assertEquals("1499", items.get(1499));
        }
    }

    /**
     * The walks' lists hold what the text holds, string for string: empty
     * items, empty values and keys of bytes past ASCII (decoded as UTF-8, a
     * byte no UTF-8 sequence starts with as U+FFFD) included.
     */
    @Test
    void walksKeepEmptyStringsAndDecodeKeysAsUtf8() {
        try (JexStore store = JexStore.of("\nGrüße|1~a\nk\u2713~\nz~b")) {
            store.put(new byte[] {'r', (byte) 0xFF}, new byte[] {'v'});
            store.putItems("list", List.of("", "x", ""));
            assertEquals(List.of("Grüße|1", "k\u2713", "z", "r\uFFFD", "list"), store.keys());
            assertEquals(List.of("Grüße|1"), store.family("Grüße"));
            assertEquals(List.of("", "x", ""), store.items("list"));
            assertEquals(List.of(Map.entry("Grüße|1", "a"), Map.entry("k\u2713", ""), Map.entry("z", "b"),
                                 Map.entry("r\uFFFD", "v"), Map.entry("list", "")),
                    store.entries());
            try (JexStore empty = JexStore.create()) {
                assertEquals(List.of(), empty.keys());
                assertEquals(List.of(), empty.entries());
            }
        }
    }

    /** A walk's list is a snapshot: no call changes it, and nor does a later change to the store. */
    @Test
    void walkListsAreImmutableSnapshots() {
        try (JexStore store = JexStore.of("\na~1|2\na|b~3\nc~4")) {
            List<List<?>> lists = List.of(store.keys(), store.family("a"), store.items("a"), store.entries());
            List<List<?>> copies = lists.stream().<List<?>>map(List::copyOf).toList();
            for (List<?> list : lists) {
                assertThrows(UnsupportedOperationException.class, () -> list.set(0, null));
                assertThrows(UnsupportedOperationException.class, () -> list.add(null));
                assertThrows(UnsupportedOperationException.class, () -> list.remove(0));
                assertThrows(UnsupportedOperationException.class, () -> list.sort(null));
            }
            store.put("a", "9");
            store.put("a|c", "5");
            store.remove("c");
            assertEquals(copies, lists);
            assertEquals(List.of("a|b", "a", "a|c"), store.family("a")); // a new walk sees the puts
        }
    }

    /** Many keys in one call leave the text that the puts one by one leave; a refusal leaves it as it was. */
    @Test
    void putAllIsThePutsOneByOneAndPutItemsKnowsNoItemLimit() {
        java.util.LinkedHashMap<String, String> map = new java.util.LinkedHashMap<>();
        map.put("b", "x|y");
        map.put("n~k", "in");
        map.put("a", "");
        map.put("c", "Grüße");
        try (JexStore one = JexStore.of("\na~1\nb~2\nz~3"); JexStore many = JexStore.of("\na~1\nb~2\nz~3")) {
            map.forEach(one::put);
            many.putAll(map);
            assertEquals(one.text(), many.text());
            many.putAll(new byte[][] {{'z'}, {'q'}}, new byte[][] {{0, 1}, {'r'}});
            assertArrayEquals(new byte[] {0, 1}, many.get(new byte[] {'z'}).orElseThrow());
            String before = many.text();
            // A key the store's rule refuses, and one holding a NUL (as a C string it would be "a").
            for (byte[] refused : new byte[][] {{'a', '`'}, {'a', 0, 'b'}}) {
                JexException e = assertThrows(JexException.class,
                        () -> many.putAll(new byte[][] {{'o', 'k'}, refused}, new byte[][] {{'1'}, {'2'}}));
                assertEquals(-202, e.code());
                assertEquals(before, many.text());
            }
            assertThrows(IllegalArgumentException.class, () -> many.putAll(new byte[][] {{'k'}}, new byte[0][]));

            List<String> items = new java.util.ArrayList<>();
            for (int i = 0; i < 1001; i++) {
                items.add("item " + i + (i % 7 == 0 ? "|" : ""));
            }
            many.putItems("list", items);
            assertEquals(items, many.items("list"));
        }
    }

    /**
     * Many keys read in one call give, in the order asked, what get gives for
     * each: lists, escapes, empty records, nested paths, repeats and missing
     * keys, beyond the item limit; the first refused key throws its code.
     */
    @Test
    void getManyGivesWhatGetGivesForEachKey() {
        try (JexStore store =
                        JexStore.of("\na~1\nlist~x|y\ne~\nq~back`1quote\na|b~fam\nlist~second")) {
            store.put(JexStore.path("n", "inner"), "deep");
            store.put("u", "Grüße");
            List<String> keys = new java.util.ArrayList<>(List.of("a", "missing", "list", "e", "q",
                    "a|b", "a|c", JexStore.path("n", "inner"), JexStore.path("n", "none"), "u", "a",
                    "n"));
            for (int i = 0; i < 1500; i++) {
                store.put("k" + i, "v" + i);
                keys.add("k" + (i * 7 % 1500));
            }
            List<Optional<String>> one = keys.stream().map(store::get).toList();
            assertEquals(Optional.of("deep"), one.get(7));
            assertEquals(Optional.empty(), one.get(1));
            assertEquals(one, store.getMany(keys));

            byte[][] raw = {{'u'}, {'m'}, {'a'}};
            List<Optional<byte[]>> bytes = store.getMany(raw);
            assertEquals(3, bytes.size());
            assertArrayEquals("Grüße".getBytes(StandardCharsets.UTF_8), bytes.get(0).orElseThrow());
            assertTrue(bytes.get(1).isEmpty());
            assertArrayEquals(new byte[] {'1'}, bytes.get(2).orElseThrow());
            assertEquals(List.of(), store.getMany(List.of()));

            String text = store.text();
            for (Object[] bad : new Object[][] {{List.of("a", "b`c", ""), -202},
                         {List.of("a", "", "b`c"), -201}, {List.of("a", "x\0y"), -202}}) {
                @SuppressWarnings("unchecked") List<String> asked = (List<String>) bad[0];
                JexException e = assertThrows(
                        JexException.class, () -> store.getMany(asked), asked.toString());
                assertEquals(bad[1], e.code(), asked.toString());
            }
            assertEquals(text, store.text());
            assertEquals(Optional.of("1"), store.get("a")); // the store goes on
        }
    }

    /** The limits are set as in C and C++, and a put past one throws its code. */
    @Test
    void limitsAreSetAndHeld() {
        try (JexStore store = JexStore.create()) {
            store.setMaxValueLen(3);
            assertEquals(3, store.maxValueLen());
            store.put("k", "abc");
            JexException e = assertThrows(JexException.class, () -> store.put("k", "abcd"));
            assertEquals(-301, e.code());
            store.setMaxItems(5);
            assertEquals(5, store.maxItems());
            store.setMaxLen(100); // raised to the smallest allowed
            assertEquals(2048, store.maxLen());
            store.setMaxValueLen(4096);
            store.put("a", "x".repeat(600));
            e = assertThrows(JexException.class, () -> store.put("b", "y".repeat(900)));
            assertEquals(-100, e.code());
        }
    }

    /** Headers whose numbers describe no table the store can hold: -303, and the store goes on. */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', value = {
        "2147483647|1|1; columns beyond any text", // an OutOfMemoryError before
        "1|2147483647|1; rows beyond any text", // an OutOfMemoryError before
        "2|-2147483648|-2147483648; negative rows", // 2^31 rounds before
        "1|-1|1; one row less than none", // [] before
        "-1|1|1; negative columns", // IllegalArgumentException before
        "1|3|2147483647; rows numbered past the last int",
        "2|20000000|1; more cells than the largest text has bytes",
    })
    void tableHeaderThatCannotBeRightIsABadHeader(String header, String what) {
        try (JexStore store = JexStore.of("\nt|1~x\nt|#~" + header + "\n")) {
            JexException e = assertThrows(JexException.class, () -> store.table("t"), what);
            assertEquals(-303, e.code(), what);
            assertEquals(Optional.of("x"), store.get("t|1"), what);
        }
    }

    /** Headers at the ends of the int range that do describe a table. */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', value = {
        "\\nt|2147483647~x\\nt|#~1|1|2147483647\\n; [[x]]", // [] before: first + rows overflowed
        "\\nt|-2147483648~a|b\\nt|#~2|1|-2147483648\\n; [[a, b]]",
        "\\nt|5~a\\nt|#~0|2|5\\n; [[], []]",
        "\\nt|#~3|2|1\\n; [[, , ], [, , ]]",
    })
    void tableHeaderAtTheEndsOfTheRange(String text, String rows) {
        try (JexStore store = JexStore.of(text.replace("\\n", "\n"))) {
            assertEquals(rows, store.table("t").toString());
        }
    }

    /**
     * On "\na~b|x" the family "a~b" listed the key "a": no key belongs to a family with a tilde.
     */
    @Test
    void familyWithATildeInItsPrefixTakesNoKey() {
        try (JexStore store = JexStore.of("\na~b|x\na|b~y")) {
            assertEquals(List.of(), store.family("a~b"));
            assertEquals(List.of("a", "a|b"), store.family("a"));
        }
    }

    /**
     * A name holding an unpaired surrogate, which UTF-8 cannot carry, is
     * refused as a name holding a NUL: before, both became '?', so "\uD800"
     * and "\uDC00" were one key.
     */
    static Stream<Arguments> unpairedSurrogates() {
        return Stream.of(
                Arguments.of("get", (Consumer<JexStore>) s -> s.get("\uDC00")),
                Arguments.of("put", (Consumer<JexStore>) s -> s.put("\uD800", "x")),
                Arguments.of("put, low half at the end", (Consumer<JexStore>) s -> s.put("a\uDC00", "x")),
                Arguments.of("put, high half at the end", (Consumer<JexStore>) s -> s.put("a\uDBFF", "x")),
                Arguments.of("put, halves swapped", (Consumer<JexStore>) s -> s.put("\uDE00\uD83D", "x")),
                Arguments.of("putInt", (Consumer<JexStore>) s -> s.putInt("\uD800", 1)),
                Arguments.of("getInt", (Consumer<JexStore>) s -> s.getInt("\uD800")),
                Arguments.of("contains", (Consumer<JexStore>) s -> s.contains("\uD800")),
                Arguments.of("remove", (Consumer<JexStore>) s -> s.remove("\uDC00")),
                Arguments.of("family", (Consumer<JexStore>) s -> s.family("\uD800")),
                Arguments.of("items", (Consumer<JexStore>) s -> s.items("\uD800")),
                Arguments.of("putItems", (Consumer<JexStore>) s -> s.putItems("\uD800", List.of("x"))),
                Arguments.of("table", (Consumer<JexStore>) s -> s.table("\uD800")),
                Arguments.of("putTable", (Consumer<JexStore>) s -> s.putTable("\uD800", List.of(List.of("x")))),
                Arguments.of("nested path", (Consumer<JexStore>) s -> s.put(JexStore.path("a", "\uD800"), "x")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unpairedSurrogates")
    void nameWithUnpairedSurrogateIsRefusedLikeANul(String what, Consumer<JexStore> call) {
        String text = "\n?~question\na~kept\n";
        try (JexStore store = JexStore.of(text)) {
            JexException e = assertThrows(JexException.class, () -> call.accept(store), what);
            assertEquals(-202, e.code(), what);
            assertEquals(text, store.text(), what);
            store.put("\uD83D\uDE00", "paired"); // a pair is one character, and a key
            assertEquals(Optional.of("paired"), store.get("\uD83D\uDE00"));
        }
    }

    /**
     * Threads call a store and a store chained behind it while another
     * thread closes the store, in a child JVM for a bounded time: every call
     * answers or throws IllegalStateException. Before, the JVM ended (a
     * native call on a store freed under it, or the fatal exit -2).
     */
    @Test
    void closeUnderARunningCallNeverEndsTheJvm() {
        ChildJvm.run(folder.resolve("race"), ChildJvm.property("jex.test.classpath"), "jex.RaceApp", List.of(),
                "close", "3").assertReturned(
                        "returned every call answered or was refused; answered: true, refused: true, rounds: true");
    }

    @Test
    void loadAndDumpThroughPaths() throws Exception {
        Path file = folder.resolve("dir with space").resolve("s.jex");
        Files.createDirectories(file.getParent());
        try (JexStore store = JexStore.create()) {
            store.put("k", "v");
            store.dump(file);
            assertEquals(store.text(), Files.readString(file, StandardCharsets.UTF_8));
        }
        try (JexStore back = JexStore.load(file)) {
            assertEquals(Optional.of("v"), back.get("k"));
        }
        JexException e = assertThrows(JexException.class, () -> JexStore.load(folder.resolve("missing")));
        assertEquals(-500, e.code());
    }

    /** toString says what the store is and how long its text is, never what it holds. */
    @Test
    void toStringShowsStateAndLengthButNoContent() {
        JexStore store = JexStore.create();
        assertEquals("JexStore[open, 0 bytes]", store.toString());
        store.put("secret", "hunter2");
        String shown = store.toString();
        assertEquals("JexStore[open, " + store.length() + " bytes]", shown);
        assertFalse(shown.contains("secret") || shown.contains("hunter2"), shown);
        JexStore chained = store.chain();
        assertEquals("JexStore[chained, 0 bytes]", chained.toString());
        store.closeChain();
        assertEquals("JexStore[closed]", chained.toString());
        store.close();
        assertEquals("JexStore[closed]", store.toString());
    }

    @Test
    void storesNeverClosedAreFreedByTheCleaner() throws InterruptedException {
        int reference = unreachableStore();
        Jext4j view = new Jext4j();
        view.MyJext = reference;
        for (int i = 0; i < 500 && view.Check() == 0; i++) {
            System.gc();
            Thread.sleep(10);
        }
        assertEquals(-1, view.Check(), "the store was destroyed once unreachable");
    }

    /** Makes a store, drops it and returns the reference its legacy object held. */
    private static int unreachableStore() {
        JexStore store = JexStore.create();
        store.put("k", "v");
        return store.legacyReference();
    }
}
