package jex;

import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.nio.file.Path;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.api.parallel.Execution;
import org.junit.jupiter.api.parallel.ExecutionMode;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A null byte array goes to the store operation as a null pointer, which
 * records its own code; it never reaches the JNI array functions. Every
 * byte-array argument of every method, in a child JVM that must come back.
 */
@Execution(ExecutionMode.CONCURRENT)
class NullArrayTest {

    @TempDir
    static Path folder;

    /** "method/position" to the result and the store's rtCode afterwards. */
    static final Map<String, String> EXPECTED = Map.ofEntries(
            Map.entry("JexValid/0", "-101 rt=0"),
            Map.entry("JexValidKey/0", "-201 rt=0"),
            Map.entry("faultOf/0", "-101 rt=0"),
            Map.entry("setJex/0", "null rt=-101"),
            Map.entry("JexLoad/0", "null rt=-500"),
            Map.entry("JexDump/0", "null rt=-500"),
            Map.entry("KeyGet/0", "'' rt=-201"),
            Map.entry("KeyGetM/0", "'' rt=-201"),
            Map.entry("KeyPut/0", "null rt=-201"),
            Map.entry("KeyPut/1", "null rt=-302"),
            Map.entry("KeyPutM/0", "null rt=-201"),
            Map.entry("KeyPutM/1", "null rt=-302"),
            Map.entry("KeyGetInteger/0", "0 rt=-201"),
            Map.entry("KeyGetMInteger/0", "0 rt=-201"),
            Map.entry("KeyPutInteger/0", "null rt=-201"),
            Map.entry("KeyPutMInteger/0", "null rt=-201"),
            Map.entry("KeyCopy/0", "null rt=-201"), // recorded in the source
            Map.entry("KeyCopyFamily/0", "null rt=-201"),
            Map.entry("KeyListFamily/0", "null rt=-201"),
            Map.entry("walkRecords/0", "null rt=0"), // a null prefix walks every record
            Map.entry("walkItems/0", "null rt=-201"),
            Map.entry("putMany/0", "null rt=0"), // nothing to put
            Map.entry("getMany/0", "null rt=0"), // nothing to read
            Map.entry("putItems/0", "null rt=-201"),
            Map.entry("putItems/1", "null rt=0"), // no items: the key is removed
            Map.entry("KeyIfDef/0", "0 rt=-201"),
            Map.entry("KeyRemove/0", "null rt=-201"),
            Map.entry("removePath/0", "null rt=-201"),
            Map.entry("ArrayFetch/0", "null rt=-201"),
            Map.entry("ArraySave/0", "null rt=-201"),
            Map.entry("ArrayPut/0", "null rt=-302"),
            Map.entry("TableCreate/0", "null rt=-201"),
            Map.entry("TableOpen/0", "null rt=-201"),
            Map.entry("TablePut/0", "null rt=-302"),
            Map.entry("Locate/0", "-1 rt=0"), // returned, never recorded
            Map.entry("Locate/1", "-1 rt=0"),
            Map.entry("CallJexi/0", "null rt=0")); // nothing bound, nothing called

    static Stream<Arguments> cases() {
        return Calls.ALL.values().stream().filter(call -> call.arrays() > 0).flatMap(call ->
                Stream.iterate(0, p -> p < call.arrays(), p -> p + 1)
                        .map(position -> Arguments.of(call.method(), position)));
    }

    @ParameterizedTest(name = "{0} with argument {1} null")
    @MethodSource("cases")
    void nullArray(String method, int position) {
        String expected = EXPECTED.get(method + "/" + position);
        assertNotNull(expected, "no expectation for " + method + "/" + position);
        ChildJvm.child(folder.resolve(method + position), "null", Integer.toString(position), method)
                .assertReturned("returned " + expected);
    }
}
