package jex;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicIntegerArray;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.api.parallel.Execution;
import org.junit.jupiter.api.parallel.ExecutionMode;

/**
 * Many threads at once, each creating, using and closing stores of its own
 * and checking every result, while other threads call the methods that a
 * bad reference lets return (Check, KeyPut, DestroyJext4j, the validators)
 * with stale references of stores just closed (their slots reused by the
 * stores made since), with ints that never name a store, and with null
 * arrays. Each run is a child JVM that must end as decided and leave no
 * crash log: normally, with every check passed and the live stores intact;
 * or, in the second test, through the fatal exit -2 that one bad reference
 * given to another method triggers while the rest are still at work.
 */
@Execution(ExecutionMode.CONCURRENT)
class StressTest {

    @TempDir
    static Path folder;

    @Test
    void manyThreadsWithStaleReusedAndRandomReferences() {
        ChildJvm.Outcome outcome = ChildJvm.run(folder.resolve("run"), ChildJvm.property("jex.test.classpath"),
                "jex.StressTest$Program", List.of(), "run", folder.resolve("run").toString());
        outcome.assertReturned("stress ok");
    }

    @Test
    void aFatalExitWhileOtherThreadsWork() {
        ChildJvm.Outcome outcome = ChildJvm.run(folder.resolve("fatal"), ChildJvm.property("jex.test.classpath"),
                "jex.StressTest$Program", List.of(), "fatal", folder.resolve("fatal").toString());
        outcome.assertFatal(-2);
    }

    /**
     * The child program. "run FOLDER": workers and callers of bad references
     * side by side, then "stress ok" (or what failed) on stdout. "fatal
     * FOLDER": the same, and meanwhile getMaxLen with a stale reference.
     */
    static final class Program {
        static final int WORKERS = 8;
        static final int ROUNDS = 150;
        static final int CALLERS = 4;

        /** References of the stores closed last, for the callers of bad references. */
        static final AtomicIntegerArray recent = new AtomicIntegerArray(64);
        static final AtomicInteger recentNext = new AtomicInteger();
        static final AtomicInteger failures = new AtomicInteger();
        static final ConcurrentLinkedQueue<String> messages = new ConcurrentLinkedQueue<>();
        static final AtomicLong badCalls = new AtomicLong();
        static volatile boolean stop;

        static byte[] b(String s) {
            return s.getBytes(StandardCharsets.ISO_8859_1);
        }

        static void check(boolean ok, String what) {
            if (!ok && failures.incrementAndGet() <= 10) {
                messages.add(what);
            }
        }

        static void closed(int reference) {
            recent.set(Math.floorMod(recentNext.getAndIncrement(), recent.length()), reference);
        }

        /** One worker: rounds of two fresh stores through every family, each result checked. */
        static void work(int id, Path dir) {
            Random random = new Random(id);
            byte[] file = b(dir.resolve("worker-" + id + ".jex").toString());
            for (int round = 0; round < ROUNDS; round++) {
                Jext4j a = Jext4j.create();
                Jext4j c = Jext4j.create();
                String at = "worker " + id + " round " + round + ": ";
                check(a.Check() == 0 && c.Check() == 0, at + "new stores");

                // Keys against a map of what was put and removed.
                Map<String, byte[]> model = new HashMap<>();
                for (int i = 0; i < 40; i++) {
                    String key = "k" + random.nextInt(12);
                    byte[] value = new byte[random.nextInt(48)];
                    random.nextBytes(value);
                    if (random.nextInt(5) == 0) {
                        a.KeyRemove(b(key));
                        model.remove(key);
                    } else {
                        a.KeyPut(b(key), value);
                        if (value.length == 0) {
                            model.remove(key);
                        } else {
                            model.put(key, value);
                        }
                    }
                }
                for (int k = 0; k < 12; k++) {
                    byte[] want = model.getOrDefault("k" + k, new byte[0]);
                    check(Arrays.equals(a.KeyGet(b("k" + k)), want), at + "k" + k);
                }
                a.KeyPutInteger(b("n"), id * 1000 + round);
                check(a.KeyGetInteger(b("n")) == id * 1000 + round, at + "integer");
                a.KeyPut(b("outer~inner"), b("deep"));
                check(Arrays.equals(a.KeyGet(b("outer~inner")), b("deep")), at + "nested path");

                // Item lists and tables.
                a.KeyPutM(b("m"), b("x|y"), 3);
                check(Arrays.equals(a.KeyGetM(b("m"), 3), b("x|y")), at + "KeyPutM");
                a.ArrayNew();
                a.ArrayPut(b("p"), 1);
                a.ArrayPutInteger(7, 2);
                a.ArraySave(b("list"));
                a.ArrayFetch(b("list"));
                check(a.ArrayItemNum() == 2 && a.ArrayGetInteger(2) == 7, at + "list");
                a.TableCreate(b("t"));
                a.TableNewRow();
                a.TablePut(b("cell"), 1);
                a.TableSaveRow(1);
                a.TableSave(1, 1, 1);
                a.TableOpen(b("t"));
                a.TableFetchRow(1);
                check(a.TableGetColNum() == 1 && Arrays.equals(a.TableGet(1), b("cell")), at + "table");
                check(a.getRtCode() == 0, at + "code after the families");

                // Key lists and copies between the worker's own stores.
                a.KeyList();
                check(a.ArrayItemNum() == model.size() + 6, at + "KeyList");
                a.KeyCopy(a.reference(), c.reference(), b("m"));
                a.KeyCopyFamily(a.reference(), c.reference(), b("t"));
                check(Arrays.equals(c.KeyGetM(b("m"), 3), b("x|y")) && a.getRtCode() == 0, at + "KeyCopy");

                // The whole text through a file of the worker's own.
                byte[] text = a.getJex();
                a.JexDump(file);
                c.JexLoad(file);
                check(Arrays.equals(c.getJex(), text) && a.getRtCode() == 0 && c.getRtCode() == 0, at + "file");

                // Null arrays record their codes on the worker's store.
                check(a.KeyGet(null).length == 0 && a.getRtCode() == -201, at + "KeyGet(null)");
                a.KeyPut(b("k0"), null);
                check(a.getRtCode() == -302, at + "KeyPut(k, null)");
                a.setJex(null);
                check(a.getRtCode() == -101 && Arrays.equals(a.getJex(), text), at + "setJex(null)");

                // A chained store, closed again.
                int chained = a.newHandle();
                check(chained != 0 && a.getHandle() == chained, at + "newHandle");
                a.closeHandle();
                check(a.getHandle() == 0, at + "closeHandle");

                int ra = a.reference();
                int rc = c.reference();
                a.close();
                c.close();
                closed(ra);
                closed(rc);
            }
        }

        /** Calls with references that name no store: stale, never valid, or 0. */
        static void callBad(long seed) {
            Random random = new Random(seed);
            while (!stop) {
                int bad = switch (random.nextInt(3)) {
                    case 0 -> recent.get(random.nextInt(recent.length())); // stale, its slot likely reused
                    case 1 -> -1 - random.nextInt(Integer.MAX_VALUE); // references are positive
                    default -> random.nextInt(1 << 18); // generation 0 is never handed out
                };
                Jext4j object = new Jext4j();
                object.MyJext = bad;
                switch (random.nextInt(5)) {
                    case 0 -> check(object.Check() == -1, "Check of " + bad);
                    case 1 -> object.KeyPut(b("k0"), b("garbage"));
                    case 2 -> {
                        object.DestroyJext4j();
                        check(object.MyJext == bad, "DestroyJext4j of " + bad + " wrote the field");
                    }
                    case 3 -> check(Jext4j.JexValid(null) == -101 && Jext4j.JexValidKey(null) == -201,
                            "validators of null");
                    default -> object.KeyPut(null, null);
                }
                badCalls.incrementAndGet();
            }
        }

        public static void main(String[] args) throws Exception {
            boolean fatal = args[0].equals("fatal");
            Path dir = Path.of(args[1]);
            Files.createDirectories(dir);
            Thread[] workers = new Thread[WORKERS];
            Thread[] callers = new Thread[CALLERS];
            for (int i = 0; i < WORKERS; i++) {
                int id = i;
                workers[i] = new Thread(() -> work(id, dir));
                workers[i].start();
            }
            for (int i = 0; i < CALLERS; i++) {
                long seed = 1000 + i;
                callers[i] = new Thread(() -> callBad(seed));
                callers[i].start();
            }
            if (fatal) {
                while (recentNext.get() < 2 * WORKERS) {
                    Thread.sleep(1);
                }
                Jext4j object = new Jext4j();
                object.MyJext = recent.get(0);
                object.getMaxLen(); // ends the process with -2
                System.out.println("getMaxLen of a stale reference came back");
                System.exit(1);
            }
            for (Thread t : workers) {
                t.join();
            }
            stop = true;
            for (Thread t : callers) {
                t.join();
            }
            // Every dump finished, so none left its new file beside the target.
            try (var files = Files.list(dir)) {
                files.filter(f -> f.getFileName().toString().contains(".jex-tmp-"))
                        .forEach(f -> check(false, "left behind: " + f.getFileName()));
            }
            if (failures.get() == 0 && badCalls.get() > 0) {
                System.out.println("stress ok");
            } else {
                System.out.println(failures.get() + " failures, " + badCalls.get() + " bad calls: " + messages);
            }
        }

        private Program() {
        }
    }
}
