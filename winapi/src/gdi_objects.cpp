// GDI objects, device contexts, bitmaps and their conversion to and from DIB rows.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "gdi_internal.h"
#include "winapi/utf.h"

namespace winapi::gdi {
namespace {

// Upper bound on either side of a bitmap; CreateDIBSection, GetDIBits and SetDIBits apply it to
// header widths and heights as well.
constexpr int MaxSide = 32768;
// Cap on a bitmap's pixel buffer (512 MiB, measured as stride times height). A 16384 x 16384
// bitmap at 32 bits needs at least 1 GiB, so it is refused even though both sides are under
// MaxSide.
constexpr size_t MaxPixelBytes = size_t{512} << 20;

// The screen size lives outside State and is atomic, so ScreenWidth and ScreenHeight can be read
// without taking the layer's lock.
std::atomic<int> g_screenWidth{1920};
std::atomic<int> g_screenHeight{1080};

// The colour is masked to its low 24 bits so stored colours never carry the top byte that marks
// CLR_INVALID and similar values.
std::unique_ptr<Brush> MakeBrush(COLORREF colour, bool hollow) {
    auto brush = std::make_unique<Brush>();
    brush->colour = colour & 0xFFFFFF;
    brush->hollow = hollow;
    return brush;
}

// A width below 1 is stored as 1, so a zero or negative width still draws one pixel wide.
std::unique_ptr<Pen> MakePen(COLORREF colour, int width, bool null) {
    auto pen = std::make_unique<Pen>();
    pen->colour = colour & 0xFFFFFF;
    pen->width = width < 1 ? 1 : width;
    pen->null = null;
    return pen;
}

LOGFONTW StockLogFont(LONG height, LONG weight) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = ANSI_CHARSET;
    return lf;
}

// The pixels of a new bitmap, or null when its size is out of bounds.
std::unique_ptr<Bitmap> MakeBitmap(int width, int height, int bitCount, bool topDown) {
    // Returns null both for bad sizes and for failed allocation. Register turns a null object into
    // a null handle, so callers can pass the result straight through.
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        return nullptr;
    if (bitCount != 1 && bitCount != 24 && bitCount != 32)
        return nullptr;
    // Rows are stored bottom-up unless topDown is set; Row maps a top-based y onto the right
    // stored row in either case.
    const DWORD stride = DibRowBytes(width, static_cast<WORD>(bitCount));
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (bytes > MaxPixelBytes)
        return nullptr;
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitCount = bitCount;
    bitmap->topDown = topDown;
    bitmap->stride = stride;
    try {
        // Allocation failure is caught so that a huge but in-range request fails the API call
        // rather than throwing.
        bitmap->pixels.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return bitmap;
}

// A pixel of a row in the layout of a 1, 24 or 32-bit bitmap.
COLORREF ReadDibPixel(const uint8_t* row, int x, int bitCount) {
    // Pixel bytes are stored blue, green, red. In 1-bit rows the high bit of each byte is the
    // leftmost pixel, and a set bit reads as white. Any depth other than 1 or 24 is read as 4-byte
    // pixels.
    switch (bitCount) {
    case 1:
        return (row[x >> 3] & (0x80 >> (x & 7))) ? 0xFFFFFF : 0;
    case 24:
        return RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    default:
        return RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
    }
}

} // namespace

COLORREF Bitmap::Get(int x, int y) const {
    // Out-of-range coordinates return CLR_INVALID rather than a colour, so callers can tell a miss
    // from black.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return CLR_INVALID;
    return ReadDibPixel(Row(y), x, bitCount);
}

void Bitmap::Put(int x, int y, COLORREF colour, int coverage) {
    // Zero or negative coverage and off-surface pixels are ignored, so glyph edges can be drawn
    // without clipping them first.
    if (x < 0 || y < 0 || x >= width || y >= height || coverage <= 0)
        return;
    uint8_t* row = Row(y);
    // On a 1-bit surface MonoBit decides the bit, so any non-black colour sets it (white). Dark
    // grey 0x101010 at coverage 200 becomes a set bit; coverage 100 leaves the pixel untouched.
    if (bitCount == 1) {
        if (coverage < 128)
            return;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        if (MonoBit(colour))
            row[x >> 3] |= mask;
        else
            row[x >> 3] &= static_cast<uint8_t>(~mask);
        return;
    }
    const int bytes = bitCount / 8;
    uint8_t* p = row + static_cast<size_t>(x) * bytes;
    const int c[3] = {GetBValue(colour), GetGValue(colour), GetRValue(colour)};
    if (coverage >= 255) {
        p[0] = static_cast<uint8_t>(c[0]);
        p[1] = static_cast<uint8_t>(c[1]);
        p[2] = static_cast<uint8_t>(c[2]);
    } else {
        for (int i = 0; i < 3; ++i)
            p[i] = static_cast<uint8_t>((c[i] * coverage + p[i] * (255 - coverage) + 127) / 255);
    }
    // The fourth byte of a 32-bit pixel is always cleared, whatever it held before.
    if (bytes == 4)
        p[3] = 0;
}

// The handle is the object's own address. The entry owns the object, so that address cannot be
// reused while the entry exists, and each live handle is unique.
HGDIOBJ RegisterIn(State& s, std::unique_ptr<HGDIOBJ__> object, Kind kind, bool stock) {
    if (!object)
        return nullptr;
    HGDIOBJ handle = object.get();
    Entry entry;
    entry.object = std::move(object);
    entry.kind = kind;
    entry.stock = stock;
    s.objects.emplace(handle, std::move(entry));
    return handle;
}

// Function-local static initialisation runs the lambda once, even with several threads, and builds
// every stock object before any caller can see the state.
State& GetState() {
    // Built in place and never destroyed: see the header.
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* state = [] {
        // Placement new into static storage means no destructor is ever registered for the state.
        State* s = ::new (storage) State();
        auto add = [s](auto object, Kind kind) { return RegisterIn(*s, std::move(object), kind, true); };
        s->stock[WHITE_BRUSH] = add(MakeBrush(0xFFFFFF, false), Kind::Brush);
        s->stock[LTGRAY_BRUSH] = add(MakeBrush(0xC0C0C0, false), Kind::Brush);
        s->stock[GRAY_BRUSH] = add(MakeBrush(0x808080, false), Kind::Brush);
        s->stock[DKGRAY_BRUSH] = add(MakeBrush(0x404040, false), Kind::Brush);
        s->stock[BLACK_BRUSH] = add(MakeBrush(0, false), Kind::Brush);
        s->stock[NULL_BRUSH] = add(MakeBrush(0, true), Kind::Brush);
        s->stock[WHITE_PEN] = add(MakePen(0xFFFFFF, 1, false), Kind::Pen);
        s->stock[BLACK_PEN] = add(MakePen(0, 1, false), Kind::Pen);
        s->stock[NULL_PEN] = add(MakePen(0, 1, true), Kind::Pen);
        s->stock[SYSTEM_FONT] = add(MakeFont(StockLogFont(16, FW_BOLD), "System"), Kind::Font);
        s->stock[DEFAULT_GUI_FONT] = add(MakeFont(StockLogFont(-11, FW_NORMAL), "MS Shell Dlg"), Kind::Font);
        // The default bitmap is a 1 x 1 monochrome bitmap registered as stock. It has no slot in
        // the stock array; NewDc reaches it through defaultBitmap, and every fresh memory context
        // starts with it selected.
        auto bitmap = MakeBitmap(1, 1, 1, false);
        s->defaultBitmap = bitmap.get();
        add(std::move(bitmap), Kind::Bitmap);
        return s;
    }();
    return *state;
}

HGDIOBJ Register(std::unique_ptr<HGDIOBJ__> object, Kind kind, bool stock) {
    return RegisterIn(GetState(), std::move(object), kind, stock);
}

// Deleted entries that are still selected are hidden here. Such objects can no longer be selected
// or queried, but Release still finds them with a direct lookup.
Entry* FindEntry(HGDIOBJ object) {
    if (!object)
        return nullptr;
    State& s = GetState();
    auto it = s.objects.find(object);
    if (it == s.objects.end() || it->second.dead)
        return nullptr;
    return &it->second;
}

namespace {
// The kind check keeps the static_cast sound: a brush handle passed to FindBitmap yields null
// instead of a mistyped pointer.
template <class T> T* FindOf(HGDIOBJ object, Kind kind) {
    Entry* entry = FindEntry(object);
    if (!entry || entry->kind != kind)
        return nullptr;
    return static_cast<T*>(entry->object.get());
}
} // namespace

Bitmap* FindBitmap(HGDIOBJ object) {
    return FindOf<Bitmap>(object, Kind::Bitmap);
}
Brush* FindBrush(HGDIOBJ object) {
    return FindOf<Brush>(object, Kind::Brush);
}
Pen* FindPen(HGDIOBJ object) {
    return FindOf<Pen>(object, Kind::Pen);
}
Font* FindFont(HGDIOBJ object) {
    return FindOf<Font>(object, Kind::Font);
}

// Context handles are keys of the dcs table and never appear in objects, so the object finders do
// not recognise them.
DeviceContext* FindDc(HDC dc) {
    if (!dc)
        return nullptr;
    State& s = GetState();
    auto it = s.dcs.find(dc);
    return it == s.dcs.end() ? nullptr : it->second.get();
}

// Releasing a null handle or one that is not in the table does nothing, so DeleteDC can release a
// display context's null bitmap.
void Release(HGDIOBJ object) {
    if (!object)
        return;
    State& s = GetState();
    auto it = s.objects.find(object);
    if (it == s.objects.end())
        return;
    Entry& entry = it->second;
    if (entry.selections > 0)
        --entry.selections;
    // When the last holder lets go, the bitmap becomes free to be selected into another context.
    if (entry.kind == Kind::Bitmap && entry.selections == 0)
        static_cast<Bitmap*>(entry.object.get())->selectedIn = nullptr;
    // This is where a bitmap, brush, pen or font deleted while selected is finally freed; erasing
    // the entry destroys the object it owns.
    if (entry.dead && entry.selections == 0)
        s.objects.erase(it);
}

HGDIOBJ Stock(int which) {
    // An out-of-range index gives a null handle instead of reading past the array.
    if (which < 0 || which >= static_cast<int>(std::size(GetState().stock)))
        return nullptr;
    return GetState().stock[which];
}

int ScreenWidth() {
    return g_screenWidth.load();
}
int ScreenHeight() {
    return g_screenHeight.load();
}
void SetScreenSize(int width, int height) {
    g_screenWidth.store(width);
    g_screenHeight.store(height);
}

namespace {

// Every default selection is counted through take, so DeleteDC's releases balance exactly. These
// are stock objects, never dead, so FindEntry cannot return null here.
HDC NewDc(bool display) {
    State& s = GetState();
    auto dc = std::make_unique<DeviceContext>();
    dc->display = display;
    auto take = [](HGDIOBJ object) {
        FindEntry(object)->selections++;
        return object;
    };
    dc->brush = static_cast<Brush*>(static_cast<HBRUSH>(take(s.stock[WHITE_BRUSH])));
    dc->pen = static_cast<Pen*>(static_cast<HPEN>(take(s.stock[BLACK_PEN])));
    dc->font = static_cast<Font*>(static_cast<HFONT>(take(s.stock[SYSTEM_FONT])));
    // Display contexts get no bitmap and stay null, which is why their drawing only measures.
    if (!display) {
        dc->bitmap = s.defaultBitmap;
        take(s.defaultBitmap);
    }
    // The record's address is the handle; HDC__ itself is never defined.
    HDC handle = reinterpret_cast<HDC>(dc.get());
    s.dcs.emplace(handle, std::move(dc));
    return handle;
}

// The comparison ignores ASCII case only, accepting "DISPLAY" as well as the \\.\DISPLAY1 device
// name.
bool IsDisplayName(const std::string& name) {
    std::string lower;
    for (char c : name)
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return lower == "display" || lower == "\\\\.\\display1";
}

// Rows of a DIB in a caller's buffer: the format of a header the layer understands.
struct DibFormat {
    int width = 0;
    int height = 0; // rows
    bool topDown = false;
    int bitCount = 0;
    DWORD stride = 0;
};

// allow16 admits 16-bit layouts only for output, used by GetDIBits; input and DIB sections are
// limited to 1, 24 or 32 bits. Anything compressed is refused.
bool ReadDibFormat(const BITMAPINFOHEADER& h, DibFormat& f, bool allow16) {
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 ||
        h.biWidth > MaxSide || h.biHeight == 0 || h.biHeight < -MaxSide || h.biHeight > MaxSide)
        return false;
    if (h.biBitCount != 1 && h.biBitCount != 24 && h.biBitCount != 32 && !(allow16 && h.biBitCount == 16))
        return false;
    f.width = h.biWidth;
    // A negative height marks a top-down DIB: biHeight -100 gives topDown true and 100 rows.
    f.topDown = h.biHeight < 0;
    f.height = f.topDown ? -h.biHeight : h.biHeight;
    f.bitCount = h.biBitCount;
    f.stride = DibRowBytes(f.width, h.biBitCount);
    return true;
}

void WriteDibPixel(uint8_t* row, int x, int bitCount, COLORREF c) {
    switch (bitCount) {
    case 1: {
        // Writing to a 1-bit DIB thresholds luminance, unlike Bitmap::Put's any-non-black rule.
        // Pure red gives 255*299/1000 = 76, so its bit is cleared; mid grey 128 gives 128, so its
        // bit is set.
        const int luminance = (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        if (luminance >= 128)
            row[x >> 3] |= mask;
        else
            row[x >> 3] &= static_cast<uint8_t>(~mask);
        break;
    }
    case 16: {
        // Each channel is cut to 5 bits and packed little-endian as 5-5-5, so white becomes
        // 0x7FFF.
        const unsigned v = ((GetRValue(c) >> 3) << 10) | ((GetGValue(c) >> 3) << 5) | (GetBValue(c) >> 3);
        row[x * 2] = static_cast<uint8_t>(v & 0xFF);
        row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    case 24:
        row[x * 3] = GetBValue(c);
        row[x * 3 + 1] = GetGValue(c);
        row[x * 3 + 2] = GetRValue(c);
        break;
    default:
        row[x * 4] = GetBValue(c);
        row[x * 4 + 1] = GetGValue(c);
        row[x * 4 + 2] = GetRValue(c);
        row[x * 4 + 3] = 0;
        break;
    }
}

} // namespace
} // namespace winapi::gdi

using namespace winapi::gdi;

// Rectangles.
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(LPRECT rect) {
    return SetRect(rect, 0, 0, 0, 0);
}
BOOL IsRectEmpty(const RECT* rect) {
    // A null rectangle counts as empty, and so does a zero-width or inverted one.
    return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}
BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect)
        return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect)
        return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL PtInRect(const RECT* rect, POINT point) {
    // Rectangles are half-open: the right and bottom edges lie outside. A point at x == right is
    // not inside.
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
           point.y < rect->bottom;
}
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b)
        return FALSE;
    // Example: {0,0,10,10} with {5,5,20,20} gives {5,5,10,10}. Disjoint rectangles produce an
    // inverted box, which empties out and returns FALSE.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(out);
        return FALSE;
    }
    *out = r;
    return TRUE;
}

HGDIOBJ GetStockObject(int which) {
    std::lock_guard guard(GetState().lock);
    return Stock(which);
}

DWORD GetObjectType(HGDIOBJ object) {
    std::lock_guard guard(GetState().lock);
    // Contexts are checked first because their handles are not in the object table; a memory
    // context reports OBJ_MEMDC.
    if (FindDc(reinterpret_cast<HDC>(object)))
        return FindDc(reinterpret_cast<HDC>(object))->display ? OBJ_DC : OBJ_MEMDC;
    Entry* entry = FindEntry(object);
    if (!entry)
        return 0;
    switch (entry->kind) {
    case Kind::Bitmap:
        return OBJ_BITMAP;
    case Kind::Brush:
        return OBJ_BRUSH;
    case Kind::Pen:
        return OBJ_PEN;
    case Kind::Font:
        return OBJ_FONT;
    }
    return 0;
}

HDC CreateCompatibleDC(HDC dc) {
    std::lock_guard guard(GetState().lock);
    // A null source context is allowed. The new context does not inherit anything from the source;
    // it always starts with the stock defaults.
    if (dc && !FindDc(dc))
        return nullptr;
    return NewDc(false);
}

HDC CreateDCA(LPCSTR driver, LPCSTR, LPCSTR, const void*) {
    // The name check touches no shared state, so it runs before the lock is taken.
    if (!driver || !IsDisplayName(driver))
        return nullptr;
    std::lock_guard guard(GetState().lock);
    return NewDc(true);
}

HDC CreateDCW(LPCWSTR driver, LPCWSTR, LPCWSTR, const void*) {
    if (!driver)
        return nullptr;
    // The name is converted to UTF-8 and handed to CreateDCA, which takes the lock itself.
    return CreateDCA(winapi::ToUtf8(driver).c_str(), nullptr, nullptr, nullptr);
}

BOOL DeleteDC(HDC dc) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    auto it = s.dcs.find(dc);
    if (it == s.dcs.end())
        return FALSE;
    // The record leaves the table before its objects are released, so no live context points at an
    // object that one of these releases may free.
    std::unique_ptr<DeviceContext> record = std::move(it->second);
    s.dcs.erase(it);
    Release(record->bitmap);
    Release(record->brush);
    Release(record->pen);
    Release(record->font);
    return TRUE;
}

HDC GetDC(HWND) {
    std::lock_guard guard(GetState().lock);
    return NewDc(true);
}

// Only display contexts are handled here; a memory context passed in is left alive and 0 is
// returned. Calling DeleteDC under the held recursive lock is allowed.
int ReleaseDC(HWND, HDC dc) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    DeviceContext* record = FindDc(dc);
    if (!record || !record->display)
        return 0;
    return DeleteDC(dc);
}

int GetDeviceCaps(HDC dc, int index) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    if (!record)
        return 0;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case HORZRES:
        // For a memory context the size and depth come from its selected bitmap, so a fresh one
        // reports 1 x 1 at 1 bit.
        return record->display ? ScreenWidth() : record->bitmap->width;
    case VERTRES:
        return record->display ? ScreenHeight() : record->bitmap->height;
    case BITSPIXEL:
        return record->display ? 32 : record->bitmap->bitCount;
    case PLANES:
        return 1;
    default:
        return 0;
    }
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    std::lock_guard guard(GetState().lock);
    // With no context, or a display context, the result is 32-bit. A memory context passes on its
    // current bitmap's depth, so a fresh memory context yields a monochrome bitmap.
    int bitCount = 32;
    if (dc) {
        DeviceContext* record = FindDc(dc);
        if (!record)
            return nullptr;
        if (!record->display)
            bitCount = record->bitmap->bitCount;
    }
    return static_cast<Bitmap*>(Register(MakeBitmap(width, height, bitCount, false), Kind::Bitmap));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    // Only single-plane bitmaps are accepted; MakeBitmap then limits the depth to 1, 24 or 32.
    if (planes != 1)
        return nullptr;
    auto bitmap = MakeBitmap(width, height, static_cast<int>(bitCount), false);
    if (!bitmap)
        return nullptr;
    if (bits) {
        // Device-dependent rows: top-down, padded to 2 bytes.
        const size_t sourceStride = ((static_cast<size_t>(width) * bitCount + 15) / 16) * 2;
        const size_t rowBytes = (static_cast<size_t>(width) * bitCount + 7) / 8;
        // Source rows run top-down; Row(y) places each one correctly inside the bottom-up bitmap.
        for (int y = 0; y < height; ++y)
            std::memcpy(bitmap->Row(y), static_cast<const uint8_t*>(bits) + sourceStride * y, rowBytes);
    }
    std::lock_guard guard(GetState().lock);
    return static_cast<Bitmap*>(Register(std::move(bitmap), Kind::Bitmap));
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
    // The out pointer is cleared first, so every failure leaves the caller holding null.
    if (bits)
        *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section || offset)
        return nullptr;
    DibFormat format;
    if (!ReadDibFormat(info->bmiHeader, format, false))
        return nullptr;
    std::lock_guard guard(GetState().lock);
    if (dc && !FindDc(dc))
        return nullptr;
    auto bitmap = MakeBitmap(format.width, format.height, format.bitCount, format.topDown);
    if (!bitmap)
        return nullptr;
    // The caller gets a pointer into the bitmap's own pixel vector, laid out exactly as the header
    // asked (including top-down order). Writes through it change the bitmap directly, and
    // GetObject reports the same pointer as bmBits.
    bitmap->dibSection = true;
    if (bits)
        *bits = bitmap->pixels.data();
    return static_cast<Bitmap*>(Register(std::move(bitmap), Kind::Bitmap));
}

namespace {
// Following the usual GetObject convention, a null buffer asks for the needed size, and a buffer
// that is too small returns 0. Handles that are neither bitmaps nor fonts, brushes and pens
// included, return 0.
int GetObjectAny(HGDIOBJ object, int size, void* out, bool wide) {
    std::lock_guard guard(GetState().lock);
    if (Bitmap* bitmap = FindBitmap(object)) {
        if (!out)
            return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP)))
            return 0;
        BITMAP bm{};
        bm.bmWidth = bitmap->width;
        bm.bmHeight = bitmap->height;
        bm.bmWidthBytes = static_cast<LONG>(bitmap->stride);
        bm.bmPlanes = 1;
        bm.bmBitsPixel = static_cast<WORD>(bitmap->bitCount);
        bm.bmBits = bitmap->dibSection ? bitmap->pixels.data() : nullptr;
        std::memcpy(out, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
    if (Font* font = FindFont(object)) {
        if (wide) {
            if (!out)
                return sizeof(LOGFONTW);
            if (size < static_cast<int>(sizeof(LOGFONTW)))
                return 0;
            std::memcpy(out, &font->logFont, sizeof(LOGFONTW));
            return sizeof(LOGFONTW);
        }
        if (!out)
            return sizeof(LOGFONTA);
        if (size < static_cast<int>(sizeof(LOGFONTA)))
            return 0;
        LOGFONTA lf{};
        // The narrow form copies every field that comes before the face name. It takes the face
        // from the requested UTF-8 name, cut to LF_FACESIZE - 1 bytes, so the zeroed struct keeps
        // its terminator.
        std::memcpy(&lf, &font->logFont, offsetof(LOGFONTA, lfFaceName));
        const std::string face = font->requestedFace.substr(0, LF_FACESIZE - 1);
        std::memcpy(lf.lfFaceName, face.data(), face.size());
        std::memcpy(out, &lf, sizeof lf);
        return sizeof(LOGFONTA);
    }
    return 0;
}
} // namespace

int GetObjectA(HGDIOBJ object, int size, void* out) {
    return GetObjectAny(object, size, out, false);
}
int GetObjectW(HGDIOBJ object, int size, void* out) {
    return GetObjectAny(object, size, out, true);
}

int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    if (!info || usage != DIB_RGB_COLORS)
        return 0;
    std::lock_guard guard(GetState().lock);
    // Unlike SetDIBits, a null or dead context fails here.
    if (!FindDc(dc))
        return 0;
    Bitmap* bitmap = FindBitmap(handle);
    if (!bitmap)
        return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    // With no buffer the call only describes the bitmap and returns its row count.
    if (!bits) {
        // Header only: callers often pass a bare header, so no colour table is written after it.
        if (h.biSize < sizeof(BITMAPINFOHEADER))
            return 0;
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = bitmap->width;
        h.biHeight = bitmap->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bitmap->bitCount);
        h.biCompression = BI_RGB;
        h.biSizeImage = bitmap->stride * static_cast<DWORD>(bitmap->height);
        h.biXPelsPerMeter = 0;
        h.biYPelsPerMeter = 0;
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        return bitmap->height;
    }
    DibFormat format;
    if (!ReadDibFormat(h, format, true))
        return 0;
    // Scan lines are counted from the bottom of the bitmap.
    const UINT available = static_cast<UINT>(std::min(bitmap->height, format.height));
    if (start >= available)
        return 0;
    const UINT count = std::min(lines, available - start);
    uint8_t* out = static_cast<uint8_t*>(bits);
    for (UINT i = 0; i < count; ++i) {
        const int scan = static_cast<int>(start + i);
        const int y = bitmap->height - 1 - scan;
        // Bottom-up output puts scan line start at buffer row 0. Top-down output reverses the
        // order inside the copied block.
        const size_t outRow = format.topDown ? static_cast<size_t>(count - 1 - i) : i;
        uint8_t* row = out + outRow * format.stride;
        // The row is zeroed first, so padding bytes and any columns past the bitmap's width come
        // out black.
        std::memset(row, 0, format.stride);
        if (bitmap->bitCount == 1 && format.bitCount >= 24) {
            // Slates and burnt-in text take this path for every frame they are copied into.
            const uint8_t* source = bitmap->Row(y);
            const int bytes = format.bitCount / 8;
            const int n = std::min(format.width, bitmap->width);
            for (int x = 0; x < n; ++x)
                if (source[x >> 3] & (0x80 >> (x & 7)))
                    std::memset(row + static_cast<size_t>(x) * bytes, 0xFF, 3);
            continue;
        }
        for (int x = 0; x < format.width; ++x)
            WriteDibPixel(row, x, format.bitCount, x < bitmap->width ? bitmap->Get(x, y) : 0);
    }
    return static_cast<int>(count);
}

int SetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
    if (!info || !bits || usage != DIB_RGB_COLORS)
        return 0;
    DibFormat format;
    if (!ReadDibFormat(info->bmiHeader, format, false))
        return 0;
    // Header parsing needs no state, so the lock is taken only after the input has been checked.
    std::lock_guard guard(GetState().lock);
    if (dc && !FindDc(dc))
        return 0;
    Bitmap* bitmap = FindBitmap(handle);
    if (!bitmap)
        return 0;
    const UINT available = static_cast<UINT>(std::min(bitmap->height, format.height));
    if (start >= available)
        return 0;
    const UINT count = std::min(lines, available - start);
    const uint8_t* in = static_cast<const uint8_t*>(bits);
    for (UINT i = 0; i < count; ++i) {
        const int y = bitmap->height - 1 - static_cast<int>(start + i);
        const size_t inRow = format.topDown ? static_cast<size_t>(count - 1 - i) : i;
        const uint8_t* row = in + inRow * format.stride;
        // Columns past either width are skipped. The pixels go through Put at full coverage, so a
        // 1-bit target uses MonoBit and any non-black input pixel becomes white.
        for (int x = 0; x < std::min(format.width, bitmap->width); ++x)
            bitmap->Put(x, y, ReadDibPixel(row, x, format.bitCount));
    }
    return static_cast<int>(count);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    std::lock_guard guard(GetState().lock);
    return static_cast<Brush*>(Register(MakeBrush(colour, false), Kind::Brush));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    // Only solid and null pens are made; any other style fails with no handle.
    if (style != PS_SOLID && style != PS_NULL)
        return nullptr;
    std::lock_guard guard(GetState().lock);
    return static_cast<Pen*>(Register(MakePen(colour, width, style == PS_NULL), Kind::Pen));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    Entry* entry = FindEntry(object);
    if (!record || !entry)
        return nullptr;
    HGDIOBJ previous = nullptr;
    // Every kind replaces one slot of the context and returns what was there before, which the
    // caller is expected to select back later.
    switch (entry->kind) {
    case Kind::Bitmap: {
        auto* bitmap = static_cast<Bitmap*>(entry->object.get());
        // Display contexts have no surface, so selecting a bitmap into one fails.
        if (record->display)
            return nullptr;
        // Reselecting the current bitmap returns it before the count changes, so the counts stay
        // balanced.
        if (bitmap == record->bitmap)
            return bitmap;
        // Stock bitmaps, the default 1 x 1 bitmap included, may sit in many contexts at once.
        // Other bitmaps record their owner and are refused elsewhere.
        if (!entry->stock && bitmap->selectedIn)
            return nullptr; // a bitmap lives in one device context at a time
        previous = record->bitmap;
        record->bitmap = bitmap;
        if (!entry->stock)
            bitmap->selectedIn = dc;
        break;
    }
    case Kind::Brush:
        previous = record->brush;
        record->brush = static_cast<Brush*>(entry->object.get());
        break;
    case Kind::Pen:
        previous = record->pen;
        record->pen = static_cast<Pen*>(entry->object.get());
        break;
    case Kind::Font:
        previous = record->font;
        record->font = static_cast<Font*>(entry->object.get());
        break;
    }
    // The new object is counted before the previous one is released. Reselecting the same brush,
    // pen or font then goes up and back down, and never passes through zero.
    entry->selections++;
    Release(previous);
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    auto it = s.objects.find(object);
    if (!object || it == s.objects.end() || it->second.dead)
        return FALSE;
    // Deleting a stock object reports success but leaves it registered.
    if (it->second.stock)
        return TRUE;
    // A selected object is only marked dead. It vanishes from every finder at once, and Release
    // frees it when the last context lets go; a second delete returns FALSE.
    if (it->second.selections > 0) {
        it->second.dead = true;
        return TRUE;
    }
    s.objects.erase(it);
    return TRUE;
}

namespace {
// The device context state calls: each reads or replaces one field of the context's record under
// the layer's lock, and answers invalid for a handle that is not a live context.
template <class T> T ReadDcField(HDC dc, T DeviceContext::*field, T invalid) {
    std::lock_guard guard(GetState().lock);
    const DeviceContext* record = FindDc(dc);
    return record ? record->*field : invalid;
}
template <class T> T ExchangeDcField(HDC dc, T DeviceContext::*field, T value, T invalid) {
    std::lock_guard guard(GetState().lock);
    DeviceContext* record = FindDc(dc);
    return record ? std::exchange(record->*field, value) : invalid;
}
} // namespace

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    return ExchangeDcField(dc, &DeviceContext::textColour, colour & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetTextColor(HDC dc) {
    return ReadDcField(dc, &DeviceContext::textColour, CLR_INVALID);
}
COLORREF SetBkColor(HDC dc, COLORREF colour) {
    return ExchangeDcField(dc, &DeviceContext::bkColour, colour & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetBkColor(HDC dc) {
    return ReadDcField(dc, &DeviceContext::bkColour, CLR_INVALID);
}
int SetBkMode(HDC dc, int mode) {
    // An unknown mode returns 0 and leaves the context unchanged.
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    return ExchangeDcField(dc, &DeviceContext::bkMode, mode, 0);
}
int GetBkMode(HDC dc) {
    return ReadDcField(dc, &DeviceContext::bkMode, 0);
}

// Drawing is immediate; there is no batch to flush.
BOOL GdiFlush() {
    return TRUE;
}

DWORD GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW:
        return 0xFFFFFF;
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
        return 0x000000;
    case COLOR_HIGHLIGHT:
        // COLORREF packs red in the low byte, so RGB keeps this blue highlight in the right order;
        // the grey values read the same either way.
        return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT:
        return 0xFFFFFF;
    case COLOR_BTNFACE:
        return 0xF0F0F0;
    case COLOR_BTNSHADOW:
        return 0xA0A0A0;
    case COLOR_GRAYTEXT:
        return 0x6D6D6D;
    default:
        return 0;
    }
}

namespace winapi {
// Counts only objects created by callers and not yet deleted. Stock objects, dead entries awaiting
// release and device contexts are all left out.
size_t CountGdiObjects() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    size_t count = 0;
    for (const auto& [handle, entry] : s.objects)
        if (!entry.stock && !entry.dead)
            ++count;
    return count;
}
} // namespace winapi
