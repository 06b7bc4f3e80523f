// Demo.java -- a tour of the Jex store from Java, from end to end.
//
// Makes a store through jex.Jext4j and puts keys into it, reads one through
// the inheritance fallback, writes a nested key path, an item list and a
// table, lists the keys, dumps the store to a file and loads that file into
// a second store.  Then it binds the automation bridge Jex4Vb with Locate
// and sends "Activate", an ordinary command and "Deactivate" through
// CallJexi to the recorder server, which writes every call it receives into
// the store; the demo prints what the server wrote.  Every step checks what
// came back, and the program exits with status 1 if one did not.
//
// The runner that CMake writes into the build folder (examples/java/run-demo)
// sets what the program needs:
//   -Djava.library.path      the folder of the native library jext4j
//   -Djex.demo.bridge        the Jex4Vb library file
//   JEX_AUTOMATION_REGISTRY  the registry file that names the recorder
//
//   run-demo [FILE]   dump to FILE and keep it (default: a temporary file
//                     that is removed afterwards)
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import jex.Jext4j;

public final class Demo {

    // The recorder server: its class, its method and the keys it writes
    // (bridge/tests/server/recorder.h).
    private static final String PROG_ID = "Jex.Recorder";
    private static final String METHOD = "Record";
    private static final String COMMAND = "Hello, recorder";
    private static final List<String> RECORDER_KEYS = List.of("Recorder|Commands",
            "Recorder|Methods", "Recorder|Stores", "Recorder|Calls", "Recorder|Active");

    private static int failures = 0;

    private Demo() {
    }

    private static byte[] b(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    private static String s(byte[] bytes) {
        return new String(bytes, StandardCharsets.UTF_8);
    }

    /** Bytes made readable: a newline as \n, other control bytes and bytes above 0x7E as \xNN. */
    private static String show(byte[] bytes) {
        StringBuilder out = new StringBuilder("\"");
        for (byte value : bytes) {
            int c = value & 0xFF;
            if (c == '\n') {
                out.append("\\n");
            } else if (c < 0x20 || c > 0x7E) {
                out.append(String.format("\\x%02X", c));
            } else {
                out.append((char) c);
            }
        }
        return out.append('"').toString();
    }

    private static void expect(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("  FAILED: " + what);
        }
    }

    /** Reads the store's pending code (which resets it); anything but 0 fails the step. */
    private static int noError(Jext4j store, String step) {
        int code = store.getRtCode();
        expect(code == 0, "rtCode 0 after " + step + ", got " + code);
        return code;
    }

    /** One line of a step: its name in the first column, then what it did and what came back. */
    private static void say(String step, String text) {
        System.out.printf("%-13s %s%n", step.isEmpty() ? "" : step + ":", text);
    }

    /** Every item of the store's current list, decoded. */
    private static List<String> currentList(Jext4j store) {
        List<String> items = new ArrayList<>();
        int n = store.ArrayItemNum();
        for (int i = 1; i <= n; i++) {
            items.add(s(store.ArrayGet(i)));
        }
        return items;
    }

    private static void create(Jext4j store) {
        int check = store.Check();
        say("create", "Jext4j.create() -> Check " + check + ", unit size " + store.getUnitSize()
                + ", options " + store.getOption(3) + " (fallback and nested paths on)");
        expect(check == 0, "a new store checks intact");
        expect(store.getOption(3) == 3, "a new store has both options on");
    }

    private static void keys(Jext4j store) {
        store.KeyPut(b("greeting"), b("hello"));
        store.KeyPut(b("colour"), b("blue"));
        store.KeyPutInteger(b("count"), 42);
        byte[] greeting = store.KeyGet(b("greeting"));
        int count = store.KeyGetInteger(b("count"));
        int absent = store.KeyIfDef(b("nothing"));
        say("keys", "KeyPut greeting = \"hello\", colour = \"blue\"; KeyPutInteger count = 42");
        say("", "KeyGet greeting -> " + show(greeting) + ", KeyGetInteger count -> " + count
                + ", KeyIfDef nothing -> " + absent);
        expect(Arrays.equals(greeting, b("hello")), "KeyGet greeting");
        expect(count == 42, "KeyGetInteger count");
        expect(absent == 0, "KeyIfDef of a missing key");
        noError(store, "the key puts and gets");
    }

    private static void fallback(Jext4j store) {
        byte[] sky = store.KeyGet(b("colour|sky"));
        say("fallback", "KeyGet \"colour|sky\" (no record of its own) -> " + show(sky)
                + ", inherited from \"colour\"");
        expect(Arrays.equals(sky, b("blue")), "a missing key inherits its parent's value");
        noError(store, "the fallback");
    }

    private static void nested(Jext4j store) {
        store.KeyPut(b("profile~name"), b("Ada"));
        store.KeyPut(b("profile~born"), b("1815"));
        byte[] name = store.KeyGet(b("profile~name"));
        byte[] inner = store.KeyGet(b("profile"));
        say("nested path", "KeyPut \"profile~name\" = \"Ada\", \"profile~born\" = \"1815\"; "
                + "KeyGet \"profile~name\" -> " + show(name));
        say("", "KeyGet \"profile\" -> " + show(inner) + ", a Jex text inside a value");
        expect(Arrays.equals(name, b("Ada")), "KeyGet of the nested path");
        expect(Arrays.equals(inner, b("\nname~Ada\nborn~1815")), "the nested text");
        noError(store, "the nested path");
    }

    private static void itemList(Jext4j store) {
        List<String> colours = List.of("red", "green", "blue");
        store.ArrayNew();
        for (int i = 0; i < colours.size(); i++) {
            store.ArrayPut(b(colours.get(i)), i + 1);
        }
        store.ArraySave(b("palette"));
        store.ArrayFetch(b("palette"));
        List<String> fetched = currentList(store);
        byte[] second = store.KeyGetM(b("palette"), 2);
        byte[] first = store.KeyGet(b("palette"));
        say("item list", "ArrayNew, ArrayPut \"red\", \"green\", \"blue\" at 1 to 3, ArraySave \"palette\"");
        say("", "ArrayFetch \"palette\" -> " + fetched.size() + " items " + fetched
                + "; KeyGetM \"palette\" 2 -> " + show(second) + "; KeyGet \"palette\" -> " + show(first));
        expect(fetched.equals(colours), "the fetched list");
        expect(Arrays.equals(second, b("green")), "KeyGetM of item 2");
        expect(Arrays.equals(first, b("red")), "KeyGet gives the first item");
        noError(store, "the item list");
    }

    private static void table(Jext4j store) {
        store.TableCreate(b("people"));
        String[][] rows = {{"Ada", "1815"}, {"Alan", "1912"}};
        for (int r = 0; r < rows.length; r++) {
            store.TableNewRow();
            store.TablePut(b(rows[r][0]), 1);
            store.TablePutInteger(Integer.parseInt(rows[r][1]), 2);
            store.TableSaveRow(r + 1);
        }
        store.TableSave(2, rows.length, 1);
        say("table", "TableCreate \"people\", rows 1 and 2 of (name, year), TableSave 2 columns, 2 rows, first row 1");

        store.TableOpen(b("people"));
        int columns = store.TableGetColNum();
        int rowCount = store.TableGetRowNum();
        int firstRow = store.TableGetStartRow();
        store.TableFetchRow(2);
        byte[] name = store.TableGet(1);
        int year = store.TableGetInteger(2);
        say("", "TableOpen \"people\" -> " + columns + " columns, " + rowCount + " rows, first row "
                + firstRow + "; TableFetchRow 2 -> " + show(name) + ", " + year);
        expect(columns == 2 && rowCount == 2 && firstRow == 1, "the table header");
        expect(Arrays.equals(name, b("Alan")) && year == 1912, "row 2 of the table");
        noError(store, "the table");
    }

    private static void keyListing(Jext4j store) {
        store.KeyList();
        List<String> keys = currentList(store);
        say("key listing", "KeyList -> " + keys.size() + " keys: " + String.join(", ", keys));
        expect(keys.equals(List.of("greeting", "colour", "count", "profile", "palette",
                "people|1", "people|2", "people|#")), "the keys in the order of their records");
        noError(store, "KeyList");
    }

    private static void dumpAndLoad(Jext4j store, Path file) throws IOException {
        store.JexDump(b(file.toString()));
        noError(store, "JexDump");
        byte[] text = store.getJex();
        byte[] written = Files.readAllBytes(file);
        say("dump, load", "JexDump \"" + file + "\" -> " + written.length + " bytes written, "
                + (Arrays.equals(written, text) ? "exactly the store's text" : "NOT the store's text"));
        expect(Arrays.equals(written, text), "the file holds the store's text");

        try (Jext4j loaded = Jext4j.create()) {
            loaded.JexLoad(b(file.toString()));
            noError(loaded, "JexLoad");
            boolean same = Arrays.equals(loaded.getJex(), text);
            byte[] name = loaded.KeyGet(b("profile~name"));
            say("", "JexLoad into a second store -> " + loaded.getLen() + " bytes, "
                    + (same ? "the same text" : "a DIFFERENT text") + "; there KeyGet \"profile~name\" -> "
                    + show(name));
            expect(same, "the loaded text equals the dumped one");
            expect(Arrays.equals(name, b("Ada")), "the nested path in the loaded store");
        }
    }

    /** Sends one command to the bridge; the code it left in the store. */
    private static int call(Jext4j store, String command) {
        store.CallJexi(b(command));
        return store.getRtCode();
    }

    private static void bridge(Jext4j store, String bridgeLibrary) {
        store.KeyPut(b("PrgID"), b(PROG_ID));
        store.KeyPut(b("EntryName"), b(METHOD));
        noError(store, "the bridge keys");
        int located = store.Locate(b(bridgeLibrary), b("Jex4VBJexi"));
        String registry = System.getenv("JEX_AUTOMATION_REGISTRY");
        say("bridge", "KeyPut PrgID = \"" + PROG_ID + "\", EntryName = \"" + METHOD + "\"; Locate \""
                + bridgeLibrary + "\" \"Jex4VBJexi\" -> " + located);
        say("", "the recorder is found through "
                + (registry == null || registry.isEmpty() ? "the user's and the system's registry files"
                        : "the registry file " + registry));
        expect(located == 0, "Locate binds the bridge");

        int code = call(store, "Activate");
        byte[] active = store.KeyGet(b("Recorder|Active"));
        say("Activate", "CallJexi \"Activate\" -> rtCode " + code + "; the server set Recorder|Active -> "
                + show(active));
        expect(code == 0 && Arrays.equals(active, b("1")), "the activation");

        code = call(store, COMMAND);
        int calls = store.KeyGetInteger(b("Recorder|Calls"));
        say("command", "CallJexi \"" + COMMAND + "\" -> rtCode " + code + "; Recorder|Calls -> " + calls);
        expect(code == 0 && calls == 2, "the ordinary command reaches the server");

        code = call(store, "Deactivate");
        active = store.KeyGet(b("Recorder|Active"));
        say("Deactivate", "CallJexi \"Deactivate\" -> rtCode " + code + "; Recorder|Active -> " + show(active));
        expect(code == 0 && Arrays.equals(active, b("0")), "the deactivation");
    }

    private static void serverWrote(Jext4j store) {
        int calls = store.KeyGetInteger(b("Recorder|Calls"));
        store.KeyListFamily(b("Recorder"));
        List<String> keys = currentList(store);
        say("server wrote", "Recorder|Calls -> " + calls + "; KeyListFamily \"Recorder\" -> "
                + String.join(", ", keys));
        expect(calls == 3, "three calls recorded");
        expect(keys.size() == RECORDER_KEYS.size() && keys.containsAll(RECORDER_KEYS),
                "the recorder's keys");

        List<String> commands = List.of("Activate", COMMAND, "Deactivate");
        String firstStore = s(store.KeyGetM(b("Recorder|Stores"), 1));
        for (int i = 1; i <= calls; i++) {
            String method = s(store.KeyGetM(b("Recorder|Methods"), i));
            String command = s(store.KeyGetM(b("Recorder|Commands"), i));
            String address = s(store.KeyGetM(b("Recorder|Stores"), i));
            say("", "call " + i + ": " + method + "(store " + address + ", \"" + command + "\")");
            expect(method.equals(METHOD), "call " + i + " went to " + METHOD);
            expect(i <= commands.size() && command.equals(commands.get(i - 1)), "command of call " + i);
            expect(!address.isEmpty() && address.equals(firstStore), "every call got this store");
        }
        noError(store, "reading what the server wrote");
    }

    public static void main(String[] args) throws IOException {
        String bridgeLibrary = System.getProperty("jex.demo.bridge");
        if (bridgeLibrary == null || bridgeLibrary.isEmpty()) {
            System.err.println("demo: set -Djex.demo.bridge to the Jex4Vb library file "
                    + "(the runner run-demo in the build folder does)");
            System.exit(2);
        }
        boolean keep = args.length > 0;
        Path file = keep ? Paths.get(args[0]) : Files.createTempFile("jex-demo-", ".jex");

        try (Jext4j store = Jext4j.create()) {
            create(store);
            keys(store);
            fallback(store);
            nested(store);
            itemList(store);
            table(store);
            keyListing(store);
            dumpAndLoad(store, file);
            bridge(store, bridgeLibrary);
            serverWrote(store);
        } finally {
            if (!keep) {
                Files.deleteIfExists(file);
            }
        }

        if (failures != 0) {
            System.out.println("demo: " + failures + " step(s) failed");
            System.exit(1);
        }
        System.out.println("demo: every step gave back what was stored");
    }
}
