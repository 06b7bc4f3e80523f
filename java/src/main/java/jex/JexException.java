package jex;

import java.util.Optional;

/**
 * A store operation failed: carries the store's return code and its meaning,
 * and the operation that failed with its argument (the key, path, prefix,
 * table or file name it was given). Thrown by the {@link JexStore} call that
 * failed, for example
 * {@code put("a~~b"): -201: the key (or table name) is empty}. Every code is
 * in the <a href="package-summary.html#codes">table of return codes</a>.
 *
 * <p>A file operation that fails carries the system's reason as its
 * {@linkplain #getCause() cause}: the {@link java.io.IOException} that
 * {@link java.nio.file.Files} would have thrown for the same file
 * ({@link java.nio.file.NoSuchFileException},
 * {@link java.nio.file.AccessDeniedException}, or a
 * {@link java.nio.file.FileSystemException} with the reason).
 */
public class JexException extends RuntimeException {

    private static final long serialVersionUID = 1L;

    /** The return code, always negative. */
    private final int code;
    /** The operation that failed, or null when not known. */
    private final String operation;

    /** What the operation was given, or null when it takes no argument. */
    private final String argument;

    /**
     * An exception for a return code.
     *
     * @param code the store's return code
     */
    public JexException(int code) {
        this(code, null, null, null);
    }

    /**
     * An exception for a return code of an operation.
     *
     * @param code the store's return code
     * @param operation the operation that failed, for example {@code "put"}
     * @param argument what it was given (key, path, table or file name), or null
     * @param cause the underlying failure, or null
     */
    public JexException(int code, String operation, String argument, Throwable cause) {
        super(message(code, operation, argument, cause), cause);
        this.code = code;
        this.operation = operation;
        this.argument = argument;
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
     * The operation that failed.
     *
     * @return its name, for example {@code "remove"}, or empty when not known
     */
    public Optional<String> operation() {
        return Optional.ofNullable(operation);
    }

    /**
     * What the failed operation was given: the key, path, prefix, table or
     * file name.
     *
     * @return the argument, or empty for an operation that takes none
     */
    public Optional<String> argument() {
        return Optional.ofNullable(argument);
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

    private static String message(int code, String operation, String argument, Throwable cause) {
        StringBuilder m = new StringBuilder();
        if (operation != null) {
            m.append(operation).append('(');
            if (argument != null) {
                m.append('"').append(argument).append('"');
            }
            m.append("): ");
        }
        m.append(code).append(": ").append(meaning(code));
        if (cause != null && cause.getMessage() != null) {
            m.append(" (").append(cause.getMessage()).append(')');
        }
        return m.toString();
    }
}
