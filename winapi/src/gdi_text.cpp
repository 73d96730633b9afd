// Fonts and text: faces found by fontconfig, glyphs rendered by FreeType (grey levels, blended on
// 24/32-bit surfaces and thresholded on 1-bit ones), metrics in the platform's sense (cell height =
// ascent + descent from the face's Windows metrics).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <tuple>

#include "gdi_internal.h"
#include "winapi/utf.h"
#include "text_internal.h"

namespace winapi::gdi {
namespace {

// Upper bound of the clamp on pixels per em in ResolveFont; when the clamp bites, the cell no
// longer matches a positive requested height, so the descent is not adjusted to it.
constexpr double MaxPixelsPerEm = 2048;
// Used when lfHeight is 0 and treated like a positive lfHeight, so it is a cell height rather than
// an em size.
constexpr LONG DefaultCellHeight = 16;
// Glyph count per font at which GetGlyph drops the font's whole glyph cache before inserting a new
// glyph.
constexpr size_t MaxCachedGlyphs = 4096;
// Big sizes make big glyphs: the cache of one font holds at most this many bytes of coverage.
constexpr size_t MaxCachedGlyphBytes = size_t{16} << 20;
// Shear of a slanted face made from an upright one (about 12 degrees), 16.16 fixed point.
constexpr FT_Fixed SyntheticSlant = 0x3800;

// Result of one fontconfig lookup: the font file and face index to open, the family fontconfig
// reported, and whether bold or italic must be made up at render time because the matched face
// lacks them.
struct FaceMatch {
    std::string file;
    int index = 0;
    std::string family;
    bool embolden = false;
    bool slant = false;
};

// Process-wide FreeType and fontconfig state. Failures are cached as well as successes: a null
// face or an empty match is stored, so a missing font is not searched for or opened again.
struct FontSystem {
    FT_Library library = nullptr;
    bool fontconfigReady = false;
    // Keyed by file and face index, so every Font that resolves to the same face shares one
    // FT_Face and must set its own size before each use.
    std::map<std::pair<std::string, int>, FT_Face> faces;
    // Keyed by the lowercased requested name with the bold and italic flags, not by the family
    // actually matched.
    std::map<std::tuple<std::string, bool, bool>, std::optional<FaceMatch>> matches;
};

// Used under the layer's lock only; lives for the whole process like the rest of the layer.
FontSystem& Fonts() {
    // Built by placement new in static storage, so no destructor runs at process exit and the
    // FreeType library and cached faces are never torn down.
    alignas(FontSystem) static unsigned char storage[sizeof(FontSystem)];
    static FontSystem* fonts = [] {
        FontSystem* f = ::new (storage) FontSystem();
        // With no library, OpenFace returns null for every face and no font resolves.
        if (FT_Init_FreeType(&f->library) != 0)
            f->library = nullptr;
        // When fontconfig did not start, MatchFace returns no match for any request.
        f->fontconfigReady = FcInit() == FcTrue;
        return f;
    }();
    return *fonts;
}

using winapi::text::Lower;

// The family fontconfig gives for a request, or empty.
std::string MatchedFamilyOf(const std::string& family) {
    // The pattern carries only the family; the configuration and default substitutions are applied
    // before the best match is taken. That match is returned even when the family itself is
    // absent, so callers compare the returned name with the one they asked for.
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string found;
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
        found = reinterpret_cast<const char*>(name);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

// "Arial" is drawn in its metric twin; faces this system does not have fall back to DejaVu Sans.
std::string FamilyFor(const std::string& requested) {
    // Example: "ARIAL" lowercases to "arial" and becomes "Liberation Sans"; if fontconfig's best
    // match for that is reported as "liberation sans" in any case, it is kept, otherwise the
    // request becomes "DejaVu Sans". An empty request always becomes "DejaVu Sans", and that
    // fallback is not checked.
    std::string family = Lower(requested) == "arial" ? std::string("Liberation Sans") : requested;
    if (family.empty() || Lower(MatchedFamilyOf(family)) != Lower(family))
        family = "DejaVu Sans";
    return family;
}

// Looks up the cache first, then asks fontconfig for a scalable face of the mapped family with the
// requested weight and slant, and caches the answer even when it is empty.
std::optional<FaceMatch> MatchFace(const std::string& requested, bool bold, bool italic) {
    FontSystem& fonts = Fonts();
    if (!fonts.fontconfigReady)
        return std::nullopt;
    const auto key = std::make_tuple(Lower(requested), bold, italic);
    auto cached = fonts.matches.find(key);
    if (cached != fonts.matches.end())
        return cached->second;
    std::optional<FaceMatch> answer;
    const std::string family = FamilyFor(requested);
    FcPattern* pattern = FcPatternCreate();
    if (pattern) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            FaceMatch m;
            m.file = reinterpret_cast<const char*>(file);
            // Defaults stand in for fields the match lacks, so a match with no weight counts as
            // regular and gets synthetic bold when bold was asked for.
            int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(match, FC_SLANT, 0, &slant);
            FcChar8* name = nullptr;
            if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
                m.family = reinterpret_cast<const char*>(name);
            m.index = index;
            // Bold is made up only when it was asked for and the matched face is lighter than
            // demibold; a heavier match is used as is.
            m.embolden = bold && weight < FC_WEIGHT_DEMIBOLD;
            // Only an upright match gets the synthetic shear; an italic or oblique match is
            // already slanted.
            m.slant = italic && slant == FC_SLANT_ROMAN;
            answer = m;
        }
        if (match)
            FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    fonts.matches.emplace(key, answer);
    return answer;
}

// Opens the face once per file and index. Faces that are not scalable are closed and remembered as
// null, since glyphs are always rendered from outlines.
FT_Face OpenFace(const FaceMatch& match) {
    FontSystem& fonts = Fonts();
    if (!fonts.library)
        return nullptr;
    const auto key = std::make_pair(match.file, match.index);
    auto it = fonts.faces.find(key);
    if (it != fonts.faces.end())
        return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(fonts.library, match.file.c_str(), match.index, &face) != 0)
        face = nullptr;
    if (face && !FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        face = nullptr;
    }
    fonts.faces.emplace(key, face);
    return face;
}

// Sets the size in 26.6 units at 72 dpi, where points and pixels are the same, so charSize26_6 is
// simply pixels per em times 64. It must run before every glyph load because the FT_Face may be
// shared with fonts of other sizes.
bool UseSize(Font& font) {
    auto* face = static_cast<FT_Face>(font.face);
    return FT_Set_Char_Size(face, 0, font.charSize26_6, 72, 72) == 0;
}

// Appends one code point per well-formed sequence. A byte that cannot start a sequence gives
// U+FFFD and is skipped alone. A bad continuation byte gives U+FFFD and advances only past the
// lead, so that byte is examined again as a new lead.
void DecodeUtf8Into(std::u32string& out, const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The last continuation byte would be at i + extra. Example: n = 2 with a three-byte lead
        // at 0 gives 0 + 2 >= 2, so one U+FFFD ends the decode.
        if (i + static_cast<size_t>(extra) >= n) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A four-byte sequence can reach past the Unicode range, as F4 90 80 80 does (0x110000);
        // such values become U+FFFD.
        out.push_back(cp > 0x10FFFF ? 0xFFFD : cp);
        i += static_cast<size_t>(extra) + 1;
    }
}

} // namespace

// A negative count means the text is NUL-terminated; null text yields an empty string.
std::u32string DecodeUtf8(const char* text, int count) {
    std::u32string out;
    if (!text)
        return out;
    const size_t n = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    DecodeUtf8Into(out, reinterpret_cast<const unsigned char*>(text), n);
    return out;
}

// Joins a high surrogate with a following low one. Example: D83D DE00 gives 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD.
std::u32string DecodeUtf16(const char16_t* text, int count) {
    std::u32string out;
    if (!text)
        return out;
    size_t n = 0;
    if (count < 0) {
        while (text[n])
            ++n;
    } else {
        n = static_cast<size_t>(count);
    }
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Only records the request; face matching and metrics wait for ResolveFont on first use.
std::unique_ptr<Font> MakeFont(const LOGFONTW& logFont, const std::string& faceUtf8) {
    auto font = std::make_unique<Font>();
    font->logFont = logFont;
    font->requestedFace = faceUtf8;
    return font;
}

// Marks the font resolved before trying, so a failure is remembered and later calls just report
// whether a face was found.
bool ResolveFont(Font& font) {
    if (font.resolved)
        return font.face != nullptr;
    font.resolved = true;
    const LOGFONTW& lf = font.logFont;
    // FW_SEMIBOLD and heavier count as bold; any nonzero lfItalic counts as italic.
    const auto match = MatchFace(font.requestedFace, lf.lfWeight >= FW_SEMIBOLD, lf.lfItalic != 0);
    if (!match)
        return false;
    FT_Face face = OpenFace(*match);
    if (!face)
        return false;
    font.face = face;
    font.family = match->family;
    font.embolden = match->embolden;
    font.slant = match->slant;

    // Windows metrics when the face has them, so a cell is as high as on the platform.
    const double upem = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    double ascender = face->ascender, descender = -face->descender;
    // A version of 0xFFFF is how FreeType marks a missing OS/2 table; zero Windows ascent and
    // descent also fall back to the face's own ascender and descender.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
        ascender = os2->usWinAscent;
        descender = os2->usWinDescent;
    }
    // Fallback when neither source gives a positive cell: 80 percent of the em above the baseline
    // and 20 percent below.
    if (ascender + descender <= 0) {
        ascender = upem * 0.8;
        descender = upem * 0.2;
    }
    const int64_t requested = lf.lfHeight == 0 ? DefaultCellHeight : lf.lfHeight;
    // Negative lfHeight is the em size in pixels; positive is the cell height, scaled to an em.
    // Example: upem 2048, ascent 1900, descent 500, lfHeight 24 gives 24 * 2048 / 2400 = 20.48
    // ppem, so charSize26_6 = 1311.
    double ppem = requested < 0 ? -static_cast<double>(requested)
                                : static_cast<double>(requested) * upem / (ascender + descender);
    ppem = std::clamp(ppem, 1.0, MaxPixelsPerEm);
    font.charSize26_6 = std::lround(ppem * 64);
    // Example continued: ascent = round(1900 * 20.48 / 2048) = 19, and descent = round(500 * 0.01)
    // = 5.
    font.ascent = static_cast<int>(std::lround(ascender * ppem / upem));
    font.descent = static_cast<int>(std::lround(descender * ppem / upem));
    // For a positive request whose size was not clamped, the descent is whatever remains, so
    // ascent plus descent equals the request exactly. In the example that is 24 - 19 = 5.
    if (requested > 0 && ppem < MaxPixelsPerEm && ppem > 1.0)
        font.descent = static_cast<int>(requested) - font.ascent;
    // The part of the cell above the em. Example: 19 + 5 - round(20.48) = 4; it is never negative.
    font.internalLeading = std::max(0, font.ascent + font.descent - static_cast<int>(std::lround(ppem)));
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Scales the OS/2 average width to pixels, or uses half the em when the table has none.
    font.aveCharWidth = os2 && os2->xAvgCharWidth > 0
                            ? static_cast<int>(std::lround(os2->xAvgCharWidth * ppem / upem))
                            : static_cast<int>(std::lround(ppem / 2));
    font.maxCharWidth = static_cast<int>(std::lround(face->max_advance_width * ppem / upem));
    return true;
}

// Returns a cached glyph or renders and caches one. The pointer stays valid only until a later
// GetGlyph call on the same font clears the cache. Code points the face lacks load glyph index 0.
const Glyph* GetGlyph(Font& font, char32_t c) {
    auto it = font.glyphs.find(c);
    if (it != font.glyphs.end())
        return &it->second;
    if (!font.face || !UseSize(font))
        return nullptr;
    auto* face = static_cast<FT_Face>(font.face);
    FT_Matrix shear{0x10000, SyntheticSlant, 0, 0x10000};
    // The shear is set only for the load, then reset, because the transform stays on the shared
    // face and would slant other fonts' glyphs. Embedded bitmaps are skipped so the outline can be
    // sheared and emboldened.
    FT_Set_Transform(face, font.slant ? &shear : nullptr, nullptr);
    const FT_UInt index = FT_Get_Char_Index(face, c);
    const FT_Error loaded = FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
    FT_Set_Transform(face, nullptr, nullptr);
    if (loaded != 0)
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    FT_Pos extraAdvance = 0;
    if (font.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The scaled em is pixels per em in 26.6, so the strength is one 24th of the em. Example:
        // 24 ppem gives 1536 / 24 = 64, one pixel, which is also added to the advance.
        const FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
        FT_Outline_Embolden(&slot->outline, strength);
        extraAdvance = strength;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return nullptr;
    Glyph glyph;
    // Rounds the 26.6 advance to the nearest pixel. Example: 600 (9.375 px) gives (600 + 32) >> 6
    // = 9.
    glyph.advance = static_cast<int>((slot->advance.x + extraAdvance + 32) >> 6);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    const FT_Bitmap& bitmap = slot->bitmap;
    // Only grey bitmaps are copied; otherwise the coverage stays empty and just the advance and
    // offsets are kept.
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.buffer) {
        glyph.width = static_cast<int>(bitmap.width);
        glyph.rows = static_cast<int>(bitmap.rows);
        glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
        // A negative pitch stores rows bottom-up, so rows are read in reverse. The copy is always
        // top row first with rows exactly width bytes apart, which DrawRun's indexing relies on.
        const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
        for (int r = 0; r < glyph.rows; ++r) {
            const int sourceRow = bitmap.pitch < 0 ? glyph.rows - 1 - r : r;
            std::memcpy(glyph.coverage.data() + static_cast<size_t>(r) * glyph.width,
                        bitmap.buffer + static_cast<size_t>(sourceRow) * pitch,
                        static_cast<size_t>(glyph.width));
        }
    }
    // Once either limit would be passed, the whole cache is dropped rather than single entries,
    // and every Glyph pointer handed out earlier for this font becomes invalid.
    if (font.glyphs.size() >= MaxCachedGlyphs ||
        font.glyphBytes + glyph.coverage.size() > MaxCachedGlyphBytes) {
        font.glyphs.clear();
        font.glyphBytes = 0;
    }
    font.glyphBytes += glyph.coverage.size();
    return &font.glyphs.emplace(c, std::move(glyph)).first->second;
}

// Sums the rounded advances; glyphs that fail to load add nothing. The 64-bit sum is capped at
// INT32_MAX.
int MeasureRun(Font& font, const std::u32string& text) {
    int64_t width = 0;
    for (char32_t c : text)
        if (const Glyph* glyph = GetGlyph(font, c))
            width += glyph->advance;
    return static_cast<int>(std::min<int64_t>(width, 0x7FFFFFFF));
}

int TextHeight(Font& font) {
    return font.ascent + font.descent;
}

// Draws only into memory bitmaps; a display context or one with no bitmap is left untouched. y is
// the top of the cell, so the baseline is y + ascent.
void DrawRun(DeviceContext& dc, Font& font, int x, int y, const std::u32string& text, const RECT& clip) {
    if (dc.display || !dc.bitmap)
        return;
    Bitmap& surface = *dc.bitmap;
    const bool threshold = font.logFont.lfQuality == NONANTIALIASED_QUALITY;
    const int64_t baseline = int64_t{y} + font.ascent;
    int64_t pen = x;
    for (char32_t c : text) {
        const Glyph* glyph = GetGlyph(font, c);
        if (!glyph)
            continue;
        // Only the part of the glyph inside the clip and the surface is visited.
        const int64_t originY = baseline - glyph->top, originX = pen + glyph->left;
        // Each bound is the tightest of the clip, the surface and the glyph box. The 64-bit
        // arithmetic keeps this in range even with NoClip's extreme edges.
        const int64_t top = std::max<int64_t>({clip.top, 0, originY});
        const int64_t bottom = std::min<int64_t>({clip.bottom, surface.height, originY + glyph->rows});
        const int64_t left = std::max<int64_t>({clip.left, 0, originX});
        const int64_t right = std::min<int64_t>({clip.right, surface.width, originX + glyph->width});
        for (int64_t py = top; py < bottom; ++py) {
            const int r = static_cast<int>(py - originY);
            for (int64_t px = left; px < right; ++px) {
                const int col = static_cast<int>(px - originX);
                int coverage = glyph->coverage[static_cast<size_t>(r) * glyph->width + col];
                if (threshold)
                    coverage = coverage >= 128 ? 255 : 0;
                surface.Put(static_cast<int>(px), static_cast<int>(py), dc.textColour, coverage);
            }
        }
        // The pen moves by the advance even when no pixel was visited, so clipped or empty glyphs
        // still take their space.
        pen += glyph->advance;
    }
}

namespace {

// The full 32-bit range, so only the surface bounds limit drawing.
constexpr RECT NoClip{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};

// Null when the context has no font selected or its font cannot be resolved; every text call then
// fails.
Font* ReadyFont(DeviceContext& dc) {
    if (!dc.font || !ResolveFont(*dc.font))
        return nullptr;
    return dc.font;
}

// The background box is the measured width times the cell height from (x, y), filled before the
// glyphs are drawn.
BOOL TextOutCore(HDC dc, int x, int y, const std::u32string& text) {
    DeviceContext* record = FindDc(dc);
    if (!record)
        return FALSE;
    Font* font = ReadyFont(*record);
    if (!font)
        return FALSE;
    if (record->bkMode == OPAQUE) {
        const int width = MeasureRun(*font, text);
        FillBox(*record, RECT{x, y, x + width, y + TextHeight(*font)}, record->bkColour);
    }
    DrawRun(*record, *font, x, y, text, NoClip);
    return TRUE;
}

// The height is the cell height whatever the text, so an empty string still reports a nonzero cy.
BOOL ExtentCore(HDC dc, const std::u32string& text, LPSIZE size) {
    DeviceContext* record = FindDc(dc);
    if (!record || !size)
        return FALSE;
    Font* font = ReadyFont(*record);
    if (!font)
        return FALSE;
    size->cx = MeasureRun(*font, text);
    size->cy = TextHeight(*font);
    return TRUE;
}

// The structure is zeroed first, so fields not set here read as 0; a weight of 0 is reported as
// FW_NORMAL.
BOOL MetricsCore(HDC dc, TEXTMETRICA* metrics) {
    DeviceContext* record = FindDc(dc);
    if (!record || !metrics)
        return FALSE;
    Font* font = ReadyFont(*record);
    if (!font)
        return FALSE;
    *metrics = TEXTMETRICA{};
    metrics->tmHeight = TextHeight(*font);
    metrics->tmAscent = font->ascent;
    metrics->tmDescent = font->descent;
    metrics->tmInternalLeading = font->internalLeading;
    metrics->tmAveCharWidth = font->aveCharWidth;
    metrics->tmMaxCharWidth = font->maxCharWidth;
    metrics->tmWeight = font->logFont.lfWeight == 0 ? FW_NORMAL : font->logFont.lfWeight;
    metrics->tmItalic = font->logFont.lfItalic ? 1 : 0;
    metrics->tmPitchAndFamily = font->logFont.lfPitchAndFamily;
    metrics->tmCharSet = font->logFont.lfCharSet;
    return TRUE;
}

// "&&" shows one ampersand; a single one only marks the character after it.
std::u32string StripPrefixes(const std::u32string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != U'&') {
            out.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == U'&') {
            out.push_back(U'&');
            ++i;
        }
    }
    return out;
}

// Splits on spaces only. A word is a run of non-spaces with the spaces after it. A line breaks
// before a word when the line is not empty and its width, its trailing spaces and the word would
// exceed width. Example: width 100, "aa"=60, space=10, "bb"=40 gives 60 + 10 + 40 = 110, so the
// lines are "aa" and "bb". A word wider than width stays whole on its own line, and an empty
// paragraph yields one empty line.
std::vector<std::u32string> WrapWords(Font& font, const std::u32string& paragraph, int width) {
    // Widths add up (no kerning): a line's width is kept as words join it, trailing spaces apart.
    std::vector<std::u32string> lines;
    std::u32string line;
    int64_t lineWidth = 0;     // without trailing spaces
    int64_t trailingWidth = 0; // of the line's trailing spaces
    size_t i = 0;
    while (i < paragraph.size()) {
        size_t end = i;
        while (end < paragraph.size() && paragraph[end] != U' ')
            ++end;
        const size_t wordEnd = end;
        while (end < paragraph.size() && paragraph[end] == U' ')
            ++end;
        const int64_t wordWidth = MeasureRun(font, paragraph.substr(i, wordEnd - i));
        const int64_t spaceWidth = MeasureRun(font, paragraph.substr(wordEnd, end - wordEnd));
        if (!line.empty() && lineWidth + trailingWidth + wordWidth > width) {
            while (!line.empty() && line.back() == U' ')
                line.pop_back();
            lines.push_back(line);
            line.clear();
            lineWidth = 0;
            trailingWidth = 0;
        }
        // Leading spaces of a line, where the word part is empty, pile up as trailing width, so
        // the next word counts them in the line's width.
        if (!line.empty() || wordEnd > i) {
            lineWidth += trailingWidth + wordWidth;
            trailingWidth = spaceWidth;
        } else {
            trailingWidth += spaceWidth;
        }
        line += paragraph.substr(i, end - i);
        i = end;
    }
    while (!line.empty() && line.back() == U' ')
        line.pop_back();
    lines.push_back(line);
    return lines;
}

// Prefixes are stripped first, then tabs expanded, lines split and wrapped, over-long lines
// ellipsised, and the result either measured or drawn. Returns the total text height, or 0 on
// failure.
int DrawTextCore(HDC dc, std::u32string text, LPRECT rect, UINT format) {
    DeviceContext* record = FindDc(dc);
    if (!record || !rect)
        return 0;
    Font* font = ReadyFont(*record);
    if (!font)
        return 0;
    if (!(format & DT_NOPREFIX))
        text = StripPrefixes(text);
    if (format & DT_EXPANDTABS) {
        std::u32string expanded;
        for (char32_t c : text)
            expanded += c == U'\t' ? std::u32string(8, U' ') : std::u32string(1, c);
        text = expanded;
    }
    const int64_t available = int64_t{rect->right} - rect->left;
    std::vector<std::u32string> lines;
    // Single-line mode drops every CR and LF. Otherwise the text splits at each LF, a CR before it
    // is removed, and each paragraph is wrapped when DT_WORDBREAK is set.
    if (format & DT_SINGLELINE) {
        std::u32string line;
        for (char32_t c : text)
            if (c != U'\r' && c != U'\n')
                line.push_back(c);
        lines.push_back(line);
    } else {
        size_t start = 0;
        while (true) {
            const size_t end = text.find(U'\n', start);
            std::u32string paragraph = text.substr(start, end == std::u32string::npos ? end : end - start);
            if (!paragraph.empty() && paragraph.back() == U'\r')
                paragraph.pop_back();
            if (format & DT_WORDBREAK) {
                for (auto& line : WrapWords(*font, paragraph,
                                            static_cast<int>(std::clamp<int64_t>(available, 0, INT32_MAX))))
                    lines.push_back(std::move(line));
            } else {
                lines.push_back(paragraph);
            }
            if (end == std::u32string::npos)
                break;
            start = end + 1;
        }
    }
    // Both ellipsis flags cut at a character, not a word. Example: available 50, "..." 12, each
    // character 10 keeps three characters (30 + 12 = 42), since a fourth would need 52. If "..."
    // alone does not fit, the line becomes just "...".
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) {
        for (auto& line : lines) {
            if (MeasureRun(*font, line) <= available)
                continue;
            // Widths add up (no kerning), so the longest prefix that fits is found in one pass.
            const int64_t dots = MeasureRun(*font, U"...");
            int64_t width = 0;
            size_t keep = 0;
            for (; keep < line.size(); ++keep) {
                const Glyph* glyph = GetGlyph(*font, line[keep]);
                const int advance = glyph ? glyph->advance : 0;
                if (width + advance + dots > available)
                    break;
                width += advance;
            }
            line.resize(keep);
            line += U"...";
        }
    }
    const int lineHeight = TextHeight(*font);
    const int total = static_cast<int>(
        std::min<int64_t>(int64_t{lineHeight} * static_cast<int64_t>(lines.size()), INT32_MAX));
    // Only right and bottom are changed to the widest line and the total height; nothing is drawn.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const auto& line : lines)
            widest = std::max(widest, MeasureRun(*font, line));
        rect->right = static_cast<LONG>(std::min<int64_t>(int64_t{rect->left} + widest, INT32_MAX));
        rect->bottom = static_cast<LONG>(std::min<int64_t>(int64_t{rect->top} + total, INT32_MAX));
        return total;
    }
    int64_t y = rect->top;
    // Vertical centring and bottom alignment apply only to single-line text; otherwise lines start
    // at the top of the rectangle.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect->top + (int64_t{rect->bottom} - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = int64_t{rect->bottom} - lineHeight;
    }
    const RECT clip = (format & DT_NOCLIP) ? NoClip : *rect;
    for (const auto& line : lines) {
        const int width = MeasureRun(*font, line);
        int64_t x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (available - width) / 2;
        else if (format & DT_RIGHT)
            x = int64_t{rect->right} - width;
        // Drawing stops at the first line whose origin is outside half the 32-bit range, so x +
        // width and y + lineHeight still fit in a LONG.
        if (x > INT32_MAX / 2 || x < INT32_MIN / 2 || y > INT32_MAX / 2 || y < INT32_MIN / 2)
            break;
        if (record->bkMode == OPAQUE) {
            RECT box{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + width),
                     static_cast<LONG>(y + lineHeight)};
            RECT clipped;
            // The background is clipped like the glyphs, so DT_NOCLIP lets both extend past the
            // rectangle.
            if (IntersectRect(&clipped, &box, &clip))
                FillBox(*record, clipped, record->bkColour);
        }
        DrawRun(*record, *font, static_cast<int>(x), static_cast<int>(y), line, clip);
        y += lineHeight;
    }
    return total;
}

// Copies every field before the face name byte for byte, which needs both structures to share that
// layout. The narrow name is read up to LF_FACESIZE bytes without needing a terminator, taken as
// UTF-8 and cut to LF_FACESIZE - 1 UTF-16 units, so the zeroed last unit ends it.
LOGFONTW WidenLogFont(const LOGFONTA& narrow, std::string& face) {
    LOGFONTW wide{};
    std::memcpy(&wide, &narrow, offsetof(LOGFONTA, lfFaceName));
    face.assign(narrow.lfFaceName, strnlen(narrow.lfFaceName, LF_FACESIZE));
    const std::u16string face16 = winapi::ToUtf16(face);
    std::copy_n(face16.begin(), std::min<size_t>(face16.size(), LF_FACESIZE - 1), wide.lfFaceName);
    return wide;
}

// Registration happens under the layer's lock, which is also what guards the font caches above.
HFONT NewFont(const LOGFONTW& logFont, const std::string& face) {
    std::lock_guard guard(GetState().lock);
    return static_cast<Font*>(Register(MakeFont(logFont, face), Kind::Font));
}

} // namespace
} // namespace winapi::gdi

using namespace winapi::gdi;

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font)
        return nullptr;
    std::string face;
    const LOGFONTW wide = WidenLogFont(*font, face);
    return NewFont(wide, face);
}

// An unterminated name has its last unit zeroed in the stored copy, and the UTF-8 name is built
// from the same LF_FACESIZE - 1 units, so the two agree.
HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font)
        return nullptr;
    size_t length = 0;
    while (length < LF_FACESIZE && font->lfFaceName[length])
        ++length;
    LOGFONTW copy = *font;
    if (length == LF_FACESIZE)
        copy.lfFaceName[LF_FACESIZE - 1] = 0;
    return NewFont(
        copy, winapi::ToUtf8(std::u16string(font->lfFaceName, std::min<size_t>(length, LF_FACESIZE - 1))));
}

namespace {
// Shared by the narrow and wide creators: flag arguments become 0 or 1 and the rest are cut to a
// byte. The face name is left to the caller.
template <class LF>
void FillLogFont(LF& lf, int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                 DWORD quality, DWORD pitchAndFamily) {
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfStrikeOut = strikeOut ? 1 : 0;
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
}
} // namespace

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
    LOGFONTA lf{};
    FillLogFont(lf, height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                outPrecision, clipPrecision, quality, pitchAndFamily);
    if (face)
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
    LOGFONTW lf{};
    FillLogFont(lf, height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                outPrecision, clipPrecision, quality, pitchAndFamily);
    for (int i = 0; face && i < LF_FACESIZE - 1 && face[i]; ++i)
        lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
    // A negative count is refused here, while DrawText reads it as a NUL-terminated string.
    if (!text || count < 0)
        return FALSE;
    std::lock_guard guard(GetState().lock);
    return TextOutCore(dc, x, y, DecodeUtf8(text, count));
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    if (!text || count < 0)
        return FALSE;
    std::lock_guard guard(GetState().lock);
    return TextOutCore(dc, x, y, DecodeUtf16(text, count));
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size) {
    // Null text is allowed with a zero count and measures as empty: width 0, height one cell.
    if ((!text && count > 0) || count < 0)
        return FALSE;
    std::lock_guard guard(GetState().lock);
    return ExtentCore(dc, DecodeUtf8(text ? text : "", count), size);
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
    if ((!text && count > 0) || count < 0)
        return FALSE;
    std::lock_guard guard(GetState().lock);
    return ExtentCore(dc, DecodeUtf16(text ? text : u"", count), size);
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
    std::lock_guard guard(GetState().lock);
    return MetricsCore(dc, metrics);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
    return GetTextMetricsA(dc, metrics);
}

int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) {
    if (!text)
        return 0;
    std::lock_guard guard(GetState().lock);
    return DrawTextCore(dc, DecodeUtf8(text, count < 0 ? -1 : count), rect, format);
}

int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    if (!text)
        return 0;
    std::lock_guard guard(GetState().lock);
    return DrawTextCore(dc, DecodeUtf16(text, count < 0 ? -1 : count), rect, format);
}

namespace winapi {
// Resolves the font on demand and returns the family fontconfig reported for the matched face,
// which may be the fallback family; returns empty for an unknown handle or a font with no face.
std::string MatchedFontFamily(HFONT handle) {
    std::lock_guard guard(GetState().lock);
    Font* font = FindFont(handle);
    if (!font || !ResolveFont(*font))
        return {};
    return font->family;
}
} // namespace winapi

// GCC names an AddressSanitizer build by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define GDI_TEXT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GDI_TEXT_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(GDI_TEXT_ADDRESS_SANITIZER)
// fontconfig keeps a few blocks of its configuration parse unreachable for the life of the process;
// that is the library's own, not a leak of ours, so the leak checker is told to pass over it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
