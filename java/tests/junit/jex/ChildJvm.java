package jex;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import jextest.ExitSignalCheck;

/**
 * Runs a program in a child JVM that loads the built library, each in a
 * folder of its own, and collects how it ended: exit status, stdout, stderr
 * and whether the JVM left a crash log (hs_err_pid*.log) behind.
 */
final class ChildJvm {

    /** How a child JVM ended. */
    record Outcome(int status, String stdout, String stderr, List<String> crashLogs) {
        /** Ended by the binding's fatal exit with this code, and nothing else said. */
        void assertFatal(int code) {
            assertEquals(List.of(), crashLogs, "crash logs");
            assertEquals("Failed. Error Code =" + code + "\n", stderr, "stderr");
            assertEquals("", ExitSignalCheck.strip(stdout), "stdout");
            assertEquals(255, status, "exit status");
        }

        /** Came back from the call and printed this line. */
        void assertReturned(String line) {
            assertEquals(List.of(), crashLogs, "crash logs");
            assertEquals("", stderr, "stderr");
            assertEquals(line + "\n", stdout, "stdout");
            assertEquals(0, status, "exit status");
        }
    }

    static String property(String name) {
        String value = System.getProperty(name);
        if (value == null || value.isEmpty()) {
            fail("system property " + name + " is not set (the tests run from ctest)");
        }
        return value;
    }

    /** Runs jex.Child with these arguments. */
    static Outcome child(Path folder, String... args) {
        return run(folder, property("jex.test.classpath"), "jex.Child", List.of(), args);
    }

    /** Runs the main class of a class path, with extra JVM options. */
    static Outcome run(Path folder, String classPath, String mainClass, List<String> options, String... args) {
        List<String> all = new ArrayList<>(List.of("-Xcheck:jni", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC",
                "-XX:ErrorFile=" + folder.resolve("hs_err_pid%p.log"),
                "-Djex.library=" + property("jex.test.library")));
        all.addAll(options);
        return bare(folder, classPath, mainClass, all, args);
    }

    /** Runs the main class of a class path with these JVM options and no others (but no perf data file). */
    static Outcome bare(Path folder, String classPath, String mainClass, List<String> options, String... args) {
        // No perf data file: when another JVM holds the file of the same
        // process id (a recycled id, another test run), the child warns on
        // standard output, which the tests compare.
        List<String> command = new ArrayList<>(List.of(property("jex.test.java"), "-XX:-UsePerfData"));
        command.addAll(options);
        command.addAll(List.of("-cp", classPath, mainClass));
        command.addAll(List.of(args));
        return command(folder, command);
    }

    /** Runs a command line that starts a JVM (through a wrapper of the test's own, for example). */
    static Outcome command(Path folder, List<String> command) {
        try {
            Files.createDirectories(folder);
            File out = folder.resolve("stdout").toFile();
            File err = folder.resolve("stderr").toFile();
            Process process = new ProcessBuilder(command).directory(folder.toFile())
                    .redirectOutput(out).redirectError(err).start();
            if (!process.waitFor(120, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                fail("child JVM did not end: " + command);
            }
            List<String> crashLogs;
            try (Stream<Path> files = Files.list(folder)) {
                crashLogs = files.map(p -> p.getFileName().toString())
                        .filter(name -> name.startsWith("hs_err")).sorted().toList();
            }
            return new Outcome(process.exitValue(), Files.readString(out.toPath(), StandardCharsets.ISO_8859_1),
                    Files.readString(err.toPath(), StandardCharsets.ISO_8859_1), crashLogs);
        } catch (IOException e) {
            throw new AssertionError("cannot run " + command, e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new AssertionError("interrupted", e);
        }
    }

    private ChildJvm() {
    }
}
