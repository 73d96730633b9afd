/*
 * Keeps the settings as Preferences backed by the registry. The constructor sets defaults and
 * calls Load, which reapplies the defaults and then reads each named value from its own registry
 * value. When the UseProxy value is missing, Load instead imports the older packed text
 * strSettings in one of four layouts. The slate fields, font and origin come from their own
 * comma-separated texts, and Save writes the named values back. The getters go through
 * CountedRead, CountRead reloads everything every ReloadInterval calls, and the setters change
 * only memory until Save.
 */
#include "QuenlithSettings.h"

#include <vector>

#include "ORVTokenizer.h"
#include "RegistryValues.h"
#include "winapi/debugout.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

struct NamedDefault {
    const TCHAR* name;
    const TCHAR* value;
};

// The shared values and their defaults, in the order they are added (and saved).
const NamedDefault Defaults[] = {
    {_T("OutputFolder"), _T("")},    {_T("MaxQuality"), _T("1")},       {_T("FirstAC"), _T("1")},
    {_T("Blocky"), _T("0")},         {_T("Output50i"), _T("0")},        {_T("Output60i"), _T("1")},
    {_T("Native"), _T("0")},         {_T("SelfContainedAvi"), _T("0")}, {_T("MarkFrame"), _T("0")},
    {_T("Rotate"), _T("0")},         {_T("BurnTimecode"), _T("0")},     {_T("BurnFilename"), _T("0")},
    {_T("Green"), _T("0")},          {_T("NoRecompress"), _T("0")},     {_T("AudioTracks"), _T("0")},
    {_T("SlateFlag"), _T("0")},      {_T("Yuv10BitMode"), _T("0")},     {_T("YuvMarkMode"), _T("0")},
    {_T("UseProxy"), _T("1")},       {_T("ProxyOutputFolder"), _T("")}, {_T("ProxyFrameSize"), _T("1")},
    {_T("ProxyMarkFrame"), _T("1")}, {_T("Use709Color"), _T("0")},      {_T("HideConfigDialog"), _T("0")},
};

// Each field starts with an empty text; a non-empty SlateFields registry value replaces the whole
// list.
const TCHAR* const SlateFieldNames[] = {_T("ProgramName"), _T("UserClipName"), _T("SceneNo."),
                                        _T("TakeNo."),     _T("CreationDate"), _T("StartTimecode"),
                                        _T("Pulldown")};

// The numbers of an older packed line, in the order of the newest layout; absent ones stay 0.
struct LegacyValues {
    int maxQuality = 0, green = 0, firstAC = 0, blocky = 0, output60i = 0, output50i = 0;
    int selfContained = 0, native = 0, markFrame = 0, rotate = 0, burnTimecode = 0, burnFilename = 0;
    int noRecompress = 0, audioTracks = 0, slateFlag = 0;
    OrvText folder;
};

// Reads up to count "%d" numbers separated by white space; stops at the first that is not one.
std::vector<int> ReadNumbers(const TCHAR* text, size_t count) {
    // The vector always has count entries, so callers may index up to count - 1. A read that
    // consumes nothing stops the loop and leaves the rest at 0; e.g. "4 1 0" with count 5 gives 4,
    // 1, 0, 0, 0.
    std::vector<int> numbers(count, 0);
    const TCHAR* p = text;
    for (size_t i = 0; i < count; ++i) {
        TCHAR* end = nullptr;
        long value = OrvStrToL(p, &end, 10);
        if (end == p)
            break;
        numbers[i] = static_cast<int>(value);
        p = end;
    }
    return numbers;
}

// The folder follows the n-th blank, when that blank lies within the first `window` characters.
OrvText FolderAfterBlanks(const OrvText& text, int blanks, size_t window) {
    int seen = 0;
    for (size_t i = 0; i < text.size() && i < window; ++i) {
        // Every space counts, so spaces in the folder name itself matter only after the n-th
        // blank. For example, sixteen one-digit numbers put the 16th blank at index 31 and the
        // folder at 32; with no n-th blank inside the window the folder is empty.
        if (text[i] == ' ' && ++seen == blanks)
            return text.substr(i + 1);
    }
    return OrvText();
}

LegacyValues ParseLegacy(const OrvText& text) {
    LegacyValues v;
    // The first number picks the layout: 5, 4 or 3. Any other value, including a text with no
    // leading number, is read as the oldest layout, where that first number is MaxQuality itself.
    int layout = ReadNumbers(text.c_str(), 1)[0];
    if (layout == 5 || layout == 4) {
        // Layout 5 adds AudioTracks and SlateFlag after the two unused numbers, hence 18 numbers
        // against 16.
        size_t count = layout == 5 ? 18 : 16;
        std::vector<int> n = ReadNumbers(text.c_str(), count);
        // n[0] is the layout number, so the fields start at n[1]; Green sits second here, unlike
        // in layout 3.
        v.maxQuality = n[1];
        v.green = n[2];
        v.firstAC = n[3];
        v.blocky = n[4];
        v.output60i = n[5];
        v.output50i = n[6];
        v.selfContained = n[7];
        v.native = n[8];
        v.markFrame = n[9];
        v.rotate = n[10];
        v.burnTimecode = n[11];
        v.burnFilename = n[12];
        v.noRecompress = n[13];
        // n[14] and n[15] were never used.
        if (layout == 5) {
            v.audioTracks = n[16];
            v.slateFlag = n[17];
        }
        v.folder = FolderAfterBlanks(text, static_cast<int>(count), 48);
    } else if (layout == 3) {
        // Layout 3 carries no Green, NoRecompress, AudioTracks or SlateFlag, so those stay 0.
        std::vector<int> n = ReadNumbers(text.c_str(), 12);
        v.maxQuality = n[1];
        v.firstAC = n[2];
        v.blocky = n[3];
        v.output60i = n[4];
        v.output50i = n[5];
        v.selfContained = n[6];
        v.native = n[7];
        v.markFrame = n[8];
        v.rotate = n[9];
        v.burnTimecode = n[10];
        v.burnFilename = n[11];
        v.folder = FolderAfterBlanks(text, 12, 48);
    } else {
        // The oldest layout carries no layout number.
        std::vector<int> n = ReadNumbers(text.c_str(), 5);
        v.maxQuality = n[0];
        v.firstAC = n[1];
        v.blocky = n[2];
        v.output60i = n[3];
        v.output50i = n[4];
        v.folder = FolderAfterBlanks(text, 5, 20);
    }
    return v;
}

// The texts between separators, as the tokenizer delivers them.
std::vector<OrvText> Split(const TCHAR* text, const TCHAR* separators) {
    std::vector<OrvText> parts;
    ORVTokenizer tokenizer(separators, text);
    for (;;) {
        const TCHAR* token = tokenizer.NextToken();
        // The status is checked after each call, so the token of a failing call is never kept.
        if (tokenizer.GetStatus() != 0)
            break;
        parts.emplace_back(token);
    }
    return parts;
}

} // namespace

QuenlithSettings::QuenlithSettings(DWORD accessFlags)
    : m_accessFlags(accessFlags), m_slateOriginX(0), m_slateOriginY(0), m_readCount(0) {
    // Load calls SetDefaults again, so every value is set even when the registry holds nothing.
    SetDefaults();
    Load();
}

QuenlithSettings::~QuenlithSettings() = default;

void QuenlithSettings::SetDefaults() {
    Guard guard(m_lock);
    m_slateFont.SetValues(_T("Arial"), 40, 0, 700, 0xFFFFFF);
    // The slate fields, font and origin are reset on every call, but AddDefault leaves named
    // values that are already present. A reload therefore keeps unsaved named values unless the
    // registry read replaces them.
    m_slateFields.Clear();
    for (const TCHAR* name : SlateFieldNames)
        m_slateFields.Add(name, _T(""));
    m_slateOriginX = 100;
    m_slateOriginY = 200;
    for (const NamedDefault& d : Defaults)
        AddDefault(d.name, d.value);
}

bool QuenlithSettings::Load() {
    Guard guard(m_lock);
    SetDefaults();
    ORVString text;
    // A non-empty UseProxy value marks the per-name registry format; then every named value is
    // read from the registry value of the same name.
    RegReadString(_T("UseProxy"), text, m_accessFlags);
    if (!text.IsEmpty()) {
        std::vector<OrvText> names;
        ORVString *name = nullptr, *value = nullptr;
        // The names are copied out first because SetString's Find moves the map's one cursor,
        // which would break a walk done with GetFirst and GetNext.
        for (bool more = m_values.GetFirst(&name, &value); more; more = m_values.GetNext(&name, &value))
            names.emplace_back(name->GetText());
        for (const OrvText& n : names) {
            RegReadString(n.c_str(), text, m_accessFlags);
            SetString(n.c_str(), text.GetText());
        }
    } else if (!ImportLegacy()) {
        RegReadString(_T("OutputFolder"), text, m_accessFlags);
        SetString(_T("OutputFolder"), text.GetText());
    }

    RegReadString(_T("SlateFields"), text, m_accessFlags);
    if (!text.IsEmpty()) {
        m_slateFields.Clear();
        // Pairs "name,text" are separated by ';', so "SceneNo.,12;TakeNo.,3" gives two fields. A
        // piece with an empty name ends the list, and by then the old fields are already gone.
        for (const OrvText& piece : Split(text.GetText(), _T(";"))) {
            ORVTokenizer pair(_T(","), piece.c_str());
            OrvText fieldName = pair.NextToken();
            if (fieldName.empty())
                break;
            OrvText fieldText = pair.NextToken();
            m_slateFields.Add(fieldName.c_str(), fieldText.c_str());
        }
    }

    RegReadString(_T("SlateFont"), text, m_accessFlags);
    if (!text.IsEmpty()) {
        // Reads "face,size,style,weight,colour", e.g. "Arial,40,0,700,ffffff".
        ORVTokenizer font(_T(","), text.GetText());
        OrvText face = font.NextToken();
        int size = font.NextInt(10);
        int style = font.NextInt(10);
        int weight = font.NextInt(10);
        // The colour is hexadecimal ("ffffff"), which a number read refuses when it starts with a
        // letter, so it is read as a token.
        OrvText colourText = font.NextToken();
        // Read in base 16 with no end pointer, so "ffffff" gives 0xFFFFFF.
        COLORREF colour = static_cast<COLORREF>(OrvStrToL(colourText.c_str(), nullptr, 16));
        m_slateFont.SetValues(face.c_str(), size, style, weight, colour);
    }

    RegReadString(_T("SlateOrigin"), text, m_accessFlags);
    if (!text.IsEmpty()) {
        ORVTokenizer origin(_T(","), text.GetText());
        // For example, "100,200" sets X to 100 and Y to 200.
        m_slateOriginX = origin.NextInt(10);
        m_slateOriginY = origin.NextInt(10);
    }
    // Never fails: a packed text that reads empty leaves what SetDefaults set.
    return true;
}

bool QuenlithSettings::ImportLegacy() {
    Guard guard(m_lock);
    ORVString packed;
    RegReadString(_T("strSettings"), packed, m_accessFlags);
    // An absent or empty strSettings leaves the defaults in place, and Load then reads
    // OutputFolder alone.
    if (packed.IsEmpty())
        return false;
    // Every field is written, even one the layout lacks, so such values become 0 rather than keep
    // their defaults; e.g. layout 3 sets Green to 0. Values outside the old layouts, such as
    // UseProxy, keep theirs.
    LegacyValues v = ParseLegacy(OrvText(packed.GetText()));
    SetInt(_T("MaxQuality"), v.maxQuality);
    SetInt(_T("FirstAC"), v.firstAC);
    SetInt(_T("Blocky"), v.blocky);
    SetString(_T("OutputFolder"), v.folder.c_str());
    SetInt(_T("Output50i"), v.output50i);
    SetInt(_T("Output60i"), v.output60i);
    SetInt(_T("Native"), v.native);
    SetInt(_T("SelfContainedAvi"), v.selfContained);
    SetInt(_T("MarkFrame"), v.markFrame);
    SetInt(_T("Rotate"), v.rotate);
    SetInt(_T("BurnTimecode"), v.burnTimecode);
    SetInt(_T("BurnFilename"), v.burnFilename);
    SetInt(_T("Green"), v.green);
    SetInt(_T("NoRecompress"), v.noRecompress);
    SetInt(_T("AudioTracks"), v.audioTracks);
    SetInt(_T("SlateFlag"), v.slateFlag);
    return true;
}

bool QuenlithSettings::Save() {
    Guard guard(m_lock);
    ORVString *name = nullptr, *value = nullptr;
    // Walks in the order the names were first added, which is the order of the Defaults table.
    for (bool more = m_values.GetFirst(&name, &value); more; more = m_values.GetNext(&name, &value)) {
        // A value that cannot be written is skipped; the rest still go.
        RegWriteValue(HKEY_CURRENT_USER, value->GetText(), RegKindText,
                      static_cast<DWORD>(value->GetLength()), name->GetText(), ORV_SETTINGS_KEY,
                      m_accessFlags);
        // The debugger line is UTF-8 and goes through OutputDebugStringA in both builds.
        OutputDebugStringA((OrvToUtf8(name->GetText()) + " = " + OrvToUtf8(value->GetText()) + "\n").c_str());
    }
    // True even when some writes failed.
    return true;
}

void QuenlithSettings::CountRead() {
    // With an interval of N, the N-th, 2N-th and later calls reload from the registry; Load does
    // not reset the counter.
    if (++m_readCount % ReloadInterval == 0)
        Load();
}

int QuenlithSettings::ReadInt(const TCHAR* name) {
    // Every integer getter comes through here. A name must match its Defaults entry exactly, since
    // GetInt reads a missing name as 0.
    return CountedRead([&] { return GetInt(name); });
}

int QuenlithSettings::GetMaxQuality() {
    return ReadInt(_T("MaxQuality"));
}
int QuenlithSettings::GetFirstAC() {
    return ReadInt(_T("FirstAC"));
}
int QuenlithSettings::GetBlocky() {
    return ReadInt(_T("Blocky"));
}
int QuenlithSettings::GetOutput50i() {
    return ReadInt(_T("Output50i"));
}
int QuenlithSettings::GetOutput60i() {
    return ReadInt(_T("Output60i"));
}
int QuenlithSettings::GetNative() {
    return ReadInt(_T("Native"));
}
int QuenlithSettings::GetSelfContainedAvi() {
    return ReadInt(_T("SelfContainedAvi"));
}
int QuenlithSettings::GetMarkFrame() {
    return ReadInt(_T("MarkFrame"));
}
int QuenlithSettings::GetRotate() {
    return ReadInt(_T("Rotate"));
}
int QuenlithSettings::GetBurnTimecode() {
    return ReadInt(_T("BurnTimecode"));
}
int QuenlithSettings::GetBurnFilename() {
    return ReadInt(_T("BurnFilename"));
}
int QuenlithSettings::GetGreen() {
    return ReadInt(_T("Green"));
}
int QuenlithSettings::GetNoRecompress() {
    return ReadInt(_T("NoRecompress"));
}
int QuenlithSettings::GetAudioTracks() {
    return ReadInt(_T("AudioTracks"));
}
int QuenlithSettings::GetSlateFlag() {
    return ReadInt(_T("SlateFlag"));
}
int QuenlithSettings::GetYuv10BitMode() {
    return ReadInt(_T("Yuv10BitMode"));
}
int QuenlithSettings::GetYuvMarkMode() {
    return ReadInt(_T("YuvMarkMode"));
}
int QuenlithSettings::GetUseProxy() {
    return ReadInt(_T("UseProxy"));
}
int QuenlithSettings::GetProxyMarkFrame() {
    return ReadInt(_T("ProxyMarkFrame"));
}

ORVString QuenlithSettings::GetOutputFolder() {
    // String getters return copies made under the lock, so a later reload leaves the caller's text
    // as it was.
    return CountedRead([&] { return GetString(_T("OutputFolder")); });
}
ORVString QuenlithSettings::GetProxyOutputFolder() {
    return CountedRead([&] { return GetString(_T("ProxyOutputFolder")); });
}
VelFont QuenlithSettings::GetSlateFont() {
    return CountedRead([&] { return m_slateFont; });
}
int QuenlithSettings::GetSlateOriginX() {
    return CountedRead([&] { return m_slateOriginX; });
}
int QuenlithSettings::GetSlateOriginY() {
    return CountedRead([&] { return m_slateOriginY; });
}

ORVMap QuenlithSettings::GetSlateFields() {
    // Copies pair by pair with GetAt, which moves m_slateFields' cursor. The loop ends at the
    // first index GetAt refuses, and the caller gets an independent map.
    return CountedRead([&] {
        ORVMap copy;
        ORVString key, value;
        for (unsigned i = 0; m_slateFields.GetAt(i, key, value); ++i)
            copy.Add(key.GetText(), value.GetText());
        return copy;
    });
}

// Setters change only the in-memory value and do not count as reads; nothing reaches the registry
// until Save.
void QuenlithSettings::SetMaxQuality(int value) {
    SetInt(_T("MaxQuality"), value);
}
void QuenlithSettings::SetFirstAC(int value) {
    SetInt(_T("FirstAC"), value);
}
void QuenlithSettings::SetBlocky(int value) {
    SetInt(_T("Blocky"), value);
}
void QuenlithSettings::SetOutput50i(int value) {
    SetInt(_T("Output50i"), value);
}
void QuenlithSettings::SetOutput60i(int value) {
    SetInt(_T("Output60i"), value);
}
void QuenlithSettings::SetNative(int value) {
    SetInt(_T("Native"), value);
}
void QuenlithSettings::SetSelfContainedAvi(int value) {
    SetInt(_T("SelfContainedAvi"), value);
}
void QuenlithSettings::SetMarkFrame(int value) {
    SetInt(_T("MarkFrame"), value);
}
void QuenlithSettings::SetRotate(int value) {
    SetInt(_T("Rotate"), value);
}
void QuenlithSettings::SetBurnTimecode(int value) {
    SetInt(_T("BurnTimecode"), value);
}
void QuenlithSettings::SetBurnFilename(int value) {
    SetInt(_T("BurnFilename"), value);
}
void QuenlithSettings::SetGreen(int value) {
    SetInt(_T("Green"), value);
}
void QuenlithSettings::SetNoRecompress(int value) {
    SetInt(_T("NoRecompress"), value);
}
void QuenlithSettings::SetAudioTracks(int value) {
    SetInt(_T("AudioTracks"), value);
}
void QuenlithSettings::SetSlateFlag(int value) {
    SetInt(_T("SlateFlag"), value);
}
void QuenlithSettings::SetYuv10BitMode(int value) {
    SetInt(_T("Yuv10BitMode"), value);
}
void QuenlithSettings::SetYuvMarkMode(int value) {
    SetInt(_T("YuvMarkMode"), value);
}
void QuenlithSettings::SetUseProxy(int value) {
    SetInt(_T("UseProxy"), value);
}
void QuenlithSettings::SetProxyMarkFrame(int value) {
    SetInt(_T("ProxyMarkFrame"), value);
}
void QuenlithSettings::SetOutputFolder(const TCHAR* value) {
    SetString(_T("OutputFolder"), value);
}
void QuenlithSettings::SetProxyOutputFolder(const TCHAR* value) {
    SetString(_T("ProxyOutputFolder"), value);
}
void QuenlithSettings::SetProxyFrameSize(const TCHAR* value) {
    // A null value stores the empty text, as in SetString.
    SetString(_T("ProxyFrameSize"), value);
}
