// The GDI layer's records and shared state. Every public call takes the layer's lock, then works on
// records found through the live tables; nothing here locks by itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "winapi/gdi.h"

namespace winapi::gdi {

enum class Kind { Bitmap, Brush, Pen, Font };

struct Bitmap : HBITMAP__ {
    int width = 0;
    int height = 0;
    int bitCount = 0; // 1, 24 or 32
    bool topDown = false;
    bool dibSection = false;
    DWORD stride = 0;
    std::vector<uint8_t> pixels;
    HDC selectedIn = nullptr;

    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride; }
    const uint8_t* Row(int y) const {
        return pixels.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
    }
    COLORREF Get(int x, int y) const;
    // Writes colour blended over the pixel by coverage (0-255); 1-bit pixels take it from half coverage.
    void Put(int x, int y, COLORREF colour, int coverage = 255);
};

struct Brush : HBRUSH__ {
    COLORREF colour = 0;
    bool hollow = false;
};

struct Pen : HPEN__ {
    COLORREF colour = 0;
    int width = 1;
    bool null = false;
};

struct Glyph {
    int advance = 0; // pixels
    int left = 0;    // bitmap origin relative to the pen position and baseline
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> coverage; // rows x width
};

struct Font : HFONT__ {
    LOGFONTW logFont{};
    std::string requestedFace; // UTF-8
    // Resolved on first use.
    bool resolved = false;
    void* face = nullptr; // FT_Face, shared between fonts of the same file
    std::string family;
    bool embolden = false;
    bool slant = false;
    long charSize26_6 = 0;
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
    std::map<char32_t, Glyph> glyphs;
    size_t glyphBytes = 0;
};

struct Entry {
    std::unique_ptr<HGDIOBJ__> object;
    Kind kind;
    bool stock = false;
    int selections = 0; // device contexts holding it
    bool dead = false;  // deleted while selected: freed when the last context lets go
};

struct DeviceContext {
    bool display = false; // no surface: measures only
    Bitmap* bitmap = nullptr;
    Brush* brush = nullptr;
    Pen* pen = nullptr;
    Font* font = nullptr;
    COLORREF textColour = 0;
    COLORREF bkColour = 0xFFFFFF;
    int bkMode = OPAQUE;
    POINT position{0, 0};
};

struct State {
    std::recursive_mutex lock;
    std::unordered_map<HGDIOBJ, Entry> objects;
    std::unordered_map<HDC, std::unique_ptr<DeviceContext>> dcs;
    HGDIOBJ stock[18] = {};
    Bitmap* defaultBitmap = nullptr;
};

// The layer's state lives for the whole process (never destroyed, so objects released by other
// static destructors at exit still find it).
State& GetState();

Entry* FindEntry(HGDIOBJ object); // live, not deleted
Bitmap* FindBitmap(HGDIOBJ object);
Brush* FindBrush(HGDIOBJ object);
Pen* FindPen(HGDIOBJ object);
Font* FindFont(HGDIOBJ object);
DeviceContext* FindDc(HDC dc);
HGDIOBJ Register(std::unique_ptr<HGDIOBJ__> object, Kind kind, bool stock = false);
void Release(HGDIOBJ object); // one context lets go of the object
HGDIOBJ Stock(int which);

// The primary screen, shared with the window model.
int ScreenWidth();
int ScreenHeight();
void SetScreenSize(int width, int height);

// Colour a pixel takes on a 1-bit surface.
inline int MonoBit(COLORREF colour) {
    return (colour & 0xFFFFFF) != 0 ? 1 : 0;
}

// Text (gdi_text.cpp).
std::u32string DecodeUtf8(const char* text, int count);
std::u32string DecodeUtf16(const char16_t* text, int count);
std::unique_ptr<Font> MakeFont(const LOGFONTW& logFont, const std::string& faceUtf8);
bool ResolveFont(Font& font);
const Glyph* GetGlyph(Font& font, char32_t c);
int MeasureRun(Font& font, const std::u32string& text);
int TextHeight(Font& font);
// Draws a run with its cell's top-left at (x, y), clipped to clip (and the surface).
void DrawRun(DeviceContext& dc, Font& font, int x, int y, const std::u32string& text, const RECT& clip);
void FillBox(DeviceContext& dc, const RECT& box, COLORREF colour);

} // namespace winapi::gdi
