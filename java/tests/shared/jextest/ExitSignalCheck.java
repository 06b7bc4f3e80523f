package jextest;

import java.util.regex.Pattern;

/**
 * The one filter of what a child JVM's standard output may carry beside
 * the output of its program, shared by the JUnit tests (ChildJvm) and the
 * scenario runner of the JNI host (Runner).
 *
 * <p>Under -Xcheck:jni a JVM thread checks every so often that the JVM's
 * signal handlers are still in place. When the process ends through exit()
 * while the JVM runs, as the binding's fatal exit does, that check may see
 * the JVM's own exit handlers at work and start its report on standard
 * output ("Warning: SIGSEGV handler modified!" and a list of handlers),
 * wherever the program's output stands, before the process is gone (so the
 * report may also be cut short after its first word). That report, from
 * where it starts to the end, and only that, is dropped.
 */
public final class ExitSignalCheck {
    private static final Pattern REPORT =
            Pattern.compile("(?s)Warning: SIG[A-Z0-9]* handler modified!.*|Warning: SIG[A-Z0-9]*");

    /**
     * The output without the report.
     *
     * @param out a child JVM's standard output
     * @return what precedes the report, or the whole output when there is none
     */
    public static String strip(String out) {
        for (int at = out.indexOf("Warning: SIG"); at >= 0;
                at = out.indexOf("Warning: SIG", at + 1)) {
            if (REPORT.matcher(out).region(at, out.length()).matches()) {
                return out.substring(0, at);
            }
        }
        return out;
    }

    private ExitSignalCheck() {}
}
