package jex;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.api.parallel.Execution;
import org.junit.jupiter.api.parallel.ExecutionMode;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The binding's own failures, each in a child JVM: a class without the
 * field MyJext ends the process with -3 at the first call that needs the
 * field, and a result array that cannot be made leaves the Java exception
 * to the caller and the store unharmed. (-2 is shown for every method by
 * BadReferenceTest.)
 */
@Execution(ExecutionMode.CONCURRENT)
class FatalExitTest {

    @TempDir
    static Path folder;

    @ParameterizedTest(name = "{0} on a class without the field: {1}")
    @CsvSource({
        "CreateJext4j, -3",
        "DestroyJext4j, -3",
        "Check, -3",
        "getMaxLen, -3",
        "KeyPut, -3",
        "KeyGet, -3",
        "CallJexi, -3",
        "KeyCopy, -2", // the field is not read; the int arguments (0) name no store
        "JexValidKey, 0", // the field is not read
    })
    void classWithoutTheField(String method, int code) {
        ChildJvm.Outcome outcome = ChildJvm.run(folder.resolve("nofield-" + method),
                ChildJvm.property("jex.test.nofield"), "jex.Jext4j", List.of(), method);
        if (code < 0) {
            outcome.assertFatal(code);
        } else {
            outcome.assertReturned("returned " + code);
        }
    }

    @Test
    void resultArrayThatCannotBeMade() throws IOException {
        Path run = folder.resolve("oom");
        Files.createDirectories(run);
        // Twice the child's whole Java heap, loaded into the store natively.
        byte[] text = new byte[16 * 1024 * 1024];
        Arrays.fill(text, (byte) 'x');
        Path file = Files.write(run.resolve("big.jex"), text);
        ChildJvm.run(run, ChildJvm.property("jex.test.classpath"), "jex.Child", List.of("-Xmx8m"),
                "oom", file.toString())
                .assertReturned("returned OutOfMemoryError length=" + text.length + " rt=0 after='yes'");
    }
}
