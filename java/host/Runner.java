import java.io.File;
import java.io.IOException;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import jextest.ExitSignalCheck;

/**
 * Runs the scenario table (scenarios.txt) in this JVM, through the class
 * jex.Jext4j by reflection, and prints the same lines as jni_host does for
 * the same table:
 *
 * <pre>java -cp runner.jar:jext4j.jar Runner --library FILE --scenarios FILE --dir FOLDER
 *      --jar JAR --nofield-jar JAR [--lib NAME=FILE]... [--jvm-option OPTION]...
 *      [--child SCENARIO]</pre>
 *
 * Child scenarios run in a child JVM with the class from --jar (or
 * --nofield-jar for a nofield scenario) and the options given with
 * --jvm-option; heap=N gives that JVM -XmxNm.
 * Exits 0 when every result is the expected one, 1 when one is not, 2 when
 * the table or the command line cannot be read.
 */
public final class Runner {

    private static final class Step {
        int line;
        String text;
        String expected = "";
    }

    private static final class Scenario {
        String name;
        boolean child;
        boolean nofield;
        int heapMiB;
        final List<Step> steps = new ArrayList<>();
        String exit = "";
    }

    private final Map<String, String> options = new HashMap<>();
    private final Map<String, String> libs = new HashMap<>();
    private final List<String> jvmOptions = new ArrayList<>();
    private final List<String> passOn = new ArrayList<>();
    private final Map<String, Object> objects = new HashMap<>();
    private final Map<String, Integer> variables = new HashMap<>();
    private Class<?> cls;
    private int mismatches;
    private String where = "";

    private static void usage(String what) {
        System.err.println("Runner: " + what);
        System.exit(2);
    }

    private void bad(String what) {
        usage(where + what);
    }

    // ---- The table --------------------------------------------------------------

    private static int callEnd(String text) {
        int depth = 0;
        boolean quoted = false;
        for (int i = 0; i < text.length(); ++i) {
            char c = text.charAt(i);
            if (quoted) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return i + 1;
            }
        }
        return -1;
    }

    private static List<Scenario> readTable(String file) throws IOException {
        List<Scenario> table = new ArrayList<>();
        int number = 0;
        for (String raw : Files.readAllLines(Path.of(file), StandardCharsets.ISO_8859_1)) {
            ++number;
            String line = raw.endsWith("\r") ? raw.substring(0, raw.length() - 1) : raw;
            line = line.replaceFirst("^[ \t]+", "");
            if (line.isEmpty() || line.startsWith("#")) {
                continue;
            }
            String where = file + ":" + number + ": ";
            if (line.startsWith("scenario ")) {
                String[] words = line.substring(9).trim().split("[ \t]+");
                Scenario s = new Scenario();
                s.name = words[0];
                for (int i = 1; i < words.length; ++i) {
                    if (words[i].equals("child")) {
                        s.child = true;
                    } else if (words[i].equals("nofield")) {
                        s.nofield = true;
                    } else if (words[i].startsWith("heap=")) {
                        s.heapMiB = Integer.parseInt(words[i].substring(5));
                    } else {
                        usage(where + "unknown flag " + words[i]);
                    }
                }
                table.add(s);
                continue;
            }
            if (table.isEmpty()) {
                usage(where + "a step before the first scenario");
            }
            Scenario s = table.get(table.size() - 1);
            if (line.startsWith("exit = ")) {
                if (!s.child) {
                    usage(where + "an exit line in a scenario that is no child");
                }
                s.exit = line.substring(7);
                continue;
            }
            Step step = new Step();
            step.line = number;
            if (line.startsWith("new ") || line.startsWith("bare ") || line.startsWith("close ")
                    || line.startsWith("write ")) {
                step.text = line;
            } else {
                int end = callEnd(line);
                if (end < 0 || !line.startsWith(" = ", end)) {
                    usage(where + "a step is \"object.Method(args) = result\"");
                }
                step.text = line.substring(0, end);
                step.expected = line.substring(end + 3);
            }
            s.steps.add(step);
        }
        return table;
    }

    // ---- Values -----------------------------------------------------------------

    static String show(byte[] bytes) {
        if (bytes.length > 256) {
            int hash = 0x811c9dc5;
            for (byte b : bytes) {
                hash = (hash ^ (b & 0xff)) * 16777619;
            }
            return String.format("bytes(%d, fnv %08x)", bytes.length, hash);
        }
        StringBuilder out = new StringBuilder("\"");
        for (byte b : bytes) {
            int c = b & 0xff;
            if (c == '"' || c == '\\') {
                out.append('\\').append((char) c);
            } else if (c == 0) {
                out.append("\\0");
            } else if (c == '\n') {
                out.append("\\n");
            } else if (c == '\r') {
                out.append("\\r");
            } else if (c == '\t') {
                out.append("\\t");
            } else if (c >= 0x20 && c < 0x7f) {
                out.append((char) c);
            } else {
                out.append(String.format("\\x%02x", c));
            }
        }
        return out.append('"').toString();
    }

    private int p;

    private byte[] parseString(String text) {
        if (text.charAt(p) != '"') {
            bad("a string must be quoted");
        }
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        for (++p; p < text.length() && text.charAt(p) != '"'; ++p) {
            char c = text.charAt(p);
            if (c != '\\') {
                out.write(c);
                continue;
            }
            char e = text.charAt(++p);
            if (e == '0') {
                out.write(0);
            } else if (e == 'n') {
                out.write('\n');
            } else if (e == 'r') {
                out.write('\r');
            } else if (e == 't') {
                out.write('\t');
            } else if (e == 'x') {
                out.write(Integer.parseInt(text.substring(p + 1, p + 3), 16));
                p += 2;
            } else {
                out.write(e);
            }
        }
        if (p >= text.length()) {
            bad("a string without its closing quote");
        }
        ++p;
        return out.toByteArray();
    }

    private String word(String text) {
        int start = p;
        while (p < text.length()) {
            char c = text.charAt(p);
            if (!(Character.isLetterOrDigit(c) || c == '_' || c == '-' || c == '$' || c == '.')) {
                break;
            }
            ++p;
        }
        return text.substring(start, p);
    }

    private String inner(String text) {
        if (text.charAt(p) != '(') {
            bad("( expected");
        }
        int close = text.indexOf(')', p);
        if (close < 0) {
            bad(") expected");
        }
        String inner = text.substring(p + 1, close);
        p = close + 1;
        return inner;
    }

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    /** A byte[] (null allowed) or an Integer. */
    private Object parseArgument(String text) throws ReflectiveOperationException {
        if (text.charAt(p) == '"') {
            return parseString(text);
        }
        String word = word(text);
        switch (word) {
            case "null":
                return NULL_ARRAY;
            case "repeat": {
                ++p;
                byte[] unit = parseString(text);
                if (!text.startsWith(", ", p)) {
                    bad("repeat(\"text\", count)");
                }
                p += 2;
                int count = Integer.parseInt(word(text));
                ++p;
                byte[] all = new byte[unit.length * count];
                for (int i = 0; i < count; ++i) {
                    System.arraycopy(unit, 0, all, i * unit.length, unit.length);
                }
                return all;
            }
            case "file":
                return bytes(options.get("--dir") + "/" + inner(text));
            case "lib": {
                String name = inner(text);
                if (!libs.containsKey(name)) {
                    bad("no --lib " + name);
                }
                return bytes(libs.get(name));
            }
            case "ref": {
                String name = inner(text);
                if (!objects.containsKey(name)) {
                    bad("no object " + name);
                }
                return reference(objects.get(name));
            }
            default:
                break;
        }
        if (word.startsWith("$")) {
            if (!variables.containsKey(word.substring(1))) {
                bad("no variable " + word);
            }
            return variables.get(word.substring(1));
        }
        if (word.isEmpty()) {
            bad("an argument expected");
        }
        return Integer.valueOf(Integer.parseInt(word));
    }

    /** Marks a null array argument (a null in the argument list means "none"). */
    private static final Object NULL_ARRAY = new Object();

    private int reference(Object object) throws ReflectiveOperationException {
        for (Class<?> c = object.getClass(); c != null; c = c.getSuperclass()) {
            for (Field f : c.getDeclaredFields()) {
                if (f.getName().equals("MyJext") && f.getType() == int.class) {
                    f.setAccessible(true);
                    return f.getInt(object);
                }
            }
        }
        return 0;
    }

    private void setReference(Object object, int value) throws ReflectiveOperationException {
        for (Field f : object.getClass().getDeclaredFields()) {
            if (f.getName().equals("MyJext") && f.getType() == int.class) {
                f.setAccessible(true);
                f.setInt(object, value);
            }
        }
    }

    // ---- Calls ------------------------------------------------------------------

    private Method nativeNamed(String name) {
        for (Method m : cls.getDeclaredMethods()) {
            if (m.getName().equals(name) && Modifier.isNative(m.getModifiers())) {
                // The natives for the API of the package are not public; the
                // host calls every native alike, and so does the table here.
                m.setAccessible(true);
                return m;
            }
        }
        bad("jex.Jext4j has no native " + name);
        return null;
    }

    /** Calls a native; the result as printed, or "throws Name". */
    private String call(Object self, String name, List<Object> args) throws ReflectiveOperationException {
        Method m = nativeNamed(name);
        boolean isStatic = Modifier.isStatic(m.getModifiers());
        if (isStatic != (self == null)) {
            bad(name + (isStatic ? " is static" : " is no static method"));
        }
        Class<?>[] types = m.getParameterTypes();
        if (types.length != args.size()) {
            bad(name + " takes " + types.length + " arguments");
        }
        Object[] values = new Object[types.length];
        for (int i = 0; i < types.length; ++i) {
            Object a = args.get(i);
            boolean array = a instanceof byte[] || a == NULL_ARRAY;
            if (array != (types[i] == byte[].class)) {
                bad(name + ": argument " + (i + 1) + " has the wrong type");
            }
            values[i] = a == NULL_ARRAY ? null : a;
        }
        Object result;
        try {
            result = m.invoke(self, values);
        } catch (InvocationTargetException e) {
            return "throws " + e.getCause().getClass().getSimpleName();
        }
        if (m.getReturnType() == void.class) {
            return "-";
        }
        if (m.getReturnType() == int.class) {
            return String.valueOf(result);
        }
        return result == null ? "null" : show((byte[]) result);
    }

    private Object objectNamed(String name) {
        if (name.equals("Jext4j")) {
            return null;
        }
        if (!objects.containsKey(name)) {
            bad("no object " + name);
        }
        return objects.get(name);
    }

    private void runStep(Step step) throws ReflectiveOperationException {
        where = "line " + step.line + ": ";
        String t = step.text;
        if (t.startsWith("new ") || t.startsWith("bare ")) {
            String name = t.substring(t.indexOf(' ') + 1);
            Object o = cls.getDeclaredConstructor().newInstance();
            objects.put(name, o);
            System.out.println("  " + t);
            System.out.flush();
            if (t.startsWith("new ")) {
                String outcome = call(o, "CreateJext4j", List.of());
                if (!outcome.equals("-")) {
                    bad("CreateJext4j " + outcome);
                }
            }
            return;
        }
        if (t.startsWith("write ")) {
            String[] words = t.substring(6).trim().split("[ \t]+");
            if (words.length != 2) {
                bad("write NAME COUNT");
            }
            // In pieces: the file may be larger than a small heap.
            byte[] piece = new byte[1 << 16];
            java.util.Arrays.fill(piece, (byte) 'x');
            try (java.io.OutputStream file = Files.newOutputStream(Path.of(options.get("--dir"), words[0]))) {
                for (long left = Long.parseLong(words[1]); left > 0; left -= piece.length) {
                    file.write(piece, 0, (int) Math.min(left, piece.length));
                }
            } catch (IOException e) {
                bad("cannot write " + words[0]);
            }
            System.out.println("  " + t);
            System.out.flush();
            return;
        }
        if (t.startsWith("close ")) {
            Object o = objectNamed(t.substring(6));
            System.out.println("  " + t);
            System.out.flush();
            call(o, "DestroyJext4j", List.of());
            setReference(o, 0);
            return;
        }
        int dot = t.indexOf('.');
        int open = t.indexOf('(');
        if (dot < 0 || open < dot) {
            bad("object.Method(args) expected");
        }
        Object self = objectNamed(t.substring(0, dot));
        String method = t.substring(dot + 1, open);
        List<Object> args = new ArrayList<>();
        p = open + 1;
        while (t.charAt(p) != ')') {
            args.add(parseArgument(t));
            if (t.startsWith(", ", p)) {
                p += 2;
            } else if (t.charAt(p) != ')') {
                bad("\", \" or \")\" expected");
            }
        }
        System.out.print("  " + t + " = ");
        System.out.flush();
        String actual = call(self, method, args);
        String expected = step.expected;
        if (expected.startsWith("$") && !actual.startsWith("throws")) {
            int value = Integer.parseInt(actual);
            variables.put(expected.substring(1), value);
            actual = value != 0 ? expected : "0";
        }
        System.out.println(actual);
        if (!actual.equals(expected)) {
            System.out.println("  ! expected " + expected);
            ++mismatches;
        }
        System.out.flush();
    }

    private void runChild(Scenario s, Path dir) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        // No perf data file: when another JVM holds the file of the same
        // process id, the JVM warns on standard output, which is compared.
        command.add("-XX:-UsePerfData");
        command.addAll(jvmOptions);
        if (s.heapMiB > 0) {
            command.add("-Xmx" + s.heapMiB + "m");
        }
        command.add("-Djex.library=" + options.get("--library"));
        String runnerJar = Path.of(Runner.class.getProtectionDomain().getCodeSource().getLocation()
                .getPath()).toString();
        String jar = options.get(s.nofield ? "--nofield-jar" : "--jar");
        command.add("-cp");
        command.add(runnerJar + File.pathSeparator + jar);
        command.add("Runner");
        command.addAll(passOn);
        command.add("--child");
        command.add(s.name);
        File out = dir.resolve(s.name + ".out").toFile();
        File err = dir.resolve(s.name + ".err").toFile();
        Process process = new ProcessBuilder(command).redirectOutput(out).redirectError(err).start();
        int status = process.waitFor();
        String lines =
                ExitSignalCheck.strip(Files.readString(out.toPath(), StandardCharsets.ISO_8859_1));
        if (!lines.isEmpty() && !lines.endsWith("\n")) {
            lines += "\n";
        }
        System.out.print(lines);
        for (int at = lines.indexOf("  ! expected"); at >= 0; at = lines.indexOf("  ! expected", at + 1)) {
            ++mismatches;
        }
        String actual = (byte) status + " " + show(Files.readAllBytes(err.toPath()));
        System.out.println("  exit = " + actual);
        if (!actual.equals(s.exit)) {
            System.out.println("  ! expected " + s.exit);
            ++mismatches;
        }
        System.out.flush();
    }

    private int run(String[] argv) throws Exception {
        String child = null;
        for (int i = 0; i < argv.length; ++i) {
            String arg = argv[i];
            if (i + 1 >= argv.length) {
                usage("a value is missing after " + arg);
            }
            String value = argv[++i];
            if (arg.equals("--child")) {
                child = value;
                continue;
            }
            passOn.add(arg);
            passOn.add(value);
            if (arg.equals("--jvm-option")) {
                jvmOptions.add(value);
            } else if (arg.equals("--lib") && value.contains("=")) {
                libs.put(value.substring(0, value.indexOf('=')), value.substring(value.indexOf('=') + 1));
            } else if (List.of("--library", "--scenarios", "--dir", "--jar", "--nofield-jar").contains(arg)) {
                options.put(arg, value);
            } else {
                usage("unknown argument " + arg);
            }
        }
        for (String required : List.of("--library", "--scenarios", "--dir", "--jar", "--nofield-jar")) {
            if (!options.containsKey(required)) {
                usage("missing " + required);
            }
        }
        List<Scenario> table = readTable(options.get("--scenarios"));
        // The stand-in class without the field has no loader of its own.
        System.setProperty("jex.library", options.get("--library"));
        System.load(options.get("--library"));
        cls = Class.forName("jex.Jext4j");
        if (child != null) {
            for (Scenario s : table) {
                if (s.name.equals(child)) {
                    for (Step step : s.steps) {
                        runStep(step);
                    }
                    return mismatches == 0 ? 0 : 1;
                }
            }
            usage("no scenario " + child);
        }
        Path dir = Path.of(options.get("--dir"));
        int failed = 0;
        for (Scenario s : table) {
            System.out.println("scenario " + s.name);
            System.out.flush();
            int before = mismatches;
            objects.clear();
            variables.clear();
            if (s.child) {
                runChild(s, dir);
            } else {
                for (Step step : s.steps) {
                    runStep(step);
                }
            }
            if (mismatches != before) {
                ++failed;
            }
        }
        System.out.println(table.size() + " scenarios, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    public static void main(String[] argv) throws Exception {
        System.exit(new Runner().run(argv));
    }
}
