#pragma once

// JUCE 7 sets window-manager properties through atoms it only looks up, and
// a bare Xvfb without a window manager has not created them yet: the first
// real window then dies with BadAtom. Creating the atoms first, on a
// connection kept open so the server does not reset, lets tests open dialogs.
// Construct before juce::ScopedJuceInitialiser_GUI.
#include <dlfcn.h>

#include <initializer_list>

namespace presettest
{
struct BareXServerAtoms
{
    BareXServerAtoms()
    {
        static void* const display = []() -> void*
        {
            void* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            if (lib == nullptr)
                return nullptr;
            auto openDisplay = reinterpret_cast<void* (*) (const char*)> (dlsym (lib, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<unsigned long (*) (void*, const char*, int)> (dlsym (lib, "XInternAtom"));
            void* d = openDisplay != nullptr ? openDisplay (nullptr) : nullptr;
            if (d == nullptr || internAtom == nullptr)
                return d;
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                      "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                      "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DIALOG" })
                internAtom (d, name, 0);
            return d;
        }();
        (void) display;
    }
};
} // namespace presettest
