package jex;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * Why the store's file calls failed on a file, as the IOException that
 * java.nio would have thrown for it. The store reports only -500; this
 * asks the file system again, without changing anything, so that a
 * JexException of a file operation carries the system's reason as its
 * cause.
 */
final class FileReasons {
    private FileReasons() {}

    /**
     * The reason a file could not be read (or, with {@code writing}, written).
     *
     * @param file the file the store was given
     * @param writing whether the failed operation wrote the file
     * @return the reason, never null
     */
    static IOException why(Path file, boolean writing) {
        String name = file.toString();
        try {
            if (Files.isDirectory(file)) {
                return new FileSystemException(name, null, "is a directory");
            }
            if (!writing) {
                // Opening and reading one byte fails with the system's reason.
                try (FileChannel c = FileChannel.open(file, StandardOpenOption.READ)) {
                    c.read(ByteBuffer.allocate(1));
                }
                return new FileSystemException(name, null, "could not be read in full");
            }
            if (Files.exists(file)) {
                // Opened for writing without truncating: nothing changes.
                FileChannel.open(file, StandardOpenOption.WRITE).close();
                return new FileSystemException(name, null, "could not be written");
            }
            Path folder = file.toAbsolutePath().getParent();
            if (folder == null || !Files.isDirectory(folder)) {
                return new NoSuchFileException(name, null, "its folder does not exist");
            }
            if (!Files.isWritable(folder)) {
                return new AccessDeniedException(name, null, "its folder cannot be written");
            }
            return new FileSystemException(name, null, "could not be written");
        } catch (IOException e) {
            return e;
        } catch (SecurityException | UnsupportedOperationException e) {
            return new IOException(name + ": " + e.getMessage(), e);
        }
    }
}
