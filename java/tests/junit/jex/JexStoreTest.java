package jex;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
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
                Arguments.of("no such table", -303, (Consumer<JexStore>) s -> s.table("none")),
                Arguments.of("file that is missing", -500,
                        (Consumer<JexStore>) s -> s.dump(Path.of("/nonexistent/dir/f.jex"))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("errors")
    void storeErrorsAreThrownWithTheirCode(String name, int code, Consumer<JexStore> call) {
        try (JexStore store = JexStore.create()) {
            store.put("a", "kept");
            JexException e = assertThrows(JexException.class, () -> call.accept(store));
            assertEquals(code, e.code());
            assertEquals(JexException.meaning(code), e.meaning());
            assertEquals(Optional.of("kept"), store.get("a"), "the next call is not failed by the old code");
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
            JexException e = assertThrows(JexException.class,
                    () -> many.putAll(new byte[][] {{'o', 'k'}, {'a', '`'}}, new byte[][] {{'1'}, {'2'}}));
            assertEquals(-202, e.code());
            assertEquals(before, many.text());
            assertThrows(IllegalArgumentException.class, () -> many.putAll(new byte[][] {{'k'}}, new byte[0][]));

            List<String> items = new java.util.ArrayList<>();
            for (int i = 0; i < 1001; i++) {
                items.add("item " + i + (i % 7 == 0 ? "|" : ""));
            }
            many.putItems("list", items);
            assertEquals(items, many.items("list"));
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
