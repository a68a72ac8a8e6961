#include "DesktopTrash.h"

#if JUCE_LINUX || JUCE_BSD

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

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

bool writeAll (int descriptor, const std::string& text)
{
    size_t written = 0;
    while (written < text.size())
    {
        const auto result = ::write (descriptor, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += (size_t) result;
    }
    return true;
}

constexpr int maxNameAttempts = 1000;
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

    const auto contents = "[Trash Info]\nPath=" + escapedPath (file.getFullPathName()) + "\nDeletionDate=" + date
                        + "\n";
    const auto baseName = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();

    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
    {
        // Joined by hand, so that a name starting with '~' stays a name.
        const auto name = attempt == 1 ? file.getFileName() : baseName + " " + juce::String (attempt) + extension;
        const auto trashed = files.getFullPathName() + "/" + name;
        const auto infoPath = info.getFullPathName() + "/" + name + ".trashinfo";

        if (juce::File (trashed).exists())
            continue;

        // Creating the info file exclusively claims the name against other programs trashing
        // at the same time.
        const auto descriptor = ::open (infoPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }

        const auto written = writeAll (descriptor, contents);
        const auto closed = ::close (descriptor) == 0;

        if (written && closed && ::rename (file.getFullPathName().toRawUTF8(), trashed.toRawUTF8()) == 0)
            return true;

        ::unlink (infoPath.toRawUTF8());
        return false;
    }

    return false;
}

#else

bool moveToDesktopTrash (const juce::File& file) { return file.existsAsFile() && file.moveToTrash(); }

#endif
