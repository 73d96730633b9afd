// The view of a program's main window: a bordered child over the frame's client area that paints
// the program's picture "WELCOME" (a title band and a hint) from its top-left corner, a plain copy.
#pragma once

#include "winapi/dialog.h"
#include "winapi/gdi.h"
#include "winapi/window.h"

// The picture "WELCOME": 480 x 280, the title in a band and the hint below it. Made by the caller
// once and kept for the life of the process.
HBITMAP MakeWelcomePicture(const char* title, const char* hint);

class WelcomeView {
public:
    static constexpr const char* ClassName = "QuenlithWelcomeView";
    WelcomeView() = default;
    ~WelcomeView();
    WelcomeView(const WelcomeView&) = delete;
    WelcomeView& operator=(const WelcomeView&) = delete;
    // A child of the frame with a client edge covering its client area, child id paneId, painting
    // picture (not owned).
    bool Create(HWND frame, int paneId, HBITMAP picture);
    HWND Window() const { return m_window; }
    // Copies the picture into the frame's client rectangle from the picture's top-left corner.
    void OnPaint();

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND m_window = nullptr;
    HWND m_frame = nullptr;
    HBITMAP m_picture = nullptr;
};
