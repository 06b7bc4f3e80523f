package jex;

import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Chained stores closed in a loop give their reference slots back: a
 * program may chain and close stores for as long as memory lasts. Runs in a
 * child JVM, since it fills the table of references of its process.
 */
class ChainLoopTest {

    @TempDir
    Path folder;

    /** Far more rounds than there are slots (262,143) in each loop. */
    private static final int ROUNDS = 600_000;

    @Test
    void chainedStoresClosedInALoopNeverRunOutOfReferences() {
        // The oldest closed store's slot went to a newer store, so its
        // reference names no store (-1); the newest is torn down and still
        // valid (-2); the chained store that stayed open and the store in
        // front are untouched.
        ChildJvm.child(folder, "chain", Integer.toString(ROUNDS))
                .assertReturned("returned first=-1 last=-2 intact");
    }
}
