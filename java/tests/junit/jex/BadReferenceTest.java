package jex;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.api.parallel.Execution;
import org.junit.jupiter.api.parallel.ExecutionMode;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * An int that names no live store never reaches a store operation: every
 * native method against every kind of bad reference, in the object's field
 * and as a store-reference argument, each in a child JVM that must end as
 * decided and never crash.
 */
@Execution(ExecutionMode.CONCURRENT)
class BadReferenceTest {

    @TempDir
    static Path folder;

    /** Kinds of int that name no store (see Child). */
    static final List<String> BAD = List.of("zero", "neverIssued", "destroyed", "reused", "negative");

    /**
     * The methods that come back when the field names no store, and what
     * they return; every other method ends the process with -2.
     */
    static final Map<String, String> RETURNING = Map.ofEntries(
            Map.entry("CreateJext4j", "null"), // the field is written, not read
            Map.entry("DestroyJext4j", "null"), // nothing to destroy
            Map.entry("Check", "-1"), // Check of no store
            Map.entry("KeyPut", "null"), // returns at once
            Map.entry("JexValid", "-102"), // no store used ("k" is malformed)
            Map.entry("JexValidKey", "0"),
            Map.entry("faultOf", "1"), // no store used: "k" lacks its leading newline
            Map.entry("KeyCopy", "null"), // the stores come from the arguments
            Map.entry("KeyCopyFamily", "null"),
            Map.entry("walkRecords", "null"),
            Map.entry("walkItems", "null"),
            Map.entry("putMany", "null"),
            Map.entry("getMany", "null"),
            Map.entry("putItems", "null"),
            Map.entry("takeRtCode", "0"), // the witness's code
            Map.entry("bindClass", "null"), // no store used
            Map.entry("nativeVersion", "'" + Jext4j.VERSION + "'")); // no store used

    @Test
    void everyNativeIsInTheTableAndNoneIsOverloaded() {
        List<String> natives = new ArrayList<>();
        for (Method m : Jext4j.class.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) {
                natives.add(m.getName());
            }
        }
        assertEquals(natives.stream().distinct().count(), natives.size(), "overloaded: " + natives);
        assertEquals(natives.stream().sorted().toList(), Calls.ALL.keySet().stream().sorted().toList());
    }

    static Stream<Arguments> fieldCases() {
        return Calls.ALL.keySet().stream().flatMap(method -> BAD.stream().map(kind -> Arguments.of(method, kind)));
    }

    @ParameterizedTest(name = "{0} with the field {1}")
    @MethodSource("fieldCases")
    void fieldNamesNoStore(String method, String kind) {
        ChildJvm.Outcome outcome = ChildJvm.child(folder.resolve("field-" + method + "-" + kind), "field", kind, method);
        String result = RETURNING.get(method);
        if (result == null) {
            outcome.assertFatal(-2);
        } else {
            // "intact": a live store, in the slot that a stale reference used to name, is untouched.
            outcome.assertReturned("returned " + result + " intact");
        }
    }

    static Stream<Arguments> argumentCases() {
        List<String> kinds = new ArrayList<>(BAD);
        kinds.addAll(List.of("own", "chained"));
        return Calls.ALL.values().stream().filter(call -> call.refs() > 0).flatMap(call ->
                Stream.iterate(0, p -> p < call.refs(), p -> p + 1).flatMap(position ->
                        kinds.stream().map(kind -> Arguments.of(call.method(), position, kind))));
    }

    /**
     * setHandle links a chained store or, with 0, unlinks; it refuses the
     * store of a Java object, which DestroyJext4j frees. The copies take any
     * live store.
     */
    static boolean accepted(String method, String kind) {
        if (method.equals("setHandle")) {
            return kind.equals("zero") || kind.equals("chained");
        }
        return kind.equals("own") || kind.equals("chained");
    }

    @ParameterizedTest(name = "{0} with argument {1} {2}")
    @MethodSource("argumentCases")
    void argumentNamesNoStore(String method, int position, String kind) {
        ChildJvm.Outcome outcome = ChildJvm.child(folder.resolve("arg-" + method + position + "-" + kind),
                "arg", Integer.toString(position), kind, method);
        if (method.equals("takeRtCode")) {
            // Never fatal: no store is the code -1, as getRtCode of none.
            outcome.assertReturned("returned " + (accepted(method, kind) ? "0" : "-1") + " intact");
        } else if (accepted(method, kind)) {
            outcome.assertReturned("returned null intact");
        } else {
            outcome.assertFatal(-2);
        }
    }
}
