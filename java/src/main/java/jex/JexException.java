package jex;

/**
 * A store operation failed: carries the store's return code and its meaning.
 * Thrown by the {@link JexStore} call that failed. Every code is in the
 * <a href="package-summary.html#codes">table of return codes</a>.
 */
public class JexException extends RuntimeException {

    private static final long serialVersionUID = 1L;

    /** The return code, always negative. */
    private final int code;

    /**
     * An exception for a return code.
     *
     * @param code the store's return code
     */
    public JexException(int code) {
        super(code + ": " + meaning(code));
        this.code = code;
    }

    /**
     * The store's return code.
     *
     * @return the code, for example -202
     */
    public int code() {
        return code;
    }

    /**
     * What the code means.
     *
     * @return the meaning of {@link #code()}
     */
    public String meaning() {
        return meaning(code);
    }

    /**
     * What a return code means: the store library's text of the code, read
     * from its C header when the binding is built.
     *
     * @param code a return code
     * @return its meaning, or a fixed text for a number the store does not use
     */
    public static String meaning(int code) {
        return Codes.codeText(code);
    }
}
