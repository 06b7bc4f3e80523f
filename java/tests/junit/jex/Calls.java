package jex;

import java.util.LinkedHashMap;
import java.util.Map;
import java.util.function.BiFunction;

/**
 * One harmless call of every native method of Jext4j, with its byte-array and
 * store-reference arguments drawn from an {@link Args}, so that the child JVM
 * can make any one of them null or bad. The tests check that this table
 * names every native the class declares.
 */
final class Calls {

    /** The arguments of one call: byte arrays and store references by position. */
    interface Args {
        byte[] array(int position);

        int ref(int position);
    }

    /** A call of one native method; arrays and refs count its arguments of each kind. */
    record Call(String method, int arrays, int refs, BiFunction<Jext4j, Args, Object> body) {
        Object run(Jext4j store, Args args) {
            return body.apply(store, args);
        }
    }

    static final Map<String, Call> ALL = new LinkedHashMap<>();

    private static void add(String method, int arrays, int refs, BiFunction<Jext4j, Args, Object> body) {
        ALL.put(method, new Call(method, arrays, refs, body));
    }

    private static void add(String method, BiFunction<Jext4j, Args, Object> body) {
        add(method, 0, 0, body);
    }

    /** The array `times` times in the packed form of the walks and many-key puts (null stays null). */
    static byte[] packed(byte[] array, int times) {
        if (array == null) {
            return null;
        }
        byte[] out = new byte[times * (4 + array.length)];
        for (int t = 0; t < times; t++) {
            int at = t * (4 + array.length);
            out[at] = (byte) array.length;
            out[at + 1] = (byte) (array.length >>> 8);
            System.arraycopy(array, 0, out, at + 4, array.length);
        }
        return out;
    }

    static {
        add("CreateJext4j", (s, a) -> { s.CreateJext4j(); return null; });
        add("DestroyJext4j", (s, a) -> { s.DestroyJext4j(); return null; });
        add("Check", (s, a) -> s.Check());
        add("getMaxLen", (s, a) -> s.getMaxLen());
        add("setMaxLen", (s, a) -> { s.setMaxLen(4096); return null; });
        add("getMaxArrayItemNum", (s, a) -> s.getMaxArrayItemNum());
        add("setMaxArrayItemNum", (s, a) -> { s.setMaxArrayItemNum(10); return null; });
        add("getMaxValueLen", (s, a) -> s.getMaxValueLen());
        add("setMaxValueLen", (s, a) -> { s.setMaxValueLen(10); return null; });
        add("getUnitSize", (s, a) -> s.getUnitSize());
        add("setUnitSize", (s, a) -> { s.setUnitSize(4096); return null; });
        add("getOption", (s, a) -> s.getOption(3));
        add("setOption", (s, a) -> { s.setOption(1, 0); return null; });
        add("getRtCode", (s, a) -> s.getRtCode());
        add("takeRtCode", 0, 1, (s, a) -> Jext4j.takeRtCode(a.ref(0)));
        add("nativeVersion", (s, a) -> Jext4j.nativeVersion());
        add("bindClass", (s, a) -> { Jext4j.bindClass(); return null; });
        add("setRtCode", (s, a) -> { s.setRtCode(-300); return null; });
        add("getStatus", (s, a) -> s.getStatus());
        add("setStatus", (s, a) -> { s.setStatus(7); return null; });
        add("getHandle", (s, a) -> s.getHandle());
        add("setHandle", 0, 1, (s, a) -> { s.setHandle(a.ref(0)); return null; });
        add("newHandle", (s, a) -> s.newHandle() != 0);
        add("closeHandle", (s, a) -> { s.closeHandle(); return null; });

        add("JexValid", 1, 0, (s, a) -> Jext4j.JexValid(a.array(0)));
        add("JexValidKey", 1, 0, (s, a) -> Jext4j.JexValidKey(a.array(0)));
        add("faultOf", 1, 0, (s, a) -> Jext4j.word(Jext4j.faultOf(a.array(0)), 0)); // the kind
        add("getJex", (s, a) -> s.getJex());
        add("setJex", 1, 0, (s, a) -> { s.setJex(a.array(0)); return null; });
        add("Clear", (s, a) -> { s.Clear(); return null; });
        add("JexLoad", 1, 0, (s, a) -> { s.JexLoad(a.array(0)); return null; });
        add("JexDump", 1, 0, (s, a) -> { s.JexDump(a.array(0)); return null; });
        add("getLen", (s, a) -> s.getLen());

        add("KeyGet", 1, 0, (s, a) -> s.KeyGet(a.array(0)));
        add("KeyGetM", 1, 0, (s, a) -> s.KeyGetM(a.array(0), 1));
        add("KeyPut", 2, 0, (s, a) -> { s.KeyPut(a.array(0), a.array(1)); return null; });
        add("KeyPutM", 2, 0, (s, a) -> { s.KeyPutM(a.array(0), a.array(1), 1); return null; });
        add("KeyGetInteger", 1, 0, (s, a) -> s.KeyGetInteger(a.array(0)));
        add("KeyGetMInteger", 1, 0, (s, a) -> s.KeyGetMInteger(a.array(0), 1));
        add("KeyPutInteger", 1, 0, (s, a) -> { s.KeyPutInteger(a.array(0), 5); return null; });
        add("KeyPutMInteger", 1, 0, (s, a) -> { s.KeyPutMInteger(a.array(0), 5, 1); return null; });
        add("KeyCopy", 1, 2, (s, a) -> { s.KeyCopy(a.ref(0), a.ref(1), a.array(0)); return null; });
        add("KeyCopyFamily", 1, 2, (s, a) -> { s.KeyCopyFamily(a.ref(0), a.ref(1), a.array(0)); return null; });
        // The walks and many-key puts take their store from the argument;
        // what they return is checked elsewhere, so the call answers null.
        add("walkRecords", 1, 1, (s, a) -> { Jext4j.walkRecords(a.ref(0), a.array(0), 1); return null; });
        add("walkItems", 1, 1, (s, a) -> { Jext4j.walkItems(a.ref(0), a.array(0)); return null; });
        add("putMany", 1, 1, (s, a) -> { Jext4j.putMany(a.ref(0), packed(a.array(0), 2)); return null; });
        add("getMany", 1, 1, (s, a) -> { Jext4j.getMany(a.ref(0), packed(a.array(0), 1)); return null; });
        add("putItems", 2, 1, (s, a) -> { Jext4j.putItems(a.ref(0), a.array(0), packed(a.array(1), 1)); return null; });
        add("KeyList", (s, a) -> { s.KeyList(); return null; });
        add("KeyListFamily", 1, 0, (s, a) -> { s.KeyListFamily(a.array(0)); return null; });
        add("KeyIfDef", 1, 0, (s, a) -> s.KeyIfDef(a.array(0)));
        add("KeyRemove", 1, 0, (s, a) -> { s.KeyRemove(a.array(0)); return null; });
        add("removePath", 1, 0, (s, a) -> { s.removePath(a.array(0)); return null; });

        add("ArrayFetch", 1, 0, (s, a) -> { s.ArrayFetch(a.array(0)); return null; });
        add("ArrayNew", (s, a) -> s.ArrayNew());
        add("ArraySave", 1, 0, (s, a) -> { s.ArraySave(a.array(0)); return null; });
        add("ArrayGet", (s, a) -> s.ArrayGet(1));
        add("ArrayPut", 1, 0, (s, a) -> { s.ArrayPut(a.array(0), 1); return null; });
        add("ArrayGetInteger", (s, a) -> s.ArrayGetInteger(1));
        add("ArrayPutInteger", (s, a) -> { s.ArrayPutInteger(5, 1); return null; });
        add("ArrayItemNum", (s, a) -> s.ArrayItemNum());
        add("ArrayRemoveItem", (s, a) -> { s.ArrayRemoveItem(1); return null; });

        add("TableCreate", 1, 0, (s, a) -> { s.TableCreate(a.array(0)); return null; });
        add("TableSave", (s, a) -> { s.TableSave(1, 1, 1); return null; });
        add("TableOpen", 1, 0, (s, a) -> { s.TableOpen(a.array(0)); return null; });
        add("TableGetColNum", (s, a) -> s.TableGetColNum());
        add("TableGetRowNum", (s, a) -> s.TableGetRowNum());
        add("TableGetStartRow", (s, a) -> s.TableGetStartRow());
        add("TableFetchRow", (s, a) -> { s.TableFetchRow(1); return null; });
        add("TableNewRow", (s, a) -> { s.TableNewRow(); return null; });
        add("TableSaveRow", (s, a) -> { s.TableSaveRow(1); return null; });
        add("TableGet", (s, a) -> s.TableGet(1));
        add("TablePut", 1, 0, (s, a) -> { s.TablePut(a.array(0), 1); return null; });
        add("TableGetInteger", (s, a) -> s.TableGetInteger(1));
        add("TablePutInteger", (s, a) -> { s.TablePutInteger(5, 1); return null; });

        add("Locate", 2, 0, (s, a) -> s.Locate(a.array(0), a.array(1)));
        add("CallJexi", 1, 0, (s, a) -> { s.CallJexi(a.array(0)); return null; });
    }

    static Call get(String method) {
        Call call = ALL.get(method);
        if (call == null) {
            throw new IllegalArgumentException("no call for " + method);
        }
        return call;
    }

    private Calls() {
    }
}
