/**
 * The Jex store for Java: {@link jex.JexStore} for new programs, the
 * legacy {@link jex.Jext4j}, and {@link jex.JexException} for store errors.
 * The native library is inside the jar; the module needs nothing beyond
 * {@code java.base}, on the module path as on the class path.
 */
module jex.jext4j {
    exports jex;
}
