#include "DesktopTrash.h"
#include "RegularFiles.h"

#if JUCE_LINUX || JUCE_BSD

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An unset, empty or relative XDG_DATA_HOME means ~/.local/share.
juce::File homeTrashFolder()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    if (dataHome.startsWithChar ('/'))
        return juce::File (dataHome).getChildFile ("Trash");

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (! home.getFullPathName().startsWithChar ('/'))
        return {};

    return home.getChildFile (".local").getChildFile ("share").getChildFile ("Trash");
}

// The trash holds other people's business: its folders are the user's alone.
bool makePrivateFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    if (! folder.getParentDirectory().createDirectory().wasOk())
        return false;

    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || (errno == EEXIST && folder.isDirectory());
}

// The original path as a URL path: every byte but the unreserved ones and '/' escaped.
std::string escapedPath (const juce::String& path)
{
    std::string escaped;
    for (const auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        const auto unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                             || c == '_' || c == '.' || c == '~' || c == '/';
        if (unreserved)
        {
            escaped += (char) c;
        }
        else
        {
            char hex[4];
            std::snprintf (hex, sizeof (hex), "%%%02X", c);
            escaped += hex;
        }
    }
    return escaped;
}

std::string localDeletionDate()
{
    const auto now = std::time (nullptr);
    std::tm local {};
    char text[32] = {};
    if (::localtime_r (&now, &local) == nullptr)
        return {};
    if (std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return {};
    return text;
}

// A file system takes names of at most 255 bytes, and the record's name is the trashed file's
// name plus ".trashinfo": a longer name is cut, never inside a character. The record keeps the
// original path, so restoring still gives the original name.
constexpr size_t maxTrashedNameBytes = 255 - 10;

juce::String trashedName (const juce::File& file, juce::int64 number)
{
    const auto counter = number == 1 ? juce::String() : " " + juce::String (number);
    const auto baseName = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    const auto suffixBytes = (extension + counter).getNumBytesAsUTF8();

    if (suffixBytes < maxTrashedNameBytes)
        return cutToUtf8Bytes (baseName, maxTrashedNameBytes - suffixBytes) + counter + extension;

    return cutToUtf8Bytes (file.getFileName(), maxTrashedNameBytes - counter.getNumBytesAsUTF8()) + counter;
}

bool existsWithoutFollowing (const std::string& path)
{
    struct stat info = {};
    return ::lstat (path.c_str(), &info) == 0;
}

bool sameFile (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Copies the regular file at name into the new file trashed, with its permissions and times.
// original becomes what was opened and copied. False leaves no copy behind.
bool copyRegularFile (int folder, const char* name, const std::string& trashed, struct stat& original)
{
    const auto source = ::openat (folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0)
        return false;

    if (::fstat (source, &original) != 0 || ! S_ISREG (original.st_mode))
    {
        ::close (source);
        return false;
    }

    const auto target = ::open (trashed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0)
    {
        ::close (source);
        return false;
    }

    auto copied = true;
    char buffer[16384];
    for (;;)
    {
        const auto got = ::read (source, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            copied = got == 0;
            break;
        }
        if (! writeAll (target, buffer, (size_t) got))
        {
            copied = false;
            break;
        }
    }

    // What a restore gives back should be the file as it was.
    const struct timespec times[2] = { original.st_atim, original.st_mtim };
    copied = copied && ::fchmod (target, original.st_mode & 0777) == 0 && ::futimens (target, times) == 0;
    copied = copied && ::fsync (target) == 0;
    copied = ::close (target) == 0 && copied;
    ::close (source);

    if (! copied)
        ::unlink (trashed.c_str());
    return copied;
}

// A symbolic link is trashed as the link: what it points to is not what the user deleted, and a
// restore puts back the same link. False leaves no copy behind.
bool copySymbolicLink (int folder, const char* name, const std::string& trashed, const struct stat& original)
{
    std::vector<char> target ((size_t) std::max<off_t> (original.st_size, 0) + 2);
    const auto length = ::readlinkat (folder, name, target.data(), target.size());
    if (length <= 0 || (size_t) length >= target.size() - 1)
        return false;
    target[(size_t) length] = 0;

    if (::symlink (target.data(), trashed.c_str()) != 0)
        return false;

    const struct timespec times[2] = { original.st_atim, original.st_mtim };
    auto copied = ::utimensat (AT_FDCWD, trashed.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;

    // A link has no data of its own to sync: its folder holds it.
    const auto files = ::open (trashed.substr (0, trashed.rfind ('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    copied = copied && files >= 0 && ::fsync (files) == 0;
    if (files >= 0)
        ::close (files);

    if (! copied)
        ::unlink (trashed.c_str());
    return copied;
}

// A rename cannot cross file systems, so a file on another drive is copied into the trash and
// the original removed only once the copy is on disk, and only while the path still holds what
// was copied: a preset another program saved there meanwhile stays. Any failure takes the copy
// away again and leaves the original.
bool copyIntoTrash (const std::string& path, const std::string& trashed)
{
    const auto slash = path.rfind ('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return false;

    // Everything below is relative to the folder as it was opened, so a folder renamed meanwhile
    // cannot lead the removal elsewhere.
    const auto folderPath = slash == 0 ? std::string ("/") : path.substr (0, slash);
    const auto name = path.substr (slash + 1);
    const auto folder = ::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;

    struct stat original = {};
    auto copied = ::fstatat (folder, name.c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0;
    if (copied && S_ISLNK (original.st_mode))
        copied = copySymbolicLink (folder, name.c_str(), trashed, original);
    else
        copied = copied && copyRegularFile (folder, name.c_str(), trashed, original);

    if (copied)
    {
        struct stat now = {};
        const auto unchanged = ::fstatat (folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0
                            && sameFile (now, original);
        if (unchanged && ::unlinkat (folder, name.c_str(), 0) == 0)
        {
            ::close (folder);
            return true;
        }
        ::unlink (trashed.c_str());
    }

    ::close (folder);
    return false;
}

// The familiar "Name 2", "Name 3" while there are few of one name; past that a random number,
// so that a trash holding thousands of one name still takes the next in a few tries. The tries
// are bounded only so that a file system that refuses every name cannot hang the caller.
constexpr int numberedAttempts = 1000;
constexpr int randomAttempts = 1000;
} // namespace

bool moveToDesktopTrash (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    const auto trash = homeTrashFolder();
    const auto files = trash.getChildFile ("files");
    const auto info = trash.getChildFile ("info");
    if (trash == juce::File())
        return false;
    for (const auto& folder : { trash, files, info })
        if (! makePrivateFolder (folder))
            return false;

    const auto date = localDeletionDate();
    if (date.empty())
        return false;

    const std::string path (file.getFullPathName().toRawUTF8());
    const auto contents = "[Trash Info]\nPath=" + escapedPath (file.getFullPathName()) + "\nDeletionDate=" + date
                        + "\n";

    juce::Random random;
    for (int attempt = 1; attempt <= numberedAttempts + randomAttempts; ++attempt)
    {
        const auto number = attempt <= numberedAttempts
                              ? (juce::int64) attempt
                              : numberedAttempts + 1 + (random.nextInt64() & 0x3fffffffffffffff);

        // Joined by hand, so that a name starting with '~' stays a name.
        const auto name = trashedName (file, number);
        const std::string trashed ((files.getFullPathName() + "/" + name).toRawUTF8());
        const std::string infoPath ((info.getFullPathName() + "/" + name + ".trashinfo").toRawUTF8());

        if (existsWithoutFollowing (trashed))
            continue;

        // Creating the info file exclusively claims the name against other programs trashing
        // at the same time.
        const auto descriptor = ::open (infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }

        // The record is complete on disk before the file leaves its folder.
        const auto written = writeAll (descriptor, contents.data(), contents.size()) && ::fsync (descriptor) == 0;
        const auto closed = ::close (descriptor) == 0;

        if (written && closed)
        {
            if (renameWithoutReplacing (path, trashed))
                return true;
            const auto error = errno;
            if (error == EXDEV && copyIntoTrash (path, trashed))
                return true;

            // Taken since the check, by a program that claims no record first.
            if (error == EEXIST)
            {
                ::unlink (infoPath.c_str());
                continue;
            }
        }

        ::unlink (infoPath.c_str());
        return false;
    }

    return false;
}

#else

bool moveToDesktopTrash (const juce::File& file) { return file.existsAsFile() && file.moveToTrash(); }

#endif
