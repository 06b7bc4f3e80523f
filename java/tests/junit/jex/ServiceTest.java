package jex;

import static jex.Bytes.b;
import static jex.Bytes.show;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Locate and CallJexi with the test service library, whose entry TestJexi
 * works on the store through its own copy of the store library: every
 * command adds 1 to the status; "put:K=V" stores a key, "grow:N" appends N
 * bytes to the text (so its module replaces the store's buffers), "code:N"
 * sets rtCode.
 */
class ServiceTest {

    @TempDir
    Path folder;

    private Jext4j store;
    private byte[] service;

    @BeforeEach
    void bind() {
        store = Jext4j.create();
        service = b(ChildJvm.property("jex.test.service"));
    }

    @AfterEach
    void destroy() {
        store.close(); // frees buffers that the service's module may have made
    }

    @Test
    void locateCodes() {
        byte[] entry = b("TestJexi");
        byte[] missing = b(folder.resolve("missing.so").toString());
        assertEquals(List.of(-1, -1, -2, -3, 0), List.of(store.Locate(null, entry), store.Locate(service, null),
                store.Locate(missing, entry), store.Locate(service, b("NoSuchEntry")), store.Locate(service, entry)));
    }

    @Test
    void locateNeverRecordsAndWorksWhileAnErrorIsPending() {
        store.setRtCode(-300);
        assertEquals(-2, store.Locate(b(folder.resolve("missing.so").toString()), b("TestJexi")));
        assertEquals(0, store.Locate(service, b("TestJexi")));
        assertEquals(-300, store.getRtCode());
    }

    @Test
    void callJexiRunsTheEntryOnThisStore() {
        store.CallJexi(b("put:k=before")); // nothing bound yet: nothing called
        assertEquals(0, store.getStatus());
        assertEquals(0, store.Locate(service, b("TestJexi")));
        store.CallJexi(b("put:k=v"));
        assertArrayEquals(b("v"), store.KeyGet(b("k")));
        store.CallJexi(b(""));
        assertEquals(2, store.getStatus(), "the empty command reaches the entry too");
        store.CallJexi(b("code:-601"));
        assertEquals(-601, store.getRtCode());
    }

    @Test
    void callJexiRunsWhileAnErrorIsPending() {
        store.Locate(service, b("TestJexi"));
        store.setRtCode(-100);
        store.CallJexi(b("put:k=v"));
        assertEquals(1, store.getStatus());
        assertEquals(-100, store.getRtCode());
    }

    @Test
    void storeGrownByTheServiceKeepsWorking() {
        store.Locate(service, b("TestJexi"));
        store.KeyPut(b("a"), b("1"));
        store.KeyPut(b("z"), b("2"));
        int before = store.getLen();
        store.CallJexi(b("grow:100000"));
        assertEquals(0, store.getRtCode());
        assertEquals(before + 100000, store.getLen());
        byte[] text = store.getJex();
        byte[] tail = Arrays.copyOfRange(text, text.length - 3, text.length);
        assertEquals(show(b("ggg")), show(tail));
        assertEquals(0, store.Check());
        // The buffers now come from the service's module; this one goes on using them.
        store.KeyPut(b("b"), b("3"));
        assertArrayEquals(b("1"), store.KeyGet(b("a")));
        assertArrayEquals(b("3"), store.KeyGet(b("b")));
        assertEquals(before + 100000 + 4, store.getLen());
    }
}
