package jex;

import static jex.Bytes.b;
import static jex.Bytes.show;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;

/**
 * Store references as Java sees them: made by create and newHandle, handed
 * out by getHandle, dead after DestroyJext4j, and shared by many threads.
 */
class ReferenceTest {

    /** An object that reaches the store a reference names, as a Java program may set one up. */
    private static Jext4j view(int reference) {
        Jext4j view = new Jext4j();
        view.MyJext = reference;
        return view;
    }

    private static class Subclass extends Jext4j {
    }

    /** A subclass with a field MyJext of its own, which the natives of its objects use. */
    private static class Shadowing extends Jext4j {
        int MyJext;
    }

    @Test
    void constructorMakesNoStoreAndCreateDoes() {
        Jext4j bare = new Jext4j();
        assertEquals(0, bare.reference());
        assertEquals(-1, bare.Check());
        try (Jext4j store = Jext4j.create()) {
            assertTrue(store.reference() > 0, "reference " + store.reference());
            assertEquals(0, store.Check());
        }
    }

    @Test
    void destroyedReferenceIsNoStore() {
        Jext4j store = Jext4j.create();
        int old = store.reference();
        store.KeyPut(b("k"), b("v"));
        store.DestroyJext4j();
        assertEquals(0, store.reference(), "DestroyJext4j sets the field to 0");
        Jext4j stale = view(old);
        assertEquals(-1, stale.Check());
        stale.KeyPut(b("k"), b("v")); // returns, does nothing
        stale.DestroyJext4j(); // nothing: the store is already gone
        assertEquals(old, stale.reference(), "a stale field is left alone");
        store.close();
        store.close();
        assertEquals(0, store.reference());
    }

    @Test
    void liveReferencesAreDistinct() {
        List<Jext4j> stores = new ArrayList<>();
        try {
            for (int i = 0; i < 100; i++) {
                Jext4j store = Jext4j.create();
                store.KeyPutInteger(b("i"), i);
                stores.add(store);
                if (i % 3 == 0) {
                    stores.remove(stores.size() / 2).close(); // slots are freed and reused as we go
                }
            }
            assertEquals(stores.size(), stores.stream().mapToInt(Jext4j::reference).distinct().count());
            for (Jext4j store : stores) {
                int i = store.KeyGetInteger(b("i"));
                assertEquals(i, view(store.reference()).KeyGetInteger(b("i")));
            }
        } finally {
            stores.forEach(Jext4j::close);
        }
    }

    @Test
    void chainedStoresThroughNewHandleGetHandleSetHandle() {
        try (Jext4j store = Jext4j.create()) {
            int first = store.newHandle();
            assertNotEquals(0, first);
            assertEquals(first, store.getHandle());
            int second = store.newHandle();
            assertEquals(second, store.getHandle());

            // The first stays alive and usable through its reference.
            Jext4j firstView = view(first);
            assertEquals(0, firstView.Check());
            firstView.KeyPut(b("k"), b("first"));
            assertArrayEquals(b("first"), firstView.KeyGet(b("k")));

            store.setHandle(first);
            assertEquals(first, store.getHandle());
            store.setHandle(0);
            assertEquals(0, store.getHandle());

            store.setHandle(second);
            store.closeHandle();
            assertEquals(0, store.getHandle());
            // Torn down, yet a valid store: operations record -1.
            Jext4j secondView = view(second);
            assertEquals(-2, secondView.Check());
            assertEquals(show(b("")), show(secondView.KeyGet(b("k"))));
            assertEquals(-1, secondView.getRtCode());
            assertEquals(0, firstView.Check(), "closing the second leaves the first");
        }
    }

    @Test
    void destroyTearsDownTheChainButItsReferencesStayValid() {
        Jext4j store = Jext4j.create();
        int chained = store.newHandle();
        int behind = view(chained).newHandle();
        store.close();
        for (int reference : new int[] {chained, behind}) {
            Jext4j v = view(reference);
            assertEquals(-2, v.Check());
            v.KeyPut(b("k"), b("v"));
            assertEquals(-1, v.getRtCode());
        }
    }

    @Test
    void destroyThroughAChainedReferenceTearsDownAndKeepsTheReference() {
        try (Jext4j store = Jext4j.create()) {
            int chained = store.newHandle();
            Jext4j v = view(chained);
            v.DestroyJext4j();
            assertEquals(0, v.reference());
            assertEquals(-2, view(chained).Check());
            assertEquals(chained, store.getHandle());
            assertEquals(0, store.Check());
        }
    }

    @Test
    void subclassesAndTheClassItselfShareTheBinding() {
        try (Jext4j base = Jext4j.create(); Jext4j sub = new Subclass()) {
            sub.CreateJext4j();
            for (int round = 0; round < 3; round++) {
                base.KeyPutInteger(b("n"), round);
                sub.KeyPutInteger(b("n"), 100 + round);
                assertEquals(round, base.KeyGetInteger(b("n")));
                assertEquals(100 + round, sub.KeyGetInteger(b("n")));
            }
        }
    }

    @Test
    void subclassWithItsOwnFieldKeepsItsStoreThere() {
        try (Jext4j base = Jext4j.create()) {
            Shadowing sub = new Shadowing();
            sub.CreateJext4j();
            assertTrue(sub.MyJext != 0, "the subclass's own field holds the store");
            assertEquals(0, sub.reference(), "the field of Jext4j is left alone");
            for (int round = 0; round < 3; round++) { // between calls of a Jext4j itself
                sub.KeyPutInteger(b("n"), 100 + round);
                base.KeyPutInteger(b("n"), round);
                assertEquals(100 + round, sub.KeyGetInteger(b("n")));
                assertEquals(round, base.KeyGetInteger(b("n")));
            }
            sub.DestroyJext4j();
            assertEquals(0, sub.MyJext);
        }
    }

    @Test
    void threadsCreateAndDestroyStoresAtOnce() throws Exception {
        int threads = 8;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                int id = t;
                Callable<Integer> work = () -> {
                    int checked = 0;
                    for (int i = 0; i < 500; i++) {
                        try (Jext4j store = Jext4j.create()) {
                            byte[] mine = b(id + ":" + i);
                            store.KeyPut(b("owner"), mine);
                            int chained = store.newHandle();
                            assertEquals(chained, store.getHandle());
                            assertArrayEquals(mine, store.KeyGet(b("owner")), "another thread's store");
                            checked++;
                        }
                    }
                    return checked;
                };
                results.add(pool.submit(work));
            }
            for (Future<Integer> result : results) {
                assertEquals(500, result.get());
            }
        } finally {
            pool.shutdown();
        }
    }
}
