#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

// JUCE 7 uses the window-manager atoms (WM_PROTOCOLS, WM_STATE, ...) on every window it creates
// but only looks them up, never creates them. A desktop's window manager always has them, a bare
// Xvfb has not, and X then aborts the process with BadAtom. So before JUCE connects, these tests intern the atoms
// themselves and keep their connection open, which also stops the server from resetting and forgetting them.
//
// JUCE also sets its forgiving X error handler only in applications; without one Xlib ends the process
// at the first error. Test programs share the display with other programs, and a window that another
// program closes in the middle of JUCE's own requests (asking which window holds the focus, say) answers
// BadWindow. So these tests ignore X errors as an application built on JUCE does.
namespace
{
int ignoreXError (void*, void*) { return 0; }

class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;

        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
        if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (library, "XSetErrorHandler")))
            setErrorHandler (ignoreXError);

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (library, "XInternAtom"));
        closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (library, "XCloseDisplay"));
        if (openDisplay == nullptr || internAtom == nullptr || closeDisplay == nullptr)
            return;

        display = openDisplay (nullptr);
        if (display == nullptr)
            return;

        for (const auto* name :
             { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
               "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            internAtom (display, name, 0);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            closeDisplay (display);
        if (library != nullptr)
            dlclose (library);
    }

private:
    using CloseDisplay = int (*) (void*);

    void* library = nullptr;
    void* display = nullptr;
    CloseDisplay closeDisplay = nullptr;
};

const WindowManagerAtoms windowManagerAtoms;
} // namespace
