package jex;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.stream.Stream;
import jextest.ExitSignalCheck;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The JVM's report of modified signal handlers is dropped wherever the
 * child's output stands when it starts: the scenario runner's children end
 * in the middle of a line ("  a.getLen() = "), where the report used to
 * stay and make java_host_agrees fail now and then.
 */
class ExitSignalCheckTest {

    static final String REPORT = "Warning: SIGSEGV handler modified!\nSignal Handlers:\n"
            + "   SIGSEGV: [libjvm.so+0xe1f2a0], sa_mask[0]=11111111011111111101111111111110, "
            + "sa_flags=SA_RESTART|SA_SIGINFO\n";
    static final String STEP = "  a.getLen() = ";

    /** A child's output, and what is left of it. */
    static Stream<Arguments> outputs() {
        return Stream.of(
                Arguments.of("", ""),
                Arguments.of(STEP, STEP),
                Arguments.of(REPORT, ""),
                Arguments.of(STEP + REPORT, STEP),
                Arguments.of("scenario no_store\n  bare a\n" + REPORT, "scenario no_store\n  bare a\n"),
                Arguments.of(STEP + "Warning: SIGSE", STEP), // cut short
                Arguments.of(STEP + "Warning: SIG", STEP),
                Arguments.of("Warning: SIGSEGV seen\n", "Warning: SIGSEGV seen\n"), // no report
                Arguments.of("  a.KeyGet(\"Warning: SIG\") = \"\"\n", "  a.KeyGet(\"Warning: SIG\") = \"\"\n"));
    }

    @ParameterizedTest
    @MethodSource("outputs")
    void theReportIsDroppedAfterAChildsLastStep(String out, String kept) {
        assertEquals(kept, ExitSignalCheck.strip(out));
    }
}
