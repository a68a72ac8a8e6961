#include "RegularFiles.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isRegularFile (const juce::File& file)
{
    struct stat info = {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool readRegularFileUpTo (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    // Opening a FIFO without O_NONBLOCK waits for a writer; the type is then checked on what was
    // opened, so nothing can be swapped in between a check and the read.
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;

    struct stat info = {};
    auto ok = ::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode) && (size_t) info.st_size <= maxBytes;

    // The size is read again as the bytes come: a file that grows meanwhile is refused at one
    // byte past the limit.
    if (ok)
    {
        data.setSize (maxBytes + 1, false);
        size_t total = 0;
        while (total <= maxBytes)
        {
            const auto result = ::read (descriptor, static_cast<char*> (data.getData()) + total, maxBytes + 1 - total);
            if (result < 0 && errno == EINTR)
                continue;
            if (result <= 0)
            {
                ok = result == 0;
                break;
            }
            total += (size_t) result;
        }
        ok = ok && total <= maxBytes;
        data.setSize (ok ? total : 0, false);
    }

    ::close (descriptor);
    return ok;
}

#else

bool isRegularFile (const juce::File& file) { return file.existsAsFile(); }

bool readRegularFileUpTo (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    return file.existsAsFile() && file.getSize() <= (juce::int64) maxBytes && file.loadFileAsData (data)
        && data.getSize() <= maxBytes;
}

#endif

juce::String cutToUtf8Bytes (const juce::String& text, size_t maxBytes)
{
    if (text.getNumBytesAsUTF8() <= maxBytes)
        return text;

    const auto start = text.toUTF8();
    auto end = start;
    for (auto next = end; ! next.isEmpty(); end = next)
        if ((size_t) ((++next).getAddress() - start.getAddress()) > maxBytes)
            break;

    return juce::String (start, end);
}
