/*
 * Reads, lists, writes and renames files so that only regular files are read and every write is
 * checked through to the disk. On POSIX systems it works on descriptors: a read opens first and
 * checks what was opened, bounded by a byte limit; a replacement writes a new hidden file beside
 * the target, syncs it, renames it over the target and then syncs the folder. On other systems the
 * same functions use the framework's file classes, checking existence before each step.
 * cutToUtf8Bytes is shared by both.
 */
#include "RegularFiles.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isRegularFile (const juce::File& file) { return isRegularFile (file.getFullPathName().toStdString()); }

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be stat'ed
// (missing, no permission) gives false.
bool isRegularFile (const std::string& path)
{
    struct stat info = {};
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

// Equal device and inode numbers mean one file; if either path cannot be stat'ed the answer is
// false, even for two equal strings.
bool isSameFile (const std::string& path, const std::string& other)
{
    struct stat a = {}, b = {};
    return ::stat (path.c_str(), &a) == 0 && ::stat (other.c_str(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

bool readRegularFileUpTo (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    return readRegularFileUpTo (file.getFullPathName().toStdString(), maxBytes, data);
}

bool readRegularFileUpTo (const std::string& path, size_t maxBytes, juce::MemoryBlock& data)
{
    // Opening a FIFO without O_NONBLOCK waits for a writer; the type is then checked on what was
    // opened, so nothing can be swapped in between a check and the read.
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;

    struct stat info = {};
    // A file already larger than maxBytes is refused before any byte is read.
    auto ok = ::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode) && (size_t) info.st_size <= maxBytes;

    // The size is read again as the bytes come: a file that grows meanwhile is refused at one
    // byte past the limit.
    if (ok)
    {
        // One byte more than allowed, so a read that fills the buffer proves the file grew past
        // the limit: with maxBytes 10 and a file grown to 12, total reaches 11, ok turns false and
        // data is emptied.
        data.setSize (maxBytes + 1, false);
        size_t total = 0;
        while (total <= maxBytes)
        {
            const auto result = ::read (descriptor, static_cast<char*> (data.getData()) + total, maxBytes + 1 - total);
            if (result < 0 && errno == EINTR)
                continue;
            if (result <= 0)
            {
                // A zero-byte read is end of file and ends the read successfully; a negative one
                // is an error.
                ok = result == 0;
                break;
            }
            total += (size_t) result;
        }
        ok = ok && total <= maxBytes;
        // On failure data is left empty, never partly filled.
        data.setSize (ok ? total : 0, false);
    }

    ::close (descriptor);
    return ok;
}

std::vector<std::string> folderEntryNames (const std::string& folder)
{
    std::vector<std::string> names;
    auto* listing = ::opendir (folder.c_str());
    if (listing == nullptr)
        return names;

    // Entries come in the file system's order, unsorted; readdir's null ends the listing both at
    // the end and on an error.
    while (const auto* entry = ::readdir (listing))
    {
        const std::string name (entry->d_name);
        if (name != "." && name != "..")
            names.push_back (name);
    }

    ::closedir (listing);
    return names;
}

bool writeAll (int descriptor, const void* data, size_t size)
{
    size_t written = 0;
    while (written < size)
    {
        const auto result = ::write (descriptor, static_cast<const char*> (data) + written, size - written);
        if (result < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (result <= 0)
            return false;
        written += (size_t) result;
    }
    return true;
}

namespace
{
// A full disk, a quota or a file-size limit may show at any of the writes, at the sync or only
// when the file is closed.
bool writeAndClose (int descriptor, const void* data, size_t size)
{
    // The && skips fsync once a write fails, but the descriptor is still closed below, and a
    // failing close fails the whole call.
    const auto written = writeAll (descriptor, data, size) && ::fsync (descriptor) == 0;
    return ::close (descriptor) == 0 && written;
}

// A file written by the process, as created by the framework's own streams.
constexpr mode_t newFileMode = 0644;

// The rename itself is on disk once its folder is synced; a failure here cannot undo it.
void syncFolder (const std::string& folder)
{
    const auto descriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0)
    {
        ::fsync (descriptor);
        ::close (descriptor);
    }
}
} // namespace

bool replaceFileWith (const std::string& path, const void* data, size_t size)
{
    // "/a/b.txt" splits into head "/a/" and name "b.txt"; "b.txt" gives an empty head; "/a/" gives
    // an empty name and is refused.
    const auto slash = path.rfind ('/');
    const auto head = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const auto name = path.substr (head.size());
    if (name.empty())
        return false;

    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        char suffix[16];
        // Eight hex digits of a 32-bit value plus ".tmp-" and the terminator fit the 16 bytes;
        // "/a/b.txt" might get "/a/.b.txt.tmp-0000002a".
        std::snprintf (suffix, sizeof (suffix), ".tmp-%08x", (unsigned int) random.nextInt());
        const auto temporary = head + "." + name + suffix;

        // O_EXCL with O_NOFOLLOW never opens an existing file or a link at that name; a taken name
        // (EEXIST) tries a new random suffix, up to 100 times, and any other error ends the call.
        const auto descriptor = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        newFileMode);
        if (descriptor < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }

        if (writeAndClose (descriptor, data, size) && ::rename (temporary.c_str(), path.c_str()) == 0)
        {
            // An empty head means the path is relative to the working folder, so that folder is
            // synced.
            syncFolder (head.empty() ? std::string (".") : head);
            return true;
        }

        ::unlink (temporary.c_str());
        return false;
    }

    return false;
}

bool writeNewFile (const std::string& path, const void* data, size_t size)
{
    const auto descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode);
    if (descriptor < 0)
        return false;

    if (writeAndClose (descriptor, data, size))
        return true;

    ::unlink (path.c_str());
    return false;
}

bool renameWithoutReplacing (const std::string& from, const std::string& to)
{
#if JUCE_LINUX
    // RENAME_NOREPLACE does the check and the rename as one step, failing with EEXIST when the
    // target exists.
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;

    // Only a file system or kernel that knows no such rename goes on to the second way.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
#endif

    // A link is never made over an existing name. Where the file system has no links, nothing
    // is renamed: a plain rename would replace what appeared meanwhile.
    if (::link (from.c_str(), to.c_str()) != 0)
        return false;

    // After the link both names reach the file; removing the old name completes the move, and if
    // that fails the new name is removed so the file keeps only its old one.
    if (::unlink (from.c_str()) == 0)
        return true;

    ::unlink (to.c_str());
    return false;
}

#else

bool isRegularFile (const juce::File& file) { return file.existsAsFile(); }
bool isRegularFile (const std::string& path)
{
    return isRegularFile (juce::File (juce::String::fromUTF8 (path.c_str())));
}

bool isSameFile (const std::string& path, const std::string& other)
{
    const juce::File a (juce::String::fromUTF8 (path.c_str())), b (juce::String::fromUTF8 (other.c_str()));
    // The framework's file identifiers stand in for device and inode numbers.
    return a.exists() && b.exists() && a.getFileIdentifier() == b.getFileIdentifier();
}

bool readRegularFileUpTo (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    // The size is checked before loading and again after, since the file may change in between.
    return file.existsAsFile() && file.getSize() <= (juce::int64) maxBytes && file.loadFileAsData (data)
        && data.getSize() <= maxBytes;
}

bool readRegularFileUpTo (const std::string& path, size_t maxBytes, juce::MemoryBlock& data)
{
    return readRegularFileUpTo (juce::File (juce::String::fromUTF8 (path.c_str())), maxBytes, data);
}

std::vector<std::string> folderEntryNames (const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : juce::File (juce::String::fromUTF8 (folder.c_str()))
                                 .findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.push_back (entry.getFileName().toStdString());
    return names;
}

bool replaceFileWith (const std::string& path, const void* data, size_t size)
{
    const juce::File target (juce::String::fromUTF8 (path.c_str()));
    // A hidden temporary file beside the target; overwriteTargetFileWithTemporary moves it over
    // the target.
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (data, size))
            return false;
        // Flushing first lets a buffered write's failure show in the status.
        out.flush();
        if (! out.getStatus().wasOk())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

bool writeNewFile (const std::string& path, const void* data, size_t size)
{
    const juce::File file (juce::String::fromUTF8 (path.c_str()));
    if (file.exists())
        return false;

    auto written = false;
    {
        juce::FileOutputStream out (file);
        written = out.openedOk() && out.write (data, size);
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    if (! written)
        file.deleteFile();
    return written;
}

bool renameWithoutReplacing (const std::string& from, const std::string& to)
{
    const juce::File target (juce::String::fromUTF8 (to.c_str()));
    // A target that already exists is refused before the move.
    return ! target.exists() && juce::File (juce::String::fromUTF8 (from.c_str())).moveFileTo (target);
}

#endif

juce::String cutToUtf8Bytes (const juce::String& text, size_t maxBytes)
{
    if (text.getNumBytesAsUTF8() <= maxBytes)
        return text;

    const auto start = text.toUTF8();
    auto end = start;
    // Steps one character at a time; end stays on the last boundary within maxBytes. For "aé" (é
    // takes two bytes) and maxBytes 2: after 'a' the offset is 1, so end moves; after 'é' it is 3,
    // so the loop stops and "a" is returned.
    for (auto next = end; ! next.isEmpty(); end = next)
        if ((size_t) ((++next).getAddress() - start.getAddress()) > maxBytes)
            break;

    return juce::String (start, end);
}
