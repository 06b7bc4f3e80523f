package jex;

/**
 * A stand-in for jex.Jext4j that lacks the int field MyJext, as a class out
 * of step with its native library would. Run in a child JVM with only this
 * class on the class path and the real library loaded, so the JVM binds its
 * natives to the library's Java_jex_Jext4j_* functions:
 *
 * <pre>java -Djex.library=LIB -cp jext4j-nofield.jar jex.Jext4j METHOD</pre>
 *
 * calls METHOD once and prints "returned R" when it comes back. Every
 * method that needs the field ends the process with the code -3.
 */
public class Jext4j {

    public native void CreateJext4j();

    public native void DestroyJext4j();

    public native int Check();

    public native int getMaxLen();

    public native void KeyPut(byte[] key, byte[] value);

    public native byte[] KeyGet(byte[] key);

    public native void CallJexi(byte[] command);

    public native void KeyCopy(int source, int destination, byte[] key);

    public static native int JexValidKey(byte[] key);

    public static void main(String[] args) {
        System.load(System.getProperty("jex.library"));
        Jext4j object = new Jext4j();
        byte[] key = {'k'};
        Object result;
        switch (args[0]) {
            case "CreateJext4j": object.CreateJext4j(); result = null; break;
            case "DestroyJext4j": object.DestroyJext4j(); result = null; break;
            case "Check": result = object.Check(); break;
            case "getMaxLen": result = object.getMaxLen(); break;
            case "KeyPut": object.KeyPut(key, key); result = null; break;
            case "KeyGet": result = object.KeyGet(key).length; break;
            case "CallJexi": object.CallJexi(key); result = null; break;
            case "KeyCopy": object.KeyCopy(0, 0, key); result = null; break;
            case "JexValidKey": result = JexValidKey(key); break;
            default: throw new IllegalArgumentException(args[0]);
        }
        System.out.println("returned " + result);
    }
}
