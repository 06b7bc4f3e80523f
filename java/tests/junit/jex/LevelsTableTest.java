package jex;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The table of operations at the level a nested path leads to (missing and
 * empty levels, values that are no Jex text, two levels down, paths ending
 * in the separator), run against JexStore: the C++ layer runs the same file
 * (java/tests/levels/levels_test.cpp) and must give the same answers.
 */
class LevelsTableTest {
    private static String fixture;

    static Stream<Arguments> rows() throws IOException {
        PathsTableTest.Table table = PathsTableTest.read("jex.test.levels");
        fixture = table.fixture();
        return table.rows().stream();
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("rows")
    void jexStoreGivesTheTablesAnswer(String operation, String key, String answer) {
        try (JexStore store = JexStore.ofChecked(fixture)) {
            String got;
            try {
                got = switch (operation) {
                    case "get" -> store.get(key).orElse("-");
                    case "items" -> store.items(key).toString();
                    case "family" -> store.family(key).toString();
                    case "putItems" -> {
                        store.putItems(key, List.of("p", "q"));
                        yield store.text();
                    }
                    default -> throw new IllegalArgumentException("no operation " + operation);
                };
            } catch (JexException e) {
                got = "error " + e.code();
                assertEquals(key, e.argument().orElse(null), "the failure names the whole path");
                assertEquals(fixture, store.text(), "a refusal leaves the text as it was");
            }
            assertEquals(answer, got, operation + " " + key);
        }
    }
}
