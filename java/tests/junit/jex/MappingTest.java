package jex;

import static jex.Bytes.b;
import static jex.Bytes.repeat;
import static jex.Bytes.show;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.function.BiFunction;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Each native method reaches its store operation with its arguments in the
 * right order, and its result comes back whole: one row per behaviour, run
 * on a fresh store.
 */
class MappingTest {

    @TempDir
    static Path folder;

    private static Arguments row(String name, Function<Jext4j, Object> body, Object expected) {
        return Arguments.of(name, body, expected);
    }

    /** A second store for the copies. */
    private static Object withOther(Jext4j s, BiFunction<Jext4j, Jext4j, Object> body) {
        try (Jext4j other = Jext4j.create()) {
            return body.apply(s, other);
        }
    }

    static Stream<Arguments> rows() {
        byte[] awkward = {'a', 0, '|', 'b', 0, '~', '`', '\n', (byte) 0xFF};
        return Stream.of(
            // ---- the store itself
            row("a new store has the defaults", s -> List.of(s.Check(), s.getUnitSize(), s.getMaxLen(),
                    s.getMaxValueLen(), s.getMaxArrayItemNum(), s.getOption(3), s.getRtCode(), s.getStatus(),
                    s.getHandle(), s.getLen()),
                List.of(0, 2048, 33554432, 4096, 1000, 3, 0, 0, 0, 0)),
            row("setMaxLen raises to 2048", s -> {
                s.setMaxLen(100);
                int low = s.getMaxLen();
                s.setMaxLen(5_000_000);
                return List.of(low, s.getMaxLen());
            }, List.of(2048, 5_000_000)),
            row("setUnitSize raises to 2048", s -> {
                s.setUnitSize(100);
                int low = s.getUnitSize();
                s.setUnitSize(6000);
                return List.of(low, s.getUnitSize());
            }, List.of(2048, 6000)),
            row("setMaxValueLen raises to 1", s -> {
                s.setMaxValueLen(0);
                int low = s.getMaxValueLen();
                s.setMaxValueLen(77);
                return List.of(low, s.getMaxValueLen());
            }, List.of(1, 77)),
            row("setMaxArrayItemNum stores any value", s -> {
                s.setMaxArrayItemNum(-1);
                return s.getMaxArrayItemNum();
            }, -1),
            row("setOption sets and clears the mask's bits", s -> {
                s.setOption(2, 0);
                int cleared = s.getOption(3);
                s.setOption(4, 1);
                return List.of(cleared, s.getOption(7), s.getOption(4));
            }, List.of(1, 5, 4)),
            row("getRtCode returns the code once", s -> {
                s.setRtCode(-300);
                return List.of(s.getRtCode(), s.getRtCode());
            }, List.of(-300, 0)),
            row("while an error is pending getters give 0 and setters are ignored", s -> {
                s.setRtCode(-5);
                int pending = s.getMaxLen();
                s.setMaxLen(9999);
                return List.of(pending, s.getRtCode(), s.getMaxLen());
            }, List.of(0, -5, 33554432)),
            row("setStatus and getStatus", s -> {
                s.setStatus(42);
                return s.getStatus();
            }, 42),

            // ---- validation
            row("JexValid", s -> List.of(Jext4j.JexValid(b("")), Jext4j.JexValid(b("\n")),
                    Jext4j.JexValid(b("\n~")), Jext4j.JexValid(b("\nk~v|w\nn~`1")), Jext4j.JexValid(b("k~v")),
                    Jext4j.JexValid(b("\nk~v\n"))),
                List.of(0, -102, 0, 0, -102, -102)),
            row("JexValidKey", s -> List.of(Jext4j.JexValidKey(b(repeat('k', 100))),
                    Jext4j.JexValidKey(b(repeat('k', 101))), Jext4j.JexValidKey(b("")),
                    Jext4j.JexValidKey(b("a`b")), Jext4j.JexValidKey(b("a\nb")), Jext4j.JexValidKey(b("a|b~c"))),
                List.of(0, -200, -201, -202, -202, 0)),
            row("FindFault", s -> List.of(Jext4j.FindFault(b("\nk~v"), 0), Jext4j.FindFault(b("\nk~v~w"), 0),
                    Jext4j.FindFault(b("\nk~v~w"), 1), Jext4j.FindFault(b("\na~1\nk`1~v"), 2),
                    Jext4j.FindFault(null, 0)),
                List.of(0, 3, 4, 4, -101)),

            // ---- whole text and files
            row("setJex, getJex and getLen", s -> {
                s.setJex(b("\na~1\nb~2"));
                return List.of(s.getJex(), s.getLen());
            }, List.of(b("\na~1\nb~2"), 8)),
            row("setJex takes the text up to a NUL byte", s -> {
                s.setJex(b("\na~1\0\nb~2"));
                return s.getJex();
            }, b("\na~1")),
            row("Clear empties the text", s -> {
                s.setJex(b("\na~1"));
                s.Clear();
                return List.of(s.getJex(), s.getLen());
            }, List.of(b(""), 0)),
            row("getJex is empty while an error is pending", s -> {
                s.setJex(b("\na~1"));
                s.setRtCode(-1);
                return s.getJex();
            }, b("")),
            row("JexDump writes the text to the file, JexLoad reads it back", s -> {
                Path file = folder.resolve("dump.jex");
                s.setJex(b("\nk~v\nz~"));
                s.JexDump(b(file.toString()));
                s.Clear();
                s.JexLoad(b(file.toString()));
                try {
                    return List.of(s.getJex(), s.getRtCode(), Files.readAllBytes(file));
                } catch (IOException e) {
                    throw new UncheckedIOException(e);
                }
            }, List.of(b("\nk~v\nz~"), 0, b("\nk~v\nz~"))),
            row("JexLoad of a missing file records -500", s -> {
                s.JexLoad(b(folder.resolve("missing").toString()));
                return s.getRtCode();
            }, -500),

            // ---- keys
            row("KeyPut and KeyGet keep NUL bytes, bars and every other byte", s -> {
                s.KeyPut(b("k"), awkward);
                return List.of(s.KeyGet(b("k")), s.getRtCode());
            }, List.of(awkward, 0)),
            row("KeyGet of an absent key is empty with rtCode 0", s -> {
                s.KeyPut(b("k"), b("v"));
                return List.of(s.KeyGet(b("absent")), s.getRtCode());
            }, List.of(b(""), 0)),
            row("KeyGet of an empty key records -201", s -> List.of(s.KeyGet(b("")), s.getRtCode()),
                List.of(b(""), -201)),
            row("KeyPutM and KeyGetM address one item", s -> {
                s.KeyPutM(b("k"), b("x"), 2);
                return List.of(s.KeyGetM(b("k"), 2), s.KeyGetM(b("k"), 1), s.getJex());
            }, List.of(b("x"), b(""), b("\nk~|x"))),
            row("KeyGetM of item 0 is empty and records -103", s -> {
                s.KeyPut(b("k"), b("v"));
                return List.of(s.KeyGetM(b("k"), 0), s.getRtCode());
            }, List.of(b(""), -103)),
            row("KeyPutInteger and KeyGetInteger: four bytes, least significant first", s -> {
                s.KeyPutInteger(b("k"), 0x12345678);
                return List.of(s.KeyGetInteger(b("k")), s.KeyGet(b("k")));
            }, List.of(0x12345678, new byte[] {0x78, 0x56, 0x34, 0x12})),
            row("KeyPutMInteger takes the integer, then the index", s -> {
                s.KeyPutMInteger(b("k"), 7, 3);
                return List.of(s.KeyGetMInteger(b("k"), 3), s.KeyGetMInteger(b("k"), 1), s.getRtCode());
            }, List.of(7, 0, 0)),
            row("KeyIfDef", s -> {
                s.KeyPut(b("k"), b("v"));
                return List.of(s.KeyIfDef(b("k")), s.KeyIfDef(b("absent")));
            }, List.of(1, 0)),
            row("KeyRemove", s -> {
                s.KeyPut(b("k"), b("v"));
                s.KeyRemove(b("k"));
                return List.of(s.KeyIfDef(b("k")), s.getJex());
            }, List.of(0, b(""))),
            row("KeyCopy copies from the first store to the second", s -> withOther(s, (source, target) -> {
                source.setJex(b("\nk~x|y|z"));
                source.KeyCopy(source.reference(), target.reference(), b("k"));
                return List.of(target.getJex(), source.getJex(), source.getRtCode(), target.getRtCode());
            }), List.of(b("\nk~x|y|z"), b("\nk~x|y|z"), 0, 0)),
            row("KeyCopyFamily copies the prefix and the keys below it", s -> withOther(s, (source, target) -> {
                source.setJex(b("\na~1\nab~2\na|b~3"));
                target.KeyCopyFamily(source.reference(), target.reference(), b("a"));
                return List.of(target.getJex(), source.getRtCode());
            }), List.of(b("\na~1\na|b~3"), 0)),
            row("KeyList lists every key in text order", s -> {
                s.KeyPut(b("b"), b("1"));
                s.KeyPut(b("a|x"), b("2"));
                s.KeyPut(b("a"), b("3"));
                s.KeyList();
                return List.of(s.ArrayItemNum(), s.ArrayGet(1), s.ArrayGet(2), s.ArrayGet(3));
            }, List.of(3, b("b"), b("a|x"), b("a"))),
            row("KeyListFamily lists the prefix and the keys below it", s -> {
                s.setJex(b("\na~1\na|b~2\nab~3\na|b|c~4\nb|a~5"));
                s.KeyListFamily(b("a|b"));
                return List.of(s.ArrayItemNum(), s.ArrayGet(1), s.ArrayGet(2), s.getRtCode());
            }, List.of(2, b("a|b"), b("a|b|c"), 0)),

            // ---- item lists
            row("ArrayFetch loads the key's list", s -> {
                s.setJex(b("\nk~x|y|z"));
                s.ArrayFetch(b("k"));
                return List.of(s.ArrayItemNum(), s.ArrayGet(2), s.ArrayGet(4), s.getRtCode());
            }, List.of(3, b("y"), b(""), 0)),
            row("ArrayNew, ArrayPut with value then index, ArraySave", s -> {
                int fresh = s.ArrayNew();
                s.ArrayPut(b("p"), 1);
                s.ArrayPut(new byte[] {'r', 0, '|'}, 3);
                s.ArraySave(b("k"));
                return List.of(fresh, s.getJex(), s.KeyGetM(b("k"), 3));
            }, List.of(0, b("\nk~p||r`0`3"), new byte[] {'r', 0, '|'})),
            row("ArrayPutInteger takes the integer, then the index", s -> {
                s.ArrayNew();
                s.ArrayPutInteger(9, 2);
                return List.of(s.ArrayGetInteger(2), s.ArrayGetInteger(1), s.ArrayItemNum());
            }, List.of(9, 0, 2)),
            row("ArrayRemoveItem", s -> {
                s.setJex(b("\nk~x|y|z"));
                s.ArrayFetch(b("k"));
                s.ArrayRemoveItem(1);
                return List.of(s.ArrayItemNum(), s.ArrayGet(1));
            }, List.of(2, b("y"))),
            row("ArrayGet of item 0 is empty and records -103", s -> List.of(s.ArrayGet(0), s.getRtCode()),
                List.of(b(""), -103)),

            // ---- tables
            row("TableCreate, TableNewRow, TablePut with value then column, TableSaveRow, TableSave", s -> {
                s.TableCreate(b("t"));
                s.TableNewRow();
                s.TablePut(b("a"), 1);
                s.TablePut(b("b"), 3);
                s.TableSaveRow(1);
                s.TableSave(3, 1, 1);
                return List.of(s.getJex(), s.TableGetColNum(), s.getRtCode());
            }, List.of(b("\nt|1~a||b\nt|#~3|1|1"), 0, 0)),
            row("TableSave takes columns, rows, first row; TableOpen reads them back", s -> {
                s.TableCreate(b("t"));
                s.TableSave(4, 5, 6);
                s.TableOpen(b("t"));
                return List.of(s.getJex(), s.TableGetColNum(), s.TableGetRowNum(), s.TableGetStartRow(),
                    s.getRtCode());
            }, List.of(b("\nt|#~4|5|6"), 4, 5, 6, 0)),
            row("TableFetchRow and TableGet", s -> {
                s.setJex(b("\nt|1~a||b\nt|2~c\nt|#~3|2|1"));
                s.TableOpen(b("t"));
                s.TableFetchRow(1);
                byte[] third = s.TableGet(3);
                s.TableFetchRow(2);
                return List.of(third, s.TableGet(1), s.getRtCode());
            }, List.of(b("b"), b("c"), 0)),
            row("TablePutInteger takes the integer, then the column", s -> {
                s.TableCreate(b("t"));
                s.TableNewRow();
                s.TablePutInteger(11, 2);
                return List.of(s.TableGetInteger(2), s.TableGetInteger(1), s.getRtCode());
            }, List.of(11, 0, 0)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void mapping(String name, Function<Jext4j, Object> body, Object expected) {
        try (Jext4j store = Jext4j.create()) {
            assertEquals(show(expected), show(body.apply(store)));
        }
    }
}
