#include "FolderOpener.h"

#if JUCE_LINUX || JUCE_BSD
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace
{
constexpr int pollIntervalMs = 50;
} // namespace

FolderOpener::FolderOpener (std::function<void (bool)> callback) : onFinished (std::move (callback)) {}

FolderOpener::~FolderOpener() { stopListening(); }

juce::File FolderOpener::findOpener()
{
    // Only absolute entries: an empty or relative one would run whatever lies in the host's
    // working folder.
    for (const auto& entry :
         juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        if (! juce::File::isAbsolutePath (entry))
            continue;

        const auto candidate = juce::File (entry).getChildFile ("xdg-open");
#if JUCE_LINUX || JUCE_BSD
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
#else
        if (candidate.existsAsFile())
            return candidate;
#endif
    }

    return {};
}

bool FolderOpener::open (const juce::File& folder)
{
    stopListening();

#if JUCE_LINUX || JUCE_BSD
    const auto opener = findOpener();
    if (opener == juce::File())
        return false;

    // Everything the new processes need is made before they exist: between fork and exec a
    // process of a threaded host may call nothing that could take a lock.
    const auto openerPath = opener.getFullPathName();
    const auto folderPath = folder.getFullPathName();
    const char* const arguments[] = { openerPath.toRawUTF8(), folderPath.toRawUTF8(), nullptr };

    int fds[2] = { -1, -1 };
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    const auto starter = ::fork();
    if (starter < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return false;
    }

    if (starter == 0)
    {
        // The starter leaves at once so the host can collect it now; the watcher it leaves
        // behind is adopted by the system.
        ::setsid();
        if (::fork() != 0)
            ::_exit (0);

        ::close (fds[0]);

        // The watcher lives as long as the opener, which may be a file browser the user keeps
        // open for hours: it too keeps none of the host's files, only its end of the pipe.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
        if (fds[1] > 3)
            ::close_range (3, (unsigned int) fds[1] - 1, 0);
        ::close_range ((unsigned int) std::max (fds[1] + 1, 3), ~0u, 0);
#endif

        // A host that ignores its children's ends would leave the watcher no exit status to read.
        struct sigaction defaultAction = {};
        defaultAction.sa_handler = SIG_DFL;
        ::sigaction (SIGCHLD, &defaultAction, nullptr);

        const auto child = ::fork();
        if (child == 0)
        {
            // The host's files (its audio devices among them) are not the opener's to keep open.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
            ::close_range (3, ~0u, 0);
#endif
            ::execve (arguments[0], const_cast<char* const*> (arguments), environ);
            ::_exit (127);
        }

        // A window closed meanwhile has stopped listening: the report then goes nowhere, quietly.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction (SIGPIPE, &ignore, nullptr);

        int status = 0;
        auto waited = -1;
        while (child > 0 && (waited = ::waitpid (child, &status, 0)) < 0 && errno == EINTR)
        {
        }
        const char shown = waited == child && WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 1 : 0;
        [[maybe_unused]] const auto written = ::write (fds[1], &shown, 1);
        ::_exit (0);
    }

    ::close (fds[1]);
    int status = 0;
    while (::waitpid (starter, &status, 0) < 0 && errno == EINTR)
    {
    }

    resultPipe = fds[0];
    ::fcntl (resultPipe, F_SETFL, ::fcntl (resultPipe, F_GETFL) | O_NONBLOCK);
    startTimer (pollIntervalMs);
    return true;
#else
    return folder.startAsProcess();
#endif
}

void FolderOpener::timerCallback()
{
#if JUCE_LINUX || JUCE_BSD
    char shown = 0;
    const auto numRead = ::read (resultPipe, &shown, 1);
    if (numRead < 0 && (errno == EAGAIN || errno == EINTR))
        return;

    stopListening();

    // A watcher that went away without a word (killed) tells nothing.
    if (numRead == 1 && onFinished != nullptr)
        onFinished (shown != 0);
#endif
}

void FolderOpener::stopListening()
{
    stopTimer();

#if JUCE_LINUX || JUCE_BSD
    if (resultPipe >= 0)
        ::close (resultPipe);
#endif
    resultPipe = -1;
}
