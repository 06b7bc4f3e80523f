package jex;

import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * The program of the loading tests: uses a store through jex.Jext4j of the
 * class path, then through the jex.Jext4j of each further class loader over
 * the jars given, and prints "returned N loaders" when all of them worked.
 */
public final class LoaderApp {

    public static void main(String[] args) throws Exception {
        use(Jext4j.class);
        for (String jar : args) {
            URL[] urls = {Path.of(jar).toUri().toURL()};
            try (URLClassLoader loader = new URLClassLoader(urls, ClassLoader.getPlatformClassLoader())) {
                Class<?> c = Class.forName("jex.Jext4j", true, loader);
                if (c == Jext4j.class) {
                    throw new AssertionError("the class path's class again");
                }
                use(c);
            }
        }
        System.out.println("returned " + (args.length + 1) + " loaders");
    }

    private static void use(Class<?> c) throws Exception {
        Object store = c.getMethod("create").invoke(null);
        Method put = c.getMethod("KeyPut", byte[].class, byte[].class);
        Method get = c.getMethod("KeyGet", byte[].class);
        put.invoke(store, "k".getBytes(), "v".getBytes());
        byte[] back = (byte[]) get.invoke(store, "k".getBytes());
        c.getMethod("close").invoke(store);
        if (!Arrays.equals(back, "v".getBytes())) {
            throw new AssertionError("read back " + Arrays.toString(back));
        }
    }

    private LoaderApp() {
    }
}
