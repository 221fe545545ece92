/*
 * Loads a file into memory under a size limit, or returns the reason for refusing it as text that
 * can end a sentence. An empty reason means success at each step. On Linux, macOS and BSD the path
 * is checked, opened, checked again through its descriptor and read in a loop; elsewhere JUCE's
 * file calls do the work.
 */
#include "ui/FileReader.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace nui
{
namespace
{
// Whole units, rounded down: 1536 bytes give "1 KB" and 1048575 bytes give "1023 KB".
juce::String sizeText (juce::int64 bytes)
{
    if (bytes >= 1024 * 1024)
        return juce::String (bytes / (1024 * 1024)) + " MB";
    return bytes >= 1024 ? juce::String (bytes / 1024) + " KB" : juce::String (bytes) + " bytes";
}

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
juce::String whyNot (const struct stat& st)
{
    if (S_ISDIR (st.st_mode))
        return "it is a folder";
    if (! S_ISREG (st.st_mode))
        return "it is not a regular file (a device, pipe or socket)";
    return {};
}

// ENOTDIR means that a parent in the path is not a folder, so to the user the file does not exist
// either.
juce::String errnoText (int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return "it does not exist";
    if (error == EACCES || error == EPERM)
        return "permission was denied";
    return juce::String ("it could not be opened (") + juce::String (std::strerror (error)) + ")";
}
#endif
} // namespace

juce::String whyNotRegularFile (const juce::File& file)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return errnoText (errno);
    return whyNot (st);
#else
    if (file.isDirectory())
        return "it is a folder";
    return file.existsAsFile() ? juce::String() : juce::String ("it does not exist");
#endif
}

FileRead readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    FileRead result;
    const auto tooLarge = "it is larger than " + sizeText (maxBytes);

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Checked before opening (opening some devices has effects of its own) and
    // again on the open descriptor, which is what is read. O_NONBLOCK keeps
    // the open of a FIFO from waiting for a writer.
    if (result.error = whyNotRegularFile (file); result.error.isNotEmpty())
        return result;

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        result.error = errnoText (errno);
        return result;
    }

    struct stat st {};
    // fstat describes the file that was opened, so a path that came to name something else after
    // the first check is judged by what it now holds.
    if (::fstat (fd, &st) != 0)
        result.error = errnoText (errno);
    else if (result.error = whyNot (st); result.error.isEmpty() && (juce::int64) st.st_size > maxBytes)
        result.error = tooLarge;

    if (result.error.isEmpty())
    {
        // Read until the end, never past maxBytes + 1: a file that grows while
        // it is read is refused as well.
        result.data.setSize ((size_t) st.st_size);
        size_t total = 0;
        for (;;)
        {
            // A full buffer does not prove the end of the file; only a read of 0 bytes does, and
            // that needs free room. With no reported size and a limit of 10000, the buffer grows
            // to 4096 and then 10001 bytes. Filling that last byte proves the file too large.
            if (total == result.data.getSize())
            {
                if ((juce::int64) total > maxBytes)
                {
                    result.error = tooLarge;
                    break;
                }
                // Grown in steps: some regular files (under /proc) report no size.
                result.data.setSize ((size_t) juce::jmin ((juce::int64) total * 2 + 4096, maxBytes + 1), false);
            }
            const auto n = ::read (fd, static_cast<char*> (result.data.getData()) + total, result.data.getSize() - total);
            // A signal arrived before any data; total is unchanged, so the same read is tried
            // again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                result.error = juce::String ("it could not be read (") + juce::String (std::strerror (errno)) + ")";
                break;
            }
            if (n == 0)
                break;
            total += (size_t) n;
        }
        result.data.setSize (total);
    }
    ::close (fd);
#else
    if (result.error = whyNotRegularFile (file); result.error.isNotEmpty())
        return result;
    if (file.getSize() > maxBytes)
        result.error = tooLarge;
    else if (juce::FileInputStream in (file); ! in.openedOk())
        result.error = "it could not be opened";
    else if (in.readIntoMemoryBlock (result.data, (ssize_t) maxBytes + 1); (juce::int64) result.data.getSize() > maxBytes)
        result.error = tooLarge;
#endif

    // A refused file carries no partial data. An empty file succeeds with an empty block, so test
    // ok() and not the size.
    if (! result.ok())
        result.data.reset();
    return result;
}
} // namespace nui
