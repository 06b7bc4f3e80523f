package jex;

import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.stream.Collectors;

/** Byte strings for the tests: made from Latin-1 text, shown with escapes. */
final class Bytes {

    static byte[] b(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    static String repeat(char c, int n) {
        return String.valueOf(c).repeat(n);
    }

    /** A readable form: byte arrays quoted with \xNN for bytes outside printable ASCII. */
    static String show(Object o) {
        if (o instanceof byte[] bytes) {
            StringBuilder out = new StringBuilder("'");
            for (byte x : bytes) {
                int c = x & 0xFF;
                if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
                    out.append((char) c);
                } else {
                    out.append(String.format("\\x%02x", c));
                }
            }
            return out.append('\'').toString();
        }
        if (o instanceof List<?> list) {
            return list.stream().map(Bytes::show).collect(Collectors.joining(", ", "[", "]"));
        }
        return String.valueOf(o);
    }

    private Bytes() {
    }
}
