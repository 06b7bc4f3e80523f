package jex;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * How the native library is found: the jar's own copy with nothing but the
 * jar on the class path, a class of its own in each class loader, and a
 * jex.library relative to the working directory.
 */
class LoadingTest {

    @TempDir
    Path folder;

    private static String classPath() {
        return ChildJvm.property("jex.test.testsjar") + ":" + ChildJvm.property("jex.test.jar");
    }

    @Test
    void jarAloneOnTheClassPathLoadsItsOwnCopy() {
        ChildJvm.bare(folder, classPath(), "jex.LoaderApp", List.of()).assertReturned("returned 1 loaders");
    }

    @Test
    void twoClassLoadersEachGetAWorkingClassAndLeaveNoFileBehind() throws IOException {
        Path tmp = Files.createDirectories(folder.resolve("tmp"));
        String jar = ChildJvm.property("jex.test.jar");
        ChildJvm.bare(folder, classPath(), "jex.LoaderApp", List.of("-Djava.io.tmpdir=" + tmp), jar, jar)
                .assertReturned("returned 3 loaders");
        try (Stream<Path> left = Files.list(tmp)) {
            assertEquals(List.of(), left.map(p -> p.getFileName().toString())
                    .filter(n -> n.contains("jext4j")).toList());
        }
    }

    @Test
    void twoClassLoadersOverOneLibraryFile() {
        // The second and third load of the same file go through private copies.
        String library = ChildJvm.property("jex.test.library");
        String jar = ChildJvm.property("jex.test.jar");
        ChildJvm.bare(folder, classPath(), "jex.LoaderApp", List.of("-Djex.library=" + library), jar, jar)
                .assertReturned("returned 3 loaders");
    }

    @Test
    void relativeJexLibraryIsTakenFromTheWorkingDirectory() throws IOException {
        Path work = Files.createDirectories(folder.resolve("work"));
        Path relative = work.relativize(Path.of(ChildJvm.property("jex.test.library")).toAbsolutePath());
        assertEquals(false, relative.isAbsolute());
        ChildJvm.bare(work, classPath(), "jex.LoaderApp", List.of("-Djex.library=" + relative))
                .assertReturned("returned 1 loaders");
    }

    /**
     * A library of another build is refused when the class loads it, with
     * both versions named; before, it was taken and its natives called.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "jex.test.otherversion, of version 0.0.9-other",
        "jex.test.service, of an earlier build that tells no version",
    })
    void libraryOfAnotherVersionIsRefusedAtLoad(String property, String found) {
        String library = ChildJvm.property(property);
        ChildJvm.Outcome outcome = ChildJvm.bare(folder, classPath(), "jex.LoaderApp",
                List.of("-Djex.library=" + library));
        assertEquals(1, outcome.status(), outcome.stderr());
        assertTrue(outcome.stderr().contains("java.lang.UnsatisfiedLinkError: the native library " + library
                + " is " + found + ", but the classes of jex.Jext4j are of version " + Jext4j.VERSION),
                outcome.stderr());
        assertEquals("", outcome.stdout());
    }

    /**
     * The jar's copy in a java.io.tmpdir mounted noexec cannot be loaded:
     * the error names the way out. Needs a mount of its own (root and
     * unshare); skipped elsewhere.
     */
    @Test
    void noexecTemporaryFolderNamesTheWayOut() throws IOException {
        Path tmp = Files.createDirectories(folder.resolve("noexec"));
        assumeTrue("root".equals(System.getProperty("user.name")) && Files.isExecutable(Path.of("/usr/bin/unshare")),
                "a noexec mount needs root and unshare");
        List<String> command = List.of("/usr/bin/unshare", "--mount", "sh", "-c",
                "mount -t tmpfs -o noexec,size=64m tmpfs \"$0\" && exec \"$@\"", tmp.toString(),
                ChildJvm.property("jex.test.java"), "-XX:-UsePerfData", "-Djava.io.tmpdir=" + tmp, "-cp",
                classPath(), "jex.LoaderApp");
        ChildJvm.Outcome outcome = ChildJvm.command(folder, command);
        assertEquals(1, outcome.status(), outcome.stderr());
        assertTrue(outcome.stderr().contains("failed to map segment"), outcome.stderr());
        assertTrue(outcome.stderr().contains("in java.io.tmpdir " + tmp + " cannot be loaded; where that folder"
                + " does not allow running programs (noexec), set jex.library to the library file, or"
                + " java.io.tmpdir to a folder that does"), outcome.stderr());
    }

    @Test
    void privateCopiesHaveUniqueOwnerOnlyNames() throws IOException {
        byte[] bytes = {1, 2, 3};
        Path a = Jext4j.privateCopy(new ByteArrayInputStream(bytes));
        Path b = Jext4j.privateCopy(new ByteArrayInputStream(bytes));
        try {
            assertNotEquals(a, b);
            assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(a)));
            assertArrayEquals(bytes, Files.readAllBytes(b));
        } finally {
            Files.deleteIfExists(a);
            Files.deleteIfExists(b);
        }
    }

    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        "Linux, amd64, linux-x86_64",
        "Linux, x86_64, linux-x86_64",
        "Linux, i386, linux-x86",
        "Linux, aarch64, linux-aarch64",
        "Linux, arm64, linux-aarch64",
        "Windows 10, x86, windows-x86",
        "Windows 11, amd64, windows-x86_64",
        "Windows Server 2019, i686, windows-x86",
        "Mac OS X, aarch64, macosx-aarch64",
    })
    void folderFollowsOsNameAndArch(String osName, String osArch, String folder) {
        assertEquals(folder, Jext4j.nativeFolder(osName, osArch));
    }

    @Test
    void thisJvmLooksInTheFolderOfItsPlatform() {
        String expected = "/jex/native/" + Jext4j.nativeFolder(System.getProperty("os.name"),
                System.getProperty("os.arch")) + "/" + System.mapLibraryName("jext4j");
        assertEquals(expected, Jext4j.nativeResource());
        assertTrue(Jext4j.class.getResource(expected) != null, "the jar holds " + expected);
    }
}
