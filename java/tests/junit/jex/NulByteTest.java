package jex;

import static jex.Bytes.b;
import static jex.Bytes.show;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A key, prefix, path, table name, file name or service name that holds a
 * NUL byte is refused whole: before the fix the bytes in front of the NUL
 * were taken as the argument, so "a\0b" read, overwrote or removed "a".
 * Every such argument of every method, against a store that holds "a" and a
 * file that a cut file name would name.
 */
class NulByteTest {

    @TempDir
    static Path folder;

    private static final byte[] TEXT = b("\na~keep\na|b~family\n");
    private static final byte[] FILE_TEXT = b("\nz~file\n");

    /** "method/position" of each argument that is a name, to the result and rtCode. */
    static final Map<String, String> EXPECTED = Map.ofEntries(
            Map.entry("JexValidKey/0", "-202 rt=0"),
            Map.entry("JexLoad/0", "null rt=-500"),
            Map.entry("JexDump/0", "null rt=-500"),
            Map.entry("KeyGet/0", "'' rt=-202"),
            Map.entry("KeyGetM/0", "'' rt=-202"),
            Map.entry("KeyPut/0", "null rt=-202"),
            Map.entry("KeyPutM/0", "null rt=-202"),
            Map.entry("KeyGetInteger/0", "0 rt=-202"),
            Map.entry("KeyGetMInteger/0", "0 rt=-202"),
            Map.entry("KeyPutInteger/0", "null rt=-202"),
            Map.entry("KeyPutMInteger/0", "null rt=-202"),
            Map.entry("KeyCopy/0", "null rt=-202"), // recorded in the source
            Map.entry("KeyCopyFamily/0", "null rt=-202"),
            Map.entry("KeyListFamily/0", "null rt=-202"),
            Map.entry("walkRecords/0", "null rt=-202"),
            Map.entry("walkItems/0", "null rt=-202"),
            Map.entry("getMany/0", "null rt=-202"),
            Map.entry("putItems/0", "null rt=-202"),
            Map.entry("KeyIfDef/0", "0 rt=-202"),
            Map.entry("KeyRemove/0", "null rt=-202"),
            Map.entry("removePath/0", "null rt=-202"),
            Map.entry("ArrayFetch/0", "null rt=-202"),
            Map.entry("ArraySave/0", "null rt=-202"),
            Map.entry("TableCreate/0", "null rt=-202"),
            Map.entry("TableOpen/0", "null rt=-202"),
            Map.entry("Locate/0", "-1 rt=0"), // returned, never recorded
            Map.entry("Locate/1", "-1 rt=0"));

    /** Byte-array arguments that are values or texts, where a NUL is data or ends the text. */
    static final Set<String> NOT_NAMES = Set.of("JexValid/0", "faultOf/0", "setJex/0", "KeyPut/1", "KeyPutM/1",
            "ArrayPut/0", "TablePut/0", "CallJexi/0", "putMany/0", "putItems/1");

    static Stream<Arguments> cases() {
        return EXPECTED.keySet().stream().sorted().map(Arguments::of);
    }

    @Test
    void everyNameArgumentIsInTheTable() {
        Set<String> all = new TreeSet<>();
        for (Calls.Call call : Calls.ALL.values()) {
            for (int p = 0; p < call.arrays(); p++) {
                all.add(call.method() + "/" + p);
            }
        }
        Set<String> listed = new TreeSet<>(EXPECTED.keySet());
        listed.addAll(NOT_NAMES);
        assertEquals(all, listed);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void argumentHoldingNulIsRefusedWhole(String argument) throws IOException {
        String method = argument.substring(0, argument.indexOf('/'));
        int nulAt = Integer.parseInt(argument.substring(argument.indexOf('/') + 1));
        Path file = folder.resolve(method + nulAt);
        Files.write(file, FILE_TEXT);
        String service = ChildJvm.property("jex.test.service");
        try (Jext4j store = Jext4j.create(); Jext4j other = Jext4j.create()) {
            store.setJex(TEXT);
            Calls.Args args = new Calls.Args() {
                @Override
                public byte[] array(int position) {
                    // The argument cut at its NUL names what exists.
                    String name = switch (method) {
                        case "JexLoad", "JexDump" -> file.toString();
                        case "Locate" -> position == 0 ? service : "TestJexi";
                        case "TableCreate", "TableOpen" -> "t";
                        default -> "a";
                    };
                    boolean isName = position == 0 || method.equals("Locate");
                    return b(position == nulAt ? name + "\0b" : isName ? name : "v");
                }

                @Override
                public int ref(int position) {
                    return position == 0 ? store.reference() : other.reference();
                }
            };
            if (method.equals("TableOpen")) {
                store.TableCreate(b("t"));
                store.TableSave(1, 1, 1);
                assertEquals(0, store.getRtCode(), "table t made");
            }
            byte[] before = store.getJex();
            Object result = Calls.get(method).run(store, args);
            assertEquals(EXPECTED.get(argument), show(result) + " rt=" + store.getRtCode());
            assertEquals(show(before), show(store.getJex()), "the store's text");
            assertArrayEquals(b(""), other.getJex(), "the other store's text");
            assertArrayEquals(FILE_TEXT, Files.readAllBytes(file), "the file a cut name names");
        }
    }
}
