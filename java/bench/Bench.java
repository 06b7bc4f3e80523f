package jexbench;

import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;

import jex.JexStore;
import jex.Jext4j;

/**
 * How much the Java binding's framing costs on top of the store operation:
 * KeyGet and KeyPut through jext4j on a store of 100 records, beside the
 * references of the benchmark's own native library (an empty native call,
 * the same operations framed the plain way, the store operations timed from
 * C) and java.util.HashMap.get for scale; and the same operations through
 * jex.JexStore, the API for new programs, on a store of the same text, with
 * its cost over the legacy class.
 *
 * <p>Every row is warmed up first (the JIT compiles the loops and the native
 * call stubs), then each round times every row once, in turn, so that a
 * slow stretch of the machine touches all rows alike; the median round is
 * reported. The framing cost of an operation is its time through JNI minus
 * its time from C on a store holding the same text.
 *
 * <pre>
 *   java -Djex.library=libjext4j.so -Djex.bench.library=libjexbench_ref.so \
 *        -cp jexbench.jar:jext4j.jar jexbench.Bench [--calls N] [--rounds R]
 * </pre>
 */
public final class Bench {

    static {
        System.load(System.getProperty("jex.bench.library"));
    }

    private Bench() {
    }

    // ---- The reference natives (refnative.cpp) ------------------------------

    static native boolean setUp(byte[] text, byte[][] keys, byte[][] values);

    static native byte[] emptyCall(Jext4j self, byte[] key);

    static native byte[] asWrittenKeyGet(Jext4j self, byte[] key);

    static native void asWrittenKeyPut(Jext4j self, byte[] key, byte[] value);

    static native long nativeLoop(int op, int calls);

    static native long refCheck();

    static native long recordsWalk(byte[] text, int records, int runs);

    // ---- The store of 100 records ---------------------------------------------

    static final int RECORDS = 100;
    static final byte[][] KEYS = new byte[RECORDS][];
    static final byte[][] VALUES = new byte[RECORDS][];
    static final String[] NAMES = new String[RECORDS];

    private static final String[] GROUPS = {"user", "config", "window", "session", "cache"};
    private static final String[] FIELDS = {"name", "size", "color", "expires", "path"};

    static {
        // Keys of two '|' levels ("window|7|color"), values of 5 to 50 bytes,
        // a few of them with the bytes the text escapes.
        for (int i = 0; i < RECORDS; i++) {
            NAMES[i] = GROUPS[i % GROUPS.length] + "|" + (i / GROUPS.length) + "|"
                    + FIELDS[(i / 3) % FIELDS.length];
            KEYS[i] = NAMES[i].getBytes(StandardCharsets.US_ASCII);
            byte[] v = new byte[5 + (i * 37) % 46];
            for (int j = 0; j < v.length; j++) {
                v[j] = (byte) ('a' + (i + j) % 26);
            }
            if (i % 10 == 0) {
                v[v.length / 2] = '|';
            }
            VALUES[i] = v;
        }
    }

    static long sink;

    // ---- One timed loop per row, each a method of its own ----------------------

    static long empty(Jext4j s, int calls) {
        long t0 = System.nanoTime();
        int k = 0;
        int n = 0;
        for (int i = 0; i < calls; i++) {
            if (emptyCall(s, KEYS[k]) == null) {
                n++;
            }
            if (++k == RECORDS) {
                k = 0;
            }
        }
        long t = System.nanoTime() - t0;
        sink += n;
        return t;
    }

    static long keyGet(Jext4j s, int calls) {
        long t0 = System.nanoTime();
        int k = 0;
        int n = 0;
        for (int i = 0; i < calls; i++) {
            n += s.KeyGet(KEYS[k]).length;
            if (++k == RECORDS) {
                k = 0;
            }
        }
        long t = System.nanoTime() - t0;
        sink += n;
        return t;
    }

    static long asWrittenGet(Jext4j s, int calls) {
        long t0 = System.nanoTime();
        int k = 0;
        int n = 0;
        for (int i = 0; i < calls; i++) {
            n += asWrittenKeyGet(s, KEYS[k]).length;
            if (++k == RECORDS) {
                k = 0;
            }
        }
        long t = System.nanoTime() - t0;
        sink += n;
        return t;
    }

    static long keyPut(Jext4j s, int calls) {
        long t0 = System.nanoTime();
        int k = 0;
        for (int i = 0; i < calls; i++) {
            s.KeyPut(KEYS[k], VALUES[k]);
            if (++k == RECORDS) {
                k = 0;
            }
        }
        return System.nanoTime() - t0;
    }

    static long asWrittenPut(Jext4j s, int calls) {
        long t0 = System.nanoTime();
        int k = 0;
        for (int i = 0; i < calls; i++) {
            asWrittenKeyPut(s, KEYS[k], VALUES[k]);
            if (++k == RECORDS) {
                k = 0;
            }
        }
        return System.nanoTime() - t0;
    }

    static long modernGet(JexStore s, int calls) {
        long t0 = System.nanoTime();
        int k = 0;
        int n = 0;
        for (int i = 0; i < calls; i++) {
            n += s.get(KEYS[k]).orElseThrow().length;
            if (++k == RECORDS) {
                k = 0;
            }
        }
        long t = System.nanoTime() - t0;
        sink += n;
        return t;
    }

    static long modernPut(JexStore s, int calls) {
        long t0 = System.nanoTime();
        int k = 0;
        for (int i = 0; i < calls; i++) {
            s.put(KEYS[k], VALUES[k]);
            if (++k == RECORDS) {
                k = 0;
            }
        }
        return System.nanoTime() - t0;
    }

    static long nativeGet(int calls) {
        return checked(nativeLoop(0, calls));
    }

    static long nativePut(int calls) {
        return checked(nativeLoop(1, calls));
    }

    static long hashMapGet(Map<String, byte[]> map, int calls) {
        long t0 = System.nanoTime();
        int k = 0;
        int n = 0;
        for (int i = 0; i < calls; i++) {
            n += map.get(NAMES[k]).length;
            if (++k == RECORDS) {
                k = 0;
            }
        }
        long t = System.nanoTime() - t0;
        sink += n;
        return t;
    }

    private static long checked(long elapsed) {
        if (elapsed < 0) {
            throw new IllegalStateException("the reference store failed an operation");
        }
        return elapsed;
    }

    // ---- The rows ---------------------------------------------------------------

    private interface Loop {
        long run(int calls);
    }

    private record Row(String name, Loop loop, long[] times) {
        Row(String name, Loop loop, int rounds) {
            this(name, loop, new long[rounds]);
        }

        double nsPerCall(int calls) {
            long[] sorted = times.clone();
            Arrays.sort(sorted);
            return (double) sorted[sorted.length / 2] / calls;
        }

        double minNs(int calls) {
            return (double) Arrays.stream(times).min().orElse(0) / calls;
        }

        double maxNs(int calls) {
            return (double) Arrays.stream(times).max().orElse(0) / calls;
        }
    }

    public static void main(String[] args) {
        int calls = 1_000_000;
        int rounds = 9;
        boolean walksOnly = false;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--calls" -> calls = Integer.parseInt(args[++i]);
                case "--rounds" -> rounds = Integer.parseInt(args[++i]);
                case "--walks" -> walksOnly = true;
                default -> throw new IllegalArgumentException("unknown argument " + args[i]
                        + " (use --calls N --rounds R, or --walks)");
            }
        }

        if (!walksOnly) {
            try (Jext4j store = Jext4j.create(); JexStore modern = JexStore.create()) {
                run(store, modern, calls, rounds);
            }
        }
        walks();
    }

    // ---- The walks: cost per record against the records in the store -----------

    /** The text of n records shaped as the C++ growth bench's: user|123456|name, values of 10-40 bytes. */
    static String walkText(int n) {
        java.util.Random random = new java.util.Random(n);
        java.util.List<Integer> ids = new java.util.ArrayList<>();
        for (int i = 100000; i < 1000000; i++) {
            ids.add(i);
        }
        java.util.Collections.shuffle(ids, random);
        String chars = "abcdefghijklmnopqrstuvwxyz0123456789 .,:-_ABCDEFGHIJKLMNOP";
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < n; i++) {
            text.append("\nuser|").append(ids.get(i)).append("|name~");
            for (int k = 10 + random.nextInt(31); k > 0; k--) {
                text.append(chars.charAt(random.nextInt(chars.length())));
            }
        }
        return text.toString();
    }

    /** The fastest of `runs` runs of a walk, in ns per record; the walk returns the records it met. */
    static double perRecord(int n, int runs, java.util.function.IntSupplier walk) {
        long best = Long.MAX_VALUE;
        for (int r = 0; r < runs; r++) {
            long t0 = System.nanoTime();
            int met = walk.getAsInt();
            long t = System.nanoTime() - t0;
            check(met == n, "a walk met " + met + " of " + n + " records");
            best = Math.min(best, t);
        }
        return (double) best / n;
    }

    // A walk is timed once it is warm: at least this many records walked,
    // and this many collections since the heap last grew, or this much time.
    static final long WARM_RECORDS = 2_000_000;
    static final int WARM_COLLECTIONS = 2;
    static final long WARM_LIMIT_NS = 30_000_000_000L;

    /** The collections the JVM's collectors have made so far. */
    static long collections() {
        long n = 0;
        for (GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans()) {
            n += Math.max(0, gc.getCollectionCount());
        }
        return n;
    }

    /**
     * Runs a walk until it is in the state of a program that lists its
     * store again and again: compiled by the JIT, and allocating in heap
     * the JVM has used before. A JVM just started commits a young
     * generation of hundreds of MB, and more each time it grows the heap,
     * and touches each page of it for the first time when it first
     * allocates there (a page fault per 4 KiB): a cost paid until the
     * heap has stopped growing and collections have recycled that memory.
     * A walk making 8 MB a call, timed before then, pays it in full.
     * Returns false when the time limit ended the warm-up first.
     */
    static boolean warm(int n, java.util.function.IntSupplier walk) {
        java.lang.management.MemoryMXBean memory = ManagementFactory.getMemoryMXBean();
        long start = System.nanoTime();
        long heap = -1;
        long since = 0; // the collections when the heap last grew (or the warm-up began)
        long walked = 0;
        while (true) {
            long committed = memory.getHeapMemoryUsage().getCommitted();
            if (committed != heap) {
                heap = committed;
                since = collections();
            }
            if (walked >= WARM_RECORDS && collections() >= since + WARM_COLLECTIONS) {
                return true;
            }
            if (System.nanoTime() - start > WARM_LIMIT_NS) {
                return false;
            }
            check(walk.getAsInt() == n, "a walk met another number of records while warming");
            walked += n;
        }
    }

    /** The legacy walk: KeyList, then ArrayGet of each key. */
    static int legacyWalk(Jext4j legacy) {
        legacy.KeyList();
        int m = legacy.ArrayItemNum();
        int bytes = 0;
        for (int i = 1; i <= m; i++) {
            bytes += legacy.ArrayGet(i).length;
        }
        check(bytes > 0 && legacy.getRtCode() == 0, "the legacy walk");
        return m;
    }

    private static void walks() {
        int[] sizes = {1000, 10000, 100000};
        String[] names = {"Jext4j: KeyList + ArrayGet 1..n", "JexStore.keys()", "JexStore.entries()",
            "C++ records() (from C, reference)"};
        double[][] ns = new double[names.length][sizes.length];
        java.util.List<String> cut = new java.util.ArrayList<>();
        for (int s = 0; s < sizes.length; s++) {
            int n = sizes[s];
            byte[] text = walkText(n).getBytes(StandardCharsets.UTF_8);
            int runs = n >= 100000 ? 15 : 30;
            try (Jext4j legacy = Jext4j.create(); JexStore modern = JexStore.of(new String(text, StandardCharsets.UTF_8))) {
                legacy.setJex(text);
                legacy.setMaxArrayItemNum(n);
                java.util.function.IntSupplier[] walks = {() -> legacyWalk(legacy),
                        () -> modern.keys().size(), () -> modern.entries().size()};
                for (int w = 0; w < walks.length; w++) {
                    if (!warm(n, walks[w])) {
                        cut.add(names[w] + " at " + n);
                    }
                    ns[w][s] = perRecord(n, runs, walks[w]);
                }
            }
            long records = recordsWalk(text, n, runs * 4);
            check(records > 0, "the C++ records() walk");
            ns[3][s] = (double) records / n;
        }
        System.out.printf("%nWalks through Java: ns per record (fastest run, each walk warmed to steady state "
                + "first; a store made once per size)%n");
        System.out.printf("%-34s %10s %10s %10s %10s %12s  %s%n", "walk", "1,000", "10,000", "100,000", "growth",
                "vs records()", "verdict (flat within 1.5x, within 3x of records())");
        for (int w = 0; w < names.length; w++) {
            double growth = ns[w][2] / ns[w][1];
            double vs = ns[w][2] / ns[3][2];
            System.out.printf("%-34s %10.1f %10.1f %10.1f %9.2fx %11.2fx  %s%n", names[w], ns[w][0], ns[w][1],
                    ns[w][2], growth, vs, growth <= 1.5 && vs <= 3 ? "met" : "NOT met");
        }
        if (!cut.isEmpty()) {
            System.out.printf("warm-up ended by its %d s limit before %d collections: %s%n",
                    WARM_LIMIT_NS / 1_000_000_000L, WARM_COLLECTIONS, String.join(", ", cut));
        }
    }

    private static void run(Jext4j store, JexStore modern, int calls, int rounds) {
        for (int i = 0; i < RECORDS; i++) {
            store.KeyPut(KEYS[i], VALUES[i]);
            modern.put(KEYS[i], VALUES[i]);
        }
        byte[] text = store.getJex();
        check(store.getRtCode() == 0, "filling the store failed");
        check(setUp(text, KEYS, VALUES), "the reference store refused the text");
        check(modern.length() == text.length, "the JexStore holds another text");
        Map<String, byte[]> map = new HashMap<>();
        for (int i = 0; i < RECORDS; i++) {
            map.put(NAMES[i], VALUES[i]);
        }

        // Both paths give the values put, before and after the timing.
        verify(store, "before");

        final int rs = rounds;
        Row[] rows = {
            new Row("empty native call", c -> empty(store, c), rs),
            new Row("KeyGet, as-written frame", c -> asWrittenGet(store, c), rs),
            new Row("KeyGet through jext4j", c -> keyGet(store, c), rs),
            new Row("KeyGet timed from C", Bench::nativeGet, rs),
            new Row("KeyPut, as-written frame", c -> asWrittenPut(store, c), rs),
            new Row("KeyPut through jext4j", c -> keyPut(store, c), rs),
            new Row("KeyPut timed from C", Bench::nativePut, rs),
            new Row("java.util.HashMap.get", c -> hashMapGet(map, c), rs),
            new Row("KeyGet through JexStore", c -> modernGet(modern, c), rs),
            new Row("KeyPut through JexStore", c -> modernPut(modern, c), rs),
        };

        // Warm-up: enough calls of every row for the JIT to compile its loop
        // (and the native wrappers) before anything is timed.
        int warm = Math.max(10_000, calls / 10);
        for (int round = 0; round < 20; round++) {
            for (Row row : rows) {
                row.loop().run(warm);
            }
        }
        for (int round = 0; round < rounds; round++) {
            for (Row row : rows) {
                row.times()[round] = row.loop().run(calls);
            }
        }

        verify(store, "after");
        check(store.getLen() == text.length && (refCheck() >>> 32) == 0
                && (int) refCheck() == text.length && modern.length() == text.length,
                "a store changed size during the runs");

        print(store, rows, calls, rounds);
    }

    private static void verify(Jext4j store, String when) {
        for (int i = 0; i < RECORDS; i++) {
            check(Arrays.equals(store.KeyGet(KEYS[i]), VALUES[i]), "KeyGet through jext4j " + when);
            check(Arrays.equals(asWrittenKeyGet(store, KEYS[i]), VALUES[i]), "KeyGet as written " + when);
        }
        check(store.getRtCode() == 0, "the store recorded an error " + when);
    }

    private static void check(boolean ok, String what) {
        if (!ok) {
            throw new IllegalStateException("benchmark check failed: " + what);
        }
    }

    private static void print(Jext4j store, Row[] rows, int calls, int rounds) {
        System.out.printf("Java binding: a store of %d records (%d bytes of text), %s %s%n",
                RECORDS, store.getLen(), System.getProperty("java.vm.name"),
                System.getProperty("java.vm.version"));
        System.out.printf("%d rounds of %,d calls per row after warm-up; ns per call, median round "
                + "(fastest .. slowest)%n%n", rounds, calls);
        System.out.printf("%-28s %9s   %s%n", "row", "ns/call", "range");
        for (Row row : rows) {
            System.out.printf("%-28s %9.1f   (%.1f .. %.1f)%n", row.name(), row.nsPerCall(calls),
                    row.minNs(calls), row.maxNs(calls));
        }

        double getNative = rows[3].nsPerCall(calls);
        double getFrame = rows[2].nsPerCall(calls) - getNative;
        double getWritten = rows[1].nsPerCall(calls) - getNative;
        double putNative = rows[6].nsPerCall(calls);
        double putFrame = rows[5].nsPerCall(calls) - putNative;
        double putWritten = rows[4].nsPerCall(calls) - putNative;

        System.out.printf("%nframing cost = time through JNI - time from C (ns per call)%n");
        System.out.printf("%-8s %10s %12s %7s%n", "op", "jext4j", "as-written", "ratio");
        System.out.printf("%-8s %10.1f %12.1f %7.2f%n", "KeyGet", getFrame, getWritten, getFrame / getWritten);
        System.out.printf("%-8s %10.1f %12.1f %7.2f%n", "KeyPut", putFrame, putWritten, putFrame / putWritten);
        boolean met = getFrame <= getWritten / 2;
        System.out.printf("%ntarget: KeyGet framing at most half of the as-written frame: %s "
                + "(%.1f ns against a limit of %.1f ns)%n", met ? "met" : "NOT met", getFrame, getWritten / 2);
        double getLegacy = rows[2].nsPerCall(calls);
        double putLegacy = rows[5].nsPerCall(calls);
        double getModern = rows[8].nsPerCall(calls);
        double putModern = rows[9].nsPerCall(calls);
        System.out.printf("%nJexStore over Jext4j (ns per call, whole call)%n");
        System.out.printf("%-8s %10s %10s %9s%n", "op", "Jext4j", "JexStore", "added");
        System.out.printf("%-8s %10.1f %10.1f %8.1f%%%n", "KeyGet", getLegacy, getModern,
                100 * (getModern - getLegacy) / getLegacy);
        System.out.printf("%-8s %10.1f %10.1f %8.1f%%%n", "KeyPut", putLegacy, putModern,
                100 * (putModern - putLegacy) / putLegacy);
        boolean modernMet = getModern <= 1.1 * getLegacy && putModern <= 1.1 * putLegacy;
        System.out.printf("target: JexStore adds at most 10 %% on both: %s%n", modernMet ? "met" : "NOT met");
        if (sink == 42) {
            System.out.println();  // keeps the results of every loop alive
        }
    }
}
