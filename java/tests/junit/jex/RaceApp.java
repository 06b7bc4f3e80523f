package jex;

import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Consumer;

/**
 * The program of the race tests, for a bounded time in a child JVM (a crash
 * there is a crash log, not a failed test run):
 *
 * <pre>
 * close SECONDS    rounds of a store and a store chained behind it, used by
 *                  several threads while another thread closes the store
 * </pre>
 *
 * Prints one line: "returned" and what every call came to.
 */
public final class RaceApp {

    private static final String TEXT = "\na~1\na|b~2\nz~3\nn~four\nt|1~x|y\nt|2~p|q\nt|#~2|2|1\n";

    public static void main(String[] args) throws InterruptedException {
        long seconds = Long.parseLong(args[1]);
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        switch (args[0]) {
            case "close" -> close(end);
            default -> throw new IllegalArgumentException(args[0]);
        }
    }

    /** What each call of the close race did. */
    private static final AtomicLong answered = new AtomicLong();
    private static final AtomicLong refused = new AtomicLong();
    private static final ConcurrentLinkedQueue<Throwable> other = new ConcurrentLinkedQueue<>();

    /** The calls a thread makes in turn. */
    private static final List<Consumer<JexStore>> CALLS = List.of(
            s -> expect(s.get("a|b"), "2"),
            s -> s.put("k" + ThreadLocalRandom.current().nextInt(50), "v"),
            s -> s.text(),
            s -> s.keys(),
            s -> s.family("a"),
            s -> s.items("t|1"),
            s -> s.putItems("list", List.of("x", "y")),
            s -> s.table("t"),
            s -> s.length(),
            s -> s.contains("z"),
            s -> s.remove("k1"),
            s -> s.getInt("n"));

    private static void expect(Optional<String> value, String wanted) {
        if (!value.equals(Optional.of(wanted))) {
            throw new AssertionError("read " + value + ", wanted " + wanted);
        }
    }

    /** Calls on one store until it is closed (or a call fails otherwise). */
    private static void callUntilClosed(JexStore store, int first) {
        for (int i = first; ; i++) {
            try {
                CALLS.get(i % CALLS.size()).accept(store);
                answered.incrementAndGet();
            } catch (IllegalStateException closed) {
                refused.incrementAndGet();
                return;
            } catch (Throwable t) {
                other.add(t);
                return;
            }
        }
    }

    private static void close(long end) throws InterruptedException {
        int rounds = 0;
        while (System.nanoTime() < end && other.isEmpty()) {
            JexStore store = JexStore.of(TEXT);
            JexStore chained = store.chain();
            chained.setText(TEXT);
            CountDownLatch start = new CountDownLatch(1);
            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < 4; t++) {
                JexStore target = t == 3 ? chained : store;
                int first = t * 3;
                threads.add(new Thread(() -> {
                    await(start);
                    callUntilClosed(target, first);
                }));
            }
            long delay = ThreadLocalRandom.current().nextLong(200_000);
            threads.add(new Thread(() -> {
                await(start);
                long until = System.nanoTime() + delay;
                while (System.nanoTime() < until) {
                    Thread.onSpinWait();
                }
                store.close();
            }));
            threads.forEach(Thread::start);
            start.countDown();
            for (Thread t : threads) {
                t.join();
            }
            rounds++;
        }
        report(rounds);
    }

    private static void await(CountDownLatch start) {
        try {
            start.await();
        } catch (InterruptedException e) {
            throw new AssertionError(e);
        }
    }

    private static void report(int rounds) {
        if (!other.isEmpty()) {
            System.out.println("returned after " + rounds + " rounds with " + other.peek());
            other.peek().printStackTrace(System.out);
            return;
        }
        System.out.println("returned every call answered or was refused; answered: " + (answered.get() > 0)
                + ", refused: " + (refused.get() > 0) + ", rounds: " + (rounds > 0));
    }

    private RaceApp() {
    }
}
