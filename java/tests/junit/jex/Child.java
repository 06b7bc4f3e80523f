package jex;

import java.util.Arrays;

/**
 * The program of the child JVMs: one native call in a situation that may end
 * the process. When the call comes back it prints one line on stdout,
 * "returned R" followed by what the scenario checks afterwards, and exits 0.
 *
 * <pre>
 * field KIND METHOD        the object's field holds a bad reference of KIND
 * arg POSITION KIND METHOD store reference argument POSITION is of KIND
 * null POSITION METHOD     byte-array argument POSITION is null
 * oom FILE                 load FILE, then read the whole text back with a heap too small for it
 * chain ROUNDS             ROUNDS times newHandle and closeHandle, then ROUNDS times a store
 *                          with a chained store destroyed
 * </pre>
 *
 * KIND is zero, neverIssued, destroyed, reused (destroyed, and its slot now
 * holds another store), negative (a live reference negated), own (the live
 * store of an object) or chained (a live chained store).
 */
public final class Child {

    /** Bits of a reference that hold its table slot (the rest: its generation). */
    static final int SLOT_MASK = (1 << 18) - 1;

    public static void main(String[] args) {
        switch (args[0]) {
            case "field" -> field(args[1], Calls.get(args[2]));
            case "arg" -> arg(Integer.parseInt(args[1]), args[2], Calls.get(args[3]));
            case "null" -> nullArray(Integer.parseInt(args[1]), Calls.get(args[2]));
            case "oom" -> oom(args[1]);
            case "chain" -> chain(Integer.parseInt(args[1]));
            default -> throw new IllegalArgumentException(args[0]);
        }
    }

    /** A store that must come through the call untouched, and the bad reference of a kind. */
    private record Setup(Jext4j witness, Jext4j other, int bad) {
        String intact() {
            boolean ok = witness.Check() == 0 && Arrays.equals(witness.KeyGet(Bytes.b("w")), Bytes.b("witness"));
            return ok ? "intact" : "witness damaged";
        }
    }

    private static Setup setup(String kind) {
        Jext4j witness;
        int bad;
        if (kind.equals("reused")) {
            Jext4j gone = Jext4j.create();
            bad = gone.reference();
            gone.close();
            witness = Jext4j.create();
            int ref = witness.reference();
            if ((ref & SLOT_MASK) != (bad & SLOT_MASK) || ref == bad) {
                System.out.println("slot not reused: " + bad + " then " + ref);
                System.exit(3);
            }
        } else {
            witness = Jext4j.create();
            bad = switch (kind) {
                case "zero" -> 0;
                case "neverIssued" -> 0x12345678;
                case "destroyed" -> {
                    Jext4j gone = Jext4j.create();
                    int ref = gone.reference();
                    gone.DestroyJext4j();
                    yield ref;
                }
                case "negative" -> -witness.reference();
                case "own" -> witness.reference();
                case "chained" -> witness.newHandle();
                default -> throw new IllegalArgumentException(kind);
            };
        }
        witness.KeyPut(Bytes.b("w"), Bytes.b("witness"));
        return new Setup(witness, Jext4j.create(), bad);
    }

    private static Calls.Args args(int nullArray, int badRef, Setup s) {
        return new Calls.Args() {
            @Override
            public byte[] array(int position) {
                return position == nullArray ? null : Bytes.b("k");
            }

            @Override
            public int ref(int position) {
                if (position == badRef) {
                    return s.bad;
                }
                return position == 0 ? s.witness.reference() : s.other.reference();
            }
        };
    }

    private static void field(String kind, Calls.Call call) {
        Setup s = setup(kind);
        Jext4j object = new Jext4j();
        object.MyJext = s.bad;
        Object result = call.run(object, args(-1, -1, s));
        System.out.println("returned " + Bytes.show(result) + " " + s.intact());
    }

    private static void arg(int position, String kind, Calls.Call call) {
        Setup s = setup(kind);
        Object result = call.run(s.other, args(-1, position, s));
        System.out.println("returned " + Bytes.show(result) + " " + s.intact());
    }

    private static void nullArray(int position, Calls.Call call) {
        Setup s = setup("zero");
        Object result = call.run(s.witness, args(position, -1, s));
        System.out.println("returned " + Bytes.show(result) + " rt=" + s.witness.getRtCode());
    }

    private static void oom(String file) {
        try (Jext4j store = Jext4j.create()) {
            store.JexLoad(Bytes.b(file));
            int length = store.getLen();
            String outcome;
            try {
                byte[] text = store.getJex();
                outcome = "got " + text.length;
            } catch (OutOfMemoryError e) {
                outcome = "OutOfMemoryError";
            }
            // The store is unharmed and the binding goes on working.
            store.KeyPut(Bytes.b("after"), Bytes.b("yes"));
            System.out.println("returned " + outcome + " length=" + length + " rt=" + store.getRtCode()
                    + " after=" + Bytes.show(store.KeyGet(Bytes.b("after"))));
        }
    }

    /** An object on the store a reference names. */
    private static Jext4j view(int reference) {
        Jext4j view = new Jext4j();
        view.MyJext = reference;
        return view;
    }

    /**
     * Chained stores made and closed in loops far longer than the table of
     * references. Prints the round that failed, or what the oldest and the
     * newest closed reference name, and whether a chained store that stayed
     * open, and the store they hang off, came through.
     */
    private static void chain(int rounds) {
        try (Jext4j store = Jext4j.create()) {
            store.KeyPut(Bytes.b("w"), Bytes.b("witness"));
            int open = store.newHandle();
            view(open).KeyPut(Bytes.b("k"), Bytes.b("open"));
            int first = 0;
            int last = 0;
            for (int i = 0; i < rounds; i++) {
                int chained = store.newHandle();
                if (chained == 0 || store.getHandle() != chained) {
                    System.out.println("newHandle failed in round " + i);
                    return;
                }
                store.closeHandle();
                if (i == 0) {
                    first = chained;
                }
            }
            for (int i = 0; i < rounds; i++) {
                Jext4j front = Jext4j.create();
                last = front.newHandle();
                if (last == 0) {
                    System.out.println("newHandle failed in destroy round " + i);
                    return;
                }
                front.close();
            }
            boolean intact = Arrays.equals(store.KeyGet(Bytes.b("w")), Bytes.b("witness"))
                    && Arrays.equals(view(open).KeyGet(Bytes.b("k")), Bytes.b("open"));
            System.out.println("returned first=" + view(first).Check() + " last=" + view(last).Check()
                    + " " + (intact ? "intact" : "damaged"));
        }
    }

    private Child() {
    }
}
