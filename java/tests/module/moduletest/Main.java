package moduletest;

import java.lang.module.ModuleDescriptor;
import java.util.Set;
import java.util.stream.Collectors;
import jex.JexStore;

/**
 * Runs on the module path: the store's classes must come from the named
 * module jex.jext4j, which exports the package jex and nothing else, and
 * its native library must load from inside the module's jar.
 */
public final class Main {
    public static void main(String[] args) {
        Module module = JexStore.class.getModule();
        ModuleDescriptor descriptor = module.getDescriptor();
        if (!module.isNamed() || descriptor.isAutomatic()) {
            fail("JexStore is not in an explicit module: " + module);
        }
        Set<String> exports = descriptor.exports()
                                      .stream()
                                      .map(ModuleDescriptor.Exports::source)
                                      .collect(Collectors.toSet());
        if (!descriptor.name().equals(args[0]) || !exports.equals(Set.of("jex"))) {
            fail("module " + descriptor.name() + " exports " + exports);
        }
        try (JexStore store = JexStore.create()) {
            store.put(JexStore.path("config", "host"), "example.org");
            String host = store.get("config~host").orElse("");
            if (!host.equals("example.org")) {
                fail("config~host read back as \"" + host + "\"");
            }
        }
        System.out.println(
                descriptor.toNameAndVersion() + " exports " + exports + ": the store works");
    }

    private static void fail(String what) {
        System.err.println("FAILED: " + what);
        System.exit(1);
    }
}
