package jex;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The shared table of operations and nested keys, run against JexStore: the
 * C++ layer and the jex tool run the same file and must give the same answers.
 */
class PathsTableTest {
    private static String fixture;

    static Stream<Arguments> rows() throws IOException {
        Table table = read("jex.test.paths");
        fixture = table.fixture();
        return table.rows().stream();
    }

    /** A table of this form: its fixture, and a row of three cells (unescaped) for each case. */
    record Table(String fixture, List<Arguments> rows) {}

    /** The table named by a system property (LevelsTableTest reads its own with it too). */
    static Table read(String property) throws IOException {
        String fixture = null;
        List<Arguments> rows = new ArrayList<>();
        for (String line : Files.readAllLines(
                     Path.of(System.getProperty(property)), StandardCharsets.UTF_8)) {
            if (line.isEmpty() || line.startsWith("#")) {
                continue;
            }
            String[] cells = line.split("\t", -1);
            if (cells[0].equals("fixture")) {
                fixture = unescape(cells[2]);
            } else {
                rows.add(Arguments.of(cells[0], cells[1], unescape(cells[2])));
            }
        }
        return new Table(fixture, rows);
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("rows")
    void everyOperationGivesTheTablesAnswer(String operation, String key, String answer) {
        try (JexStore store = JexStore.ofChecked(fixture)) {
            String got = switch (operation) {
                case "get" -> store.get(key).orElse("-");
                case "contains" -> Boolean.toString(store.contains(key));
                case "items" -> store.items(key).toString();
                case "family" -> store.family(key).toString();
                case "remove" -> {
                    store.remove(key);
                    yield store.text();
                }
                default -> throw new IllegalArgumentException("no operation " + operation);
            };
            assertEquals(answer, got, operation + " " + key);
        }
    }

    private static String unescape(String cell) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < cell.length(); i++) {
            char c = cell.charAt(i);
            if (c == '\\' && i + 1 < cell.length()) {
                char n = cell.charAt(++i);
                out.append(n == 'n' ? '\n' : n);
            }
            else {
                out.append(c);
            }
        }
        return out.toString();
    }
}
