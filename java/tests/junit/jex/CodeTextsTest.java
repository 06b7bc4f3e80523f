package jex;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The texts of the codes and text faults are the store library's: every
 * number the library's list (store_code_texts) names reads the same here,
 * and the fault finder is the library's.
 */
class CodeTextsTest {

    /** "code N" and "fault N" to the library's text. */
    static final Map<String, String> LIBRARY = new HashMap<>();

    @BeforeAll
    static void readTheLibrarysList() throws IOException, InterruptedException {
        Process p = new ProcessBuilder(ChildJvm.property("jex.test.codetexts")).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), out);
        for (String line : out.split("\n")) {
            String[] parts = line.split("\t", 2);
            LIBRARY.put(parts[0], parts[1]);
        }
    }

    @Test
    void everyCodeReadsAsTheLibraryGivesIt() {
        for (int code = -1000; code <= 100; code++) {
            String text = LIBRARY.get("code " + code);
            assertEquals(text, JexException.meaning(code), "code " + code);
            if (code < 0) {
                assertEquals(code + ": " + text, new JexException(code).getMessage());
            }
        }
        // The list holds codes, not only the fixed text of numbers that are none (1).
        assertFalse(LIBRARY.get("code -202").equals(LIBRARY.get("code 1")));
        for (int fault = -10; fault <= 20; fault++) {
            assertEquals(LIBRARY.get("fault " + fault), Codes.faultText(fault), "fault " + fault);
        }
    }

    record Case(String text, int fault, int offset, int record) {}

    @Test
    void findFaultIsTheLibrarysFinder() {
        List<Case> cases = List.of(
                new Case("k~v", 1, 0, 0),
                new Case("\nk~v\nnokey\nx~y", 2, 10, 4),
                new Case("\nk~v~w", 3, 4, 0),
                new Case("\na~1\nk`1~v", 4, 6, 4),
                new Case("\nk~a`", 5, 4, 0),
                new Case("\nk~a\0b", 6, 4, 0),
                new Case("\nk~é`5", 5, 5, 0)); // offsets count UTF-8 bytes
        for (Case c : cases) {
            Optional<JexStore.Fault> f = JexStore.findFault(c.text());
            assertTrue(f.isPresent(), c.text());
            assertEquals(new JexStore.Fault(LIBRARY.get("fault " + c.fault()), c.offset(), c.record()), f.get(),
                    c.text());
        }
        assertFalse(JexStore.findFault("").isPresent());
        assertFalse(JexStore.findFault("\nk~a|b`0`4\nk2~".getBytes(StandardCharsets.UTF_8)).isPresent());
        assertThrows(NullPointerException.class, () -> JexStore.findFault((byte[]) null));
    }
}
