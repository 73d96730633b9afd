/*
 * Draws a fixed 480 x 280 welcome bitmap and shows it in a child window over a frame's client
 * area. MakeWelcomePicture renders into a DIB section through a memory DC. Create registers the
 * class once, makes the child and stores this in its user data. WindowProc reads that pointer to
 * send WM_PAINT to OnPaint.
 */
#include "WelcomeView.h"

#include <cstdint>
#include <cstring>

HBITMAP MakeWelcomePicture(const char* title, const char* hint) {
    constexpr int Width = 480, Height = 280;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = Width;
    info.bmiHeader.biHeight = Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // Null on failure. A positive biHeight makes a bottom-up DIB, but GDI drawing coordinates
    // still run from the top.
    HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!made)
        return made;
    HDC dc = CreateCompatibleDC(nullptr);
    // Selecting the bitmap makes GDI draw into it. The old object is put back before DeleteDC so
    // the bitmap is not left selected.
    HGDIOBJ previous = SelectObject(dc, made);
    const RECT all{0, 0, Width, Height};
    HBRUSH ground = CreateSolidBrush(RGB(24, 40, 72));
    FillRect(dc, &all, ground);
    DeleteObject(ground);
    // The band spans y 96 to 150; the title at y 112 falls inside it and the hint at y 200 falls
    // below.
    const RECT band{0, 96, Width, 150};
    HBRUSH accent = CreateSolidBrush(RGB(220, 120, 32));
    FillRect(dc, &band, accent);
    DeleteObject(accent);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutA(dc, 24, 112, title, static_cast<int>(std::strlen(title)));
    TextOutA(dc, 24, 200, hint, static_cast<int>(std::strlen(hint)));
    SelectObject(dc, previous);
    DeleteDC(dc);
    return made;
}

WelcomeView::~WelcomeView() {
    // IsWindow skips a handle already destroyed, for example with its parent frame.
    if (m_window && IsWindow(m_window))
        DestroyWindow(m_window);
}

LRESULT WelcomeView::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        // The pointer stays zero until Create stores it, so a paint before then draws nothing.
        if (auto* view = reinterpret_cast<WelcomeView*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            view->OnPaint();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool WelcomeView::Create(HWND frame, int paneId, HBITMAP picture) {
    // Registered once per process; a second registration of the name fails and the first stands.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &WelcomeView::WindowProc;
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
        windowClass.lpszClassName = ClassName;
        return RegisterClassA(&windowClass) != 0;
    }();
    if (!registered)
        return false;
    m_frame = frame;
    m_picture = picture;
    RECT client{};
    // The child takes the frame's client size as it is at creation.
    GetClientRect(frame, &client);
    m_window = CreateWindowExA(WS_EX_CLIENTEDGE, ClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                               client.bottom, frame, reinterpret_cast<HMENU>(static_cast<intptr_t>(paneId)),
                               nullptr, nullptr);
    if (!m_window)
        return false;
    SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

void WelcomeView::OnPaint() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_window, &paint);
    if (!dc)
        return;
    if (m_picture) {
        RECT client{};
        GetClientRect(m_frame, &client);
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ previous = SelectObject(source, m_picture);
        // Copies from the picture's origin a rectangle the size of the frame's client area.
        BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, source, 0, 0, SRCCOPY);
        SelectObject(source, previous);
        DeleteDC(source);
    }
    EndPaint(m_window, &paint);
}
