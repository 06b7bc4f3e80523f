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
     * What a return code means.
     *
     * @param code a return code
     * @return its meaning, or "unknown code" for a number the store does not use
     */
    public static String meaning(int code) {
        return switch (code) {
            case 0 -> "success";
            case -1 -> "store not usable, or no memory for a buffer";
            case -100 -> "growth would take a buffer above the largest size";
            case -101 -> "no text was given";
            case -102 -> "malformed Jex text";
            case -103 -> "item index out of range";
            case -200 -> "key longer than 100 bytes";
            case -201 -> "key or table name empty";
            case -202 -> "key holds a byte it may not hold (a backquote, a newline or a NUL)";
            case -300 -> "nested key path does not resolve, or no memory for a result";
            case -301 -> "value too long, or an item list that would not fit";
            case -302 -> "no value was given";
            case -303 -> "malformed table header";
            case -500 -> "a file fails to open, be created, be read or be written";
            case -601 -> "the automation bridge fails to activate its object";
            default -> "unknown code";
        };
    }
}
