#include "MxfFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "OrvChar.h"
#include "OrvLog.h"
#include "QuenlithSettings.h"
#include "Slate.h"
#include "VelFilePath.h"
#include "winapi/byteorder.h"

namespace {

// What the walk does with a packet of each key.
enum class PacketKind {
    LocalSet,        // a header set: its items are decoded
    SoundDescriptor, // a header set that also marks the file as sound
    // Essence elements: the first ends the walk.
    DvEssence,
    AvcEssence,
    SoundEssence,
    MaterialPackage, // only its PackageUID is taken: it names the clip every file of it belongs to
    Other,           // skipped
};

struct KeyRow {
    uint8_t key[16];
    PacketKind kind;
};

// Compared in this order, all 16 bytes.
const KeyRow Keys[] = {
    // CDCI picture essence descriptor
    {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00},
     PacketKind::LocalSet},
    // MPEG video descriptor
    {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x51, 0x00},
     PacketKind::LocalSet},
    // index table segment
    {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00},
     PacketKind::LocalSet},
    // DV-DIF clip-wrapped essence element
    {{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01},
     PacketKind::DvEssence},
    // AVC-Intra picture essence element
    {{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01},
     PacketKind::AvcEssence},
    // AES3 audio essence descriptor
    {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x47, 0x00},
     PacketKind::SoundDescriptor},
    // AES3 clip-wrapped sound essence element
    {{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x04, 0x01},
     PacketKind::SoundEssence},
    // timecode component
    {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x00},
     PacketKind::LocalSet},
    // material package
    {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x36, 0x00},
     PacketKind::MaterialPackage},
#ifdef ORV_WIDE
    // essence container data
    {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x23, 0x00},
     PacketKind::LocalSet},
#endif
};

PacketKind Classify(const uint8_t* key) {
    for (const KeyRow& row : Keys)
        if (std::memcmp(key, row.key, 16) == 0)
            return row.kind;
    return PacketKind::Other;
}

// The most a card's file system lets one file hold.
constexpr uint64_t CutSoundLimit = 0xFFFFFFFFull;

float Rational(uint32_t numerator, uint32_t denominator, float whenZero) {
    if (denominator == 0)
        return whenZero;
    return static_cast<float>(static_cast<int32_t>(numerator)) /
           static_cast<float>(static_cast<int32_t>(denominator));
}

} // namespace

const char* MxfParseErrorText(MxfParseError error) {
    switch (error) {
    case MxfOk:
        return "";
    case MxfCannotOpen:
        return "the file cannot be opened";
    case MxfNotMxf:
        return "not an MXF file: it does not begin with a KLV key";
    case MxfBadLength:
        return "damaged MXF file: a KLV length is longer than any file can be";
    case MxfPastEnd:
        return "truncated or damaged MXF file: a packet runs past the end of its file or set";
    case MxfNoProgress:
        return "damaged MXF file: its packets cannot be walked";
    case MxfShortItem:
        return "damaged MXF file: a header item is shorter than its value";
    case MxfSetTooLarge:
        return "damaged MXF file: a header set is too large";
    case MxfZeroDuration:
        return "the essence has no duration";
    case MxfFrameSizeMismatch:
        return "the frame sizes do not fit the essence";
    case MxfAudioSlotsFull:
        return "more sound essence than the reader has room for";
    case MxfNoEssence:
        return "no DV, AVC-Intra or sound essence of a known kind was found";
    case MxfNotRegular:
        return "not a regular file";
    }
    return "unknown reason";
}

std::string CMxfFile::GetParseReason() const {
    std::string reason = MxfParseErrorText(m_parseError);
    if (m_parseError == MxfCannotOpen && m_openError != 0)
        reason +=
            " (" + winapi::MediaOpenFailureText({-1, winapi::MediaOpenFailure::System, m_openError}) + ")";
    return reason;
}

CMxfFile::CMxfFile(const TCHAR* path) {
    if (path)
        m_strFile = path;
    for (auto& slate : m_slates)
        slate = std::make_unique<Slate>();
}

CMxfFile::~CMxfFile() {
    Close();
}

bool CMxfFile::Open(const TCHAR* path, DWORD flags) {
    return Parse(path, flags) != ParseFailed;
}

bool CMxfFile::OpenOrReport(CCaller* caller) {
    if (Parse(nullptr, 1) == ParseVideo)
        return true;
    if (caller) {
        VelFilePath path(m_strFile.GetText());
        ORVString text;
        text.Format(_T("\r\nWarning: The file %s was not recognized as a video MXF file\r\n"),
                    path.GetName().GetText());
        caller->ShowMessage(text, 0, true);
        caller->aborted = true;
    }
    return false;
}

bool CMxfFile::ReadKey() {
    DWORD got = 0;
    if (!m_file.Read(m_key, 16, &got))
        return false;
    return m_key[0] == 0x06 && m_key[1] == 0x0E;
}

int64_t CMxfFile::ReadBerLength() {
    uint8_t first = 0;
    if (!m_file.Read(&first, 1))
        return BerUnreadable;
    if (first < 0x80)
        return first;
    // Eight length bytes are the most a 64-bit length can take; longer forms cannot be honest.
    int count = first & 0x7F;
    if (count > 8)
        return BerTooLong;
    uint8_t bytes[8];
    if (count > 0 && !m_file.Read(bytes, static_cast<DWORD>(count)))
        return BerUnreadable;
    uint64_t value = winapi::ReadBE(bytes, count);
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return BerTooLong;
    return static_cast<int64_t>(value);
}

void CMxfFile::Close() {
    m_file.Close();
    CloseAudioFiles();
}

void CMxfFile::CloseAudioFiles() {
    for (RandomAccessFile& audio : m_fdAudio)
        audio.Close();
    m_audioCut.fill(false);
}

void CMxfFile::SetCodedWidth(int code) {
    m_codedWidth = FrameTableValue(CodedWidthTable, code);
}

int CMxfFile::Fail(MxfParseError error) {
    m_parseError = error;
    m_file.Close();
    return ParseFailed;
}

int CMxfFile::Parse(const TCHAR* path, DWORD flags) {
    if (path)
        m_strFile = path;
    m_parseError = MxfOk;
    m_openError = 0;
    m_essenceCut = false;
    m_file.Close();
    if (!m_file.Open(m_strFile.GetText(), flags)) {
        const winapi::MediaFile& refusal = m_file.GetOpenFailure();
        if (refusal.failure == winapi::MediaOpenFailure::NotRegular)
            return Fail(MxfNotRegular);
        m_openError = refusal.error;
        return Fail(MxfCannotOpen);
    }
    const int64_t fileSize = m_file.Size();
    if (!ReadKey())
        return Fail(MxfNotMxf);

    bool firstPacket = true;
    bool audio = false;
    int editUnitCounts = 0;
    int result = ParseFailed;
    MxfParseError error = MxfNoEssence;
    while (true) {
        int64_t length = ReadBerLength();
        if (length == 0)
            break;
        if (length < 0) {
            // A length cut off by the end of the file is a truncation; one too long to be honest is bad.
            error = length == BerUnreadable ? MxfPastEnd : MxfBadLength;
            break;
        }
        const PacketKind kind = Classify(m_key);
        if (firstPacket) {
            firstPacket = false;
            m_headerComplete = m_key[2] != 0;
            if (!m_headerComplete) {
                m_file.Close();
                return ParseVideo;
            }
        }
        const int64_t position = m_file.Tell();
        const bool essence = kind == PacketKind::DvEssence || kind == PacketKind::AvcEssence ||
                             kind == PacketKind::SoundEssence;
        // A copy cut short inside its essence still holds the frames and sound before the cut: the
        // clip is read up to there. A cut anywhere before the essence leaves nothing to trust.
        int64_t held = length;
        if (position > 0 && essence && length > fileSize - position && fileSize > position) {
            held = fileSize - position;
            m_essenceCut = true;
            char note[160];
            std::snprintf(note, sizeof note,
                          "the essence is cut short: the file holds %lld of its %lld bytes",
                          static_cast<long long>(held), static_cast<long long>(length));
            LogText(ORV_LOG_WARNING, (OrvToUtf8(m_strFile.GetText()) + ": " + note).c_str());
        }
        if (position <= 0 || held > fileSize - position) {
            error = MxfPastEnd;
            break;
        }
        bool ended = false;
        switch (kind) {
        case PacketKind::SoundDescriptor:
            audio = true;
            [[fallthrough]];
        case PacketKind::LocalSet:
            if (!ReadLocalSet(length, audio, editUnitCounts)) {
                error = m_parseError;
                ended = true;
            }
            break;
        case PacketKind::DvEssence:
        case PacketKind::AvcEssence:
        case PacketKind::SoundEssence: {
            ended = true;
            if (audio) {
                if (m_audioHandleCount >= MxfAudioSlots) {
                    error = MxfAudioSlotsFull;
                    break;
                }
                if (m_audioDuration <= 0) {
                    error = MxfZeroDuration;
                    break;
                }
                // Silence stands in for sound past a cut only where the header agrees with itself
                // about how long the sound is, and within what one card file can hold: a length
                // damaged past the file's end is not taken for hours of silence.
                if (m_essenceCut && (m_audioQuantizationBits == 0 || m_audioQuantizationBits % 8 != 0 ||
                                     static_cast<uint64_t>(length) > CutSoundLimit ||
                                     static_cast<uint64_t>(length) / (m_audioQuantizationBits / 8) !=
                                         static_cast<uint64_t>(m_audioDuration) ||
                                     static_cast<uint64_t>(length) % (m_audioQuantizationBits / 8) != 0)) {
                    error = MxfPastEnd;
                    break;
                }
                uint64_t perUnit = static_cast<uint64_t>(length) / static_cast<uint64_t>(m_audioDuration);
                if (perUnit > std::numeric_limits<uint32_t>::max()) {
                    error = MxfFrameSizeMismatch;
                    break;
                }
                // The whole declared length stays the sound's: past the cut it reads as silence.
                m_audioEssenceOffset = position;
                m_audioEssenceLength = length;
                m_fdAudio[m_audioHandleCount].Close();
                m_fdAudio[m_audioHandleCount].TakeHandle(m_file);
                m_audioCut[size_t(m_audioHandleCount)] = m_essenceCut;
                ++m_audioHandleCount;
                m_audioBytesPerEditUnit = static_cast<DWORD>(perUnit);
                m_editUnitSize = static_cast<DWORD>(perUnit);
                result = ParseAudio;
                break;
            }
            if (m_videoDuration <= 0) {
                error = MxfZeroDuration;
                break;
            }
            bool sizesFromIndex = kind == PacketKind::AvcEssence;
#ifdef ORV_WIDE
            sizesFromIndex = true;
#endif
            // No frame of the format is larger: a size beyond it is damage, never one to read or
            // allocate.
            const uint64_t largest = static_cast<uint64_t>(LargestFrameBytes(m_frameFormat));
            if (sizesFromIndex) {
                // The index's sizes must describe frames of the format that lie inside the essence.
                uint64_t first = m_firstFrameSize;
                uint64_t next = m_nextFrameSize;
                uint64_t frames = static_cast<uint64_t>(m_videoDuration);
                if (kind != PacketKind::AvcEssence)
                    next = first; // DIF frames all have the first frame's size
                bool fits = first > 0 && first <= largest && first <= static_cast<uint64_t>(length) &&
                            (frames == 1 || (next > 0 && next <= largest &&
                                             (frames - 1) <= (static_cast<uint64_t>(length) - first) / next));
                if (!fits) {
                    error = MxfFrameSizeMismatch;
                    break;
                }
            } else {
                uint64_t size =
                    static_cast<uint64_t>(length) / static_cast<uint64_t>(m_videoDuration) / 1000 * 1000;
                if (size > largest) {
                    error = MxfFrameSizeMismatch;
                    break;
                }
                m_firstFrameSize = static_cast<DWORD>(size);
                m_editUnitSize = static_cast<DWORD>(size);
            }
            // Frame sizes come from the declared length above; frames are read only where the file
            // holds them.
            m_videoEssenceOffset = position;
            m_videoEssenceLength = held;
            result = ParseVideo;
            break;
        }
        case PacketKind::MaterialPackage:
            // A package this reader cannot make out is passed over as any other packet is: the
            // files of a clip are read without it.
            if (ReadMaterialPackage(length))
                break;
            [[fallthrough]];
        case PacketKind::Other:
            // The seek must land where the packet ends: anything else would walk in circles.
            if (m_file.Seek(position + length, FILE_BEGIN) != position + length) {
                error = MxfNoProgress;
                ended = true;
            }
            break;
        }
        if (ended || !ReadKey())
            break;
    }

    if (result == ParseFailed) {
        m_parseError = error;
        m_file.Close();
    }
    if (!audio)
        m_height = FrameTableValue(FrameHeightTable, m_frameFormat);
    SetCodedWidth(m_frameFormat);
    return result;
}

bool CMxfFile::ReadLocalSet(int64_t length, bool audio, int& editUnitCounts) {
    if (length > MaxLocalSetBytes) {
        m_parseError = MxfSetTooLarge;
        return false;
    }
    std::vector<uint8_t> set(static_cast<size_t>(length));
    if (!m_file.Read(set.data(), static_cast<DWORD>(length))) {
        m_parseError = MxfPastEnd;
        return false;
    }
    size_t offset = 0;
    while (offset < set.size()) {
        if (set.size() - offset < 4) {
            m_parseError = MxfPastEnd;
            return false;
        }
        uint16_t tag = winapi::ReadBE16(&set[offset]);
        uint32_t itemLength = winapi::ReadBE16(&set[offset + 2]);
        offset += 4;
        if (itemLength > set.size() - offset) {
            m_parseError = MxfPastEnd;
            return false;
        }
        if (!DecodeItem(tag, &set[offset], itemLength, audio, editUnitCounts)) {
            m_parseError = MxfShortItem;
            return false;
        }
        offset += itemLength;
    }
    return true;
}

bool CMxfFile::ReadMaterialPackage(int64_t length) {
    const int64_t start = m_file.Tell();
    if (length > MaxLocalSetBytes || start < 0)
        return false;
    std::vector<uint8_t> set(static_cast<size_t>(length));
    if (!m_file.Read(set.data(), static_cast<DWORD>(length))) {
        m_file.Seek(start, FILE_BEGIN);
        return false;
    }
    for (size_t offset = 0; set.size() - offset >= 4;) {
        const uint16_t tag = winapi::ReadBE16(&set[offset]);
        const size_t itemLength = winapi::ReadBE16(&set[offset + 2]);
        offset += 4;
        if (itemLength > set.size() - offset)
            break;
        if (tag == 0x4401 && itemLength == sizeof m_materialPackageUid) {
            std::memcpy(m_materialPackageUid, &set[offset], sizeof m_materialPackageUid);
            m_hasMaterialPackage = true;
            break;
        }
        offset += itemLength;
    }
    return true;
}

// The tags the reader takes, whatever set they stand in; the sizes are the SMPTE 377 sizes of the
// values. Every other tag is passed over.
const CMxfFile::ItemRow CMxfFile::ItemRows[] = {
    {0x1501, 8, // StartTimecode
     [](CMxfFile& f, const ItemValue& item) {
         f.m_startPosition = static_cast<int64_t>(winapi::ReadBE64(item.bytes));
     }},
    {0x1502, 2, // RoundedTimecodeBase
     [](CMxfFile& f, const ItemValue& item) { f.m_timecodeBase = static_cast<int>(item.words[0]); }},
    {0x1503, 1, // DropFrame
     [](CMxfFile& f, const ItemValue& item) {
         f.m_dropFrame = static_cast<int>(item.words[0]);
         f.SplitStartTimecode();
     }},
    {0x3001, 8, // SampleRate
     [](CMxfFile& f, const ItemValue& item) {
         (item.audio ? f.m_audioSampleRate : f.m_frameRate) = Rational(item.words[0], item.words[1], 0.0f);
     }},
    {0x3002, 8, // ContainerDuration
     [](CMxfFile& f, const ItemValue& item) {
         (item.audio ? f.m_audioDuration : f.m_videoDuration) =
             static_cast<int64_t>(winapi::ReadBE64(item.bytes));
     }},
    {0x3201, 16, // PictureEssenceCoding
     [](CMxfFile& f, const ItemValue& item) {
         MxfLabelFormat format = FormatFromCodingLabel(item.bytes[13], item.bytes[14], item.bytes[15]);
         f.m_pixelAspect = format.pixelAspect;
         if (format.code != KeepFormat)
             f.m_frameFormat = format.code;
     }},
    {0x3202, 4, // StoredHeight
     [](CMxfFile& f, const ItemValue& item) { f.m_height = static_cast<int>(item.words[0]); }},
    {0x3203, 4, // StoredWidth
     [](CMxfFile& f, const ItemValue& item) { f.m_width = static_cast<int>(item.words[0]); }},
    {0x320E, 8, // AspectRatio
     [](CMxfFile& f, const ItemValue& item) {
         f.m_aspectRatio = Rational(item.words[0], item.words[1], 1.0f);
     }},
    {0x3D01, 4, // QuantizationBits
     [](CMxfFile& f, const ItemValue& item) {
         (item.audio ? f.m_audioQuantizationBits : f.m_videoQuantizationBits) = item.words[0];
     }},
    {0x3F05, 4, // EditUnitByteCount: the first gives frame 0's size, the second every later frame's
     [](CMxfFile& f, const ItemValue& item) {
#ifdef ORV_WIDE
         if (item.audio)
             return;
#endif
         if (item.editUnitCounts == 0) {
             f.m_firstFrameSize = item.words[0];
             f.m_editUnitSize = item.words[0];
         } else if (item.editUnitCounts == 1) {
             f.m_nextFrameSize = item.words[0];
         }
         ++item.editUnitCounts;
     }},
#ifdef ORV_WIDE
    {0x2701, 32, // LinkedPackageUID
     [](CMxfFile& f, const ItemValue& item) {
         std::memcpy(f.m_linkedPackageUid, item.bytes, sizeof f.m_linkedPackageUid);
     }},
#endif
};

bool CMxfFile::DecodeItem(uint16_t tag, const uint8_t* value, uint32_t length, bool audio,
                          int& editUnitCounts) {
    const ItemRow* row = std::find_if(std::begin(ItemRows), std::end(ItemRows),
                                      [tag](const ItemRow& r) { return r.tag == tag; });
    if (row == std::end(ItemRows))
        return true; // a tag the reader passes over
    if (length < row->leastSize)
        return false;
    // The value gathered big-endian into words of four bytes (a shorter tail makes a smaller word).
    uint32_t words[ItemWords] = {};
    uint32_t gathered = length < ItemWords * 4 ? length : ItemWords * 4;
    for (uint32_t i = 0; i < gathered; i += 4) {
        uint32_t n = gathered - i < 4 ? gathered - i : 4;
        words[i / 4] = static_cast<uint32_t>(winapi::ReadBE(value + i, static_cast<int>(n)));
    }
    row->handle(*this, ItemValue{value, words, audio, editUnitCounts});
    return true;
}

void CMxfFile::SplitStartTimecode() {
    if (m_timecodeBase < 24 || m_timecodeBase > 30)
        return;
    // 64-bit throughout: a 32-bit count times 1001 overflows past about 19 hours.
    int64_t n = m_startPosition;
    if (n < 0 || n > std::numeric_limits<int64_t>::max() / 1001 - 1000)
        return;
    if (m_dropFrame)
        n = (n * 1001 + 1000) / 1000;
    const int64_t base = m_timecodeBase;
    m_frames = static_cast<int>(n % base);
    m_seconds = static_cast<int>((n / base) % 60);
    m_minutes = static_cast<int>((n / base / 60) % 60);
    m_hours = static_cast<int>((n / base / 3600) % 24);
}

bool CMxfFile::MarkHdFormat() {
    if (!IsDVFamilyCode(m_frameFormat))
        m_hdFormat = true;
    return true;
}

bool CMxfFile::FrameExtent(int64_t n, int64_t& offset, DWORD& size) const {
    if (n < 0)
        return false;
    const uint64_t length = static_cast<uint64_t>(m_videoEssenceLength);
    const uint64_t frame = static_cast<uint64_t>(n);
    uint64_t start;
    if (IsAvcIntraCode(m_frameFormat)) {
        if (frame == 0) {
            start = 0;
            size = m_firstFrameSize;
        } else {
            size = m_nextFrameSize;
            if (size == 0 || m_firstFrameSize > length || frame - 1 > (length - m_firstFrameSize) / size)
                return false;
            start = m_firstFrameSize + (frame - 1) * size;
        }
    } else {
        size = m_firstFrameSize;
        if (size == 0 || frame > length / size)
            return false;
        start = frame * size;
    }
    // Frame 0 too is checked: an essence shorter than one frame has none to give.
    if (size == 0 || start > length || size > length - start)
        return false;
    offset = m_videoEssenceOffset + static_cast<int64_t>(start);
    return true;
}

int64_t CMxfFile::GetHeldFrameCount() const {
    // Frames lie in order, so those held are a first run of them.
    int64_t low = 0, high = std::max<int64_t>(m_videoDuration, 0);
    int64_t offset = 0;
    DWORD size = 0;
    while (low < high) {
        // The upper middle, without the sum that a duration near the largest count overflows.
        const int64_t middle = high - (high - low) / 2;
        if (FrameExtent(middle - 1, offset, size))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

ClipRefusal CheckVideoClip(const CMxfFile& file) {
    if (!file.IsHeaderComplete())
        return ClipRefusal::Unfinished;
    VideoClipFacts facts;
    facts.rate = file.GetFrameRate();
    facts.frames = file.GetDuration();
    facts.format = file.GetFormat();
    facts.width = FrameTableValue(DisplayWidthTable, facts.format);
    facts.height = file.GetHeight();
    facts.heldFrames = file.GetHeldFrameCount();
    return CheckVideoClip(facts);
}

DWORD CMxfFile::ReadFrame(BYTE* buffer, int64_t n, DWORD capacity) {
    if (!buffer || n < 0 || !m_file.IsOpen())
        return 0;
    int64_t offset = 0;
    DWORD size = 0;
    if (!FrameExtent(n, offset, size) || size > capacity)
        return 0;
    if (m_file.Seek(offset, FILE_BEGIN) != offset)
        return 0;
    DWORD got = 0;
    m_file.Read(buffer, size, &got);
    return got;
}

ORVString CMxfFile::AudioPath(const TCHAR* name, bool besideFolder) const {
    VelFilePath path(m_strFile.GetText());
    if (besideFolder) {
        path.UpFolder(nullptr, true, 1);
        path.AddFolder(_T("AUDIO"));
    }
    return path.SetParts(nullptr, nullptr, name);
}

int CMxfFile::WalkSound(CMxfFile& sound, const ORVString& path, bool needed) {
    const int result = sound.Parse(path.GetText(), 1);
    bool absent = false;
    const std::string why = SoundRefusal(sound, result, absent);
    if (why.empty() && !absent)
        return result;
    // The first needed file refused for what it holds is the one the user hears of; a file that is
    // not there at all is missing sound, said by the caller as it always was.
    if (needed && m_audioRefusal.empty() && !absent)
        m_audioRefusal = OrvToUtf8(path.GetText()) + ": " + why;
    return ParseFailed;
}

std::string CMxfFile::SoundRefusal(const CMxfFile& sound, int result, bool& absent) const {
    absent = false;
    if (result == ParseFailed) {
        absent = sound.m_parseError == MxfCannotOpen &&
                 (sound.m_openError == ENOENT || sound.m_openError == ENOTDIR);
        return absent ? std::string() : "it cannot be read as sound: " + sound.GetParseReason();
    }
    if (result != ParseAudio)
        return "it is not a sound file: it holds pictures";
    if (!(sound.m_audioSampleRate > 0.0f))
        return "it is not sound: it has no sample rate";
    // Every file of a clip carries the clip's material package; one naming another package is
    // another clip's, whatever its name says. A file without one is not judged by it.
    if (m_hasMaterialPackage && sound.m_hasMaterialPackage &&
        std::memcmp(m_materialPackageUid, sound.m_materialPackageUid, sizeof m_materialPackageUid) != 0)
        return "it belongs to another clip: its material package is not this clip's";
    // Sound for every picture of the clip, once the clip's pictures are known (a video file was
    // walked). Writers that round each frame's share down are a sample a frame short at most.
    if (m_videoEssenceOffset > 0 && m_videoDuration > 0 && m_frameRate > 0.0f) {
        int64_t held = sound.m_audioDuration;
        const DWORD bits = sound.m_audioQuantizationBits;
        if (bits > 0 && bits % 8 == 0)
            held = std::min<int64_t>(held, sound.m_audioEssenceLength / (bits / 8));
        const double frames = static_cast<double>(m_videoDuration);
        const double needed = std::floor(frames * double(sound.m_audioSampleRate) / double(m_frameRate));
        if (double(held) + frames < needed) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "it holds %lld samples of sound where the clip's %lld frames need %.0f",
                          static_cast<long long>(held), static_cast<long long>(m_videoDuration), needed);
            return text;
        }
    }
    return {};
}

bool CMxfFile::ReadAllAudioHeaders(const TCHAR* path, int mode) {
    if (path && path[0])
        m_strFile = path;
    if (m_strFile.IsEmpty()) {
        ORVAssert(false, "CMxfFile::ReadAllAudioHeaders. m_strFile.GetLength()");
        return false;
    }
    CloseAudioFiles();
    VelFilePath clip(m_strFile.GetText());
    ORVString names[4];
    for (int i = 0; i < 4; ++i)
        names[i].Format(_T("%s0%d"), clip.GetName().GetText(), i);

    int tracks = QuenlithSettings().GetAudioTracks();
    // DVCPRO HD clips (and clips of unknown format) carry four tracks, of which tracks 3 and 4 can
    // be the pair chosen.
    const bool fourTracks =
        IsDvcproHDCode(m_frameFormat) || ProfileOf(m_frameFormat).family == FormatFamily::None;
    const bool highPair = tracks != 0 && fourTracks;
    auto isFound = [&](const int(&r)[4]) {
        if (highPair)
            return tracks == 1 ? (r[2] & r[3]) != 0 : (r[0] & r[1] & r[2] & r[3]) != 0;
        return (r[0] & r[1]) != 0;
    };
    auto isNeeded = [&](int i) { return highPair ? tracks != 1 || i >= 2 : i < 2; };

    std::unique_ptr<CMxfFile> files[4];
    int results[4] = {};
    bool found = false;
    m_audioRefusal.clear();
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
        for (int i = 0; i < 4; ++i) {
            files[i] = std::make_unique<CMxfFile>();
            results[i] = WalkSound(*files[i], AudioPath(names[i].GetText(), attempt == 0), isNeeded(i));
            // A file that is not the clip's sound gives nothing, as a missing one does.
            if (results[i] == ParseFailed)
                files[i] = std::make_unique<CMxfFile>();
        }
        found = isFound(results);
    }
    if (found) {
        m_audioRefusal.clear();
        for (int i = 0; i < 4; ++i) {
            m_fdAudio[i].TakeHandle(files[i]->m_fdAudio[0]);
            m_audioCut[size_t(i)] = files[i]->m_essenceCut;
        }
    }
    // With tracks 3 and 4 chosen those are the pair the clip was found by, so they are the pair read
    // as left and right; reading files 00 and 01 would give nothing when only 02 and 03 exist.
    m_converterPair = highPair && tracks == 1 ? 2 : 0;
    if (mode == 2)
        CloseAudioFiles();
    const CMxfFile& parameters = *files[tracks == 1 && fourTracks ? 2 : 0];
    m_audioQuantizationBits = parameters.m_audioQuantizationBits;
    m_audioSampleRate = parameters.m_audioSampleRate;
    m_audioDuration = parameters.m_audioDuration;
    m_audioEssenceOffset = parameters.m_audioEssenceOffset;
    m_audioEssenceLength = parameters.m_audioEssenceLength;
    return found;
}

DWORD CMxfFile::ReadAudioChannel(int slot, BYTE* buffer, DWORD count) {
    RandomAccessFile& audio = m_fdAudio[slot];
    if (!audio.IsOpen() || !buffer)
        return 0;
    int64_t end = m_audioEssenceOffset + m_audioEssenceLength;
    int64_t position = audio.Tell();
    if (position >= end)
        return 0;
    int64_t left = end - position;
    DWORD wanted = left < static_cast<int64_t>(count) ? static_cast<DWORD>(left) : count;
    DWORD got = 0;
    audio.Read(buffer, wanted, &got);
    if (got < wanted && m_audioCut[size_t(slot)]) {
        // Past the cut of a sound file copied short: silence, and the position moves on as if read.
        std::memset(buffer + got, 0, wanted - got);
        audio.Seek(position + wanted, FILE_BEGIN);
        got = wanted;
    }
    return got;
}

DWORD CMxfFile::GetMxfAudioL(BYTE* buffer, DWORD count) {
    ORVAssert(m_fdAudio[m_converterPair].IsOpen(), "CMXfFile::GetMxfAudioL. m_fd_audio[0]");
    return ReadAudioChannel(m_converterPair, buffer, count);
}

DWORD CMxfFile::GetMxfAudioR(BYTE* buffer, DWORD count) {
    ORVAssert(m_fdAudio[m_converterPair + 1].IsOpen(), "CMxfFile::GetMxfAudioR. m_fd_audio[1]");
    return ReadAudioChannel(m_converterPair + 1, buffer, count);
}

bool CMxfFile::TrackPairValid(int firstTrack, int secondTrack) const {
    return firstTrack >= 0 && firstTrack < MxfAudioSlots && secondTrack >= 0 && secondTrack < MxfAudioSlots;
}

bool CMxfFile::ReadAllAudioHeaders(const TCHAR* path, int firstTrack, int secondTrack, int mode) {
    if (path && path[0])
        m_strFile = path;
    if (m_strFile.IsEmpty()) {
        LogText(ORV_LOG_ERROR, "CMxfFile::ReadAllAudioHeaders. m_strFile.GetLength()");
        return false;
    }
    if (!TrackPairValid(firstTrack, secondTrack))
        return false;
    m_fdAudio[firstTrack].Close();
    m_fdAudio[secondTrack].Close();
    VelFilePath clip(m_strFile.GetText());
    ORVString names[2];
    names[0].Format(_T("%s0%d"), clip.GetName().GetText(), firstTrack);
    names[1].Format(_T("%s0%d"), clip.GetName().GetText(), secondTrack);

    std::unique_ptr<CMxfFile> files[2];
    bool found = false;
    m_audioRefusal.clear();
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
        int results[2];
        for (int i = 0; i < 2; ++i) {
            files[i] = std::make_unique<CMxfFile>();
            results[i] = WalkSound(*files[i], AudioPath(names[i].GetText(), attempt == 0), true);
        }
        found = results[0] != 0 && results[1] != 0;
    }
    if (found) {
        m_audioRefusal.clear();
        m_fdAudio[firstTrack].TakeHandle(files[0]->m_fdAudio[0]);
        m_fdAudio[secondTrack].Close();
        m_fdAudio[secondTrack].TakeHandle(files[1]->m_fdAudio[0]);
        m_audioCut[size_t(firstTrack)] = files[0]->m_essenceCut;
        m_audioCut[size_t(secondTrack)] = files[1]->m_essenceCut;
    }
    if (mode == 2) {
        m_fdAudio[firstTrack].Close();
        m_fdAudio[secondTrack].Close();
    }
    if (found) {
        m_audioSampleRate = files[0]->m_audioSampleRate;
        m_audioQuantizationBits = files[0]->m_audioQuantizationBits;
        m_audioDuration = files[0]->m_audioDuration;
    }
    return found;
}

bool CMxfFile::ReadAudio(int64_t position, int firstTrack, int secondTrack) {
    if (!TrackPairValid(firstTrack, secondTrack) || !m_fdAudio[firstTrack].IsOpen() ||
        !m_fdAudio[secondTrack].IsOpen()) {
        LogText(ORV_LOG_ERROR, "CMxfFile::ReadAudio. Tracks closed");
        return false;
    }
    if (position < 0)
        return false;
    return m_fdAudio[firstTrack].Seek(position, FILE_BEGIN) == position &&
           m_fdAudio[secondTrack].Seek(position, FILE_BEGIN) == position;
}

bool CMxfFile::ReadAudioPair(DWORD count, BYTE* out, DWORD* bytesRead, int firstTrack, int secondTrack) {
    if (bytesRead)
        *bytesRead = 0;
    if (!out || !TrackPairValid(firstTrack, secondTrack))
        return false;
    // Zero-filled, so a first track that ends early gives silence rather than stale memory.
    std::vector<BYTE> first(count), second(count);
    DWORD gotFirst = 0, gotSecond = 0;
    m_fdAudio[firstTrack].Read(first.data(), count, &gotFirst);
    m_fdAudio[secondTrack].Read(second.data(), count, &gotSecond);
    // A track copied short reads as silence past its cut (the caller keeps to the clip's samples).
    if (m_audioCut[size_t(firstTrack)])
        gotFirst = count;
    if (m_audioCut[size_t(secondTrack)])
        gotSecond = count;
    if (gotFirst == 0 || gotSecond == 0)
        return false;
    DWORD samples = gotSecond / 2;
    for (DWORD i = 0; i < samples; ++i) {
        std::memcpy(out + 4 * static_cast<size_t>(i), &first[2 * static_cast<size_t>(i)], 2);
        std::memcpy(out + 4 * static_cast<size_t>(i) + 2, &second[2 * static_cast<size_t>(i)], 2);
    }
    if (bytesRead)
        *bytesRead = gotSecond;
    return true;
}

void CMxfFile::OpenClipXml() {
    if (m_clip.IsLoaded() || m_clip.GetCount() > 0)
        return;
    VelFilePath path(m_strFile.GetText());
    path.SetParts(nullptr, nullptr, nullptr, _T("xml"));
    path.UpFolder(nullptr, true, 1);
    path.AddFolder(_T("CLIP"));
    m_clip.Load(path.GetFullPath().GetText());
}

ORVString CMxfFile::GetClipValue(const TCHAR* name) {
    if (m_clip.GetCount() == 0)
        OpenClipXml();
    return m_clip.GetValue(name);
}

Slate* CMxfFile::GetSlate(int index) {
    return (index >= 0 && index < MxfSlateCount) ? m_slates[static_cast<size_t>(index)].get() : nullptr;
}

namespace {
// The settings the slates read: one object for the process, so its every-25th-read reload applies.
QuenlithSettings& SlateSettings() {
    static QuenlithSettings settings;
    return settings;
}
} // namespace

bool CMxfFile::DrawMetadataSlate(BYTE* frame, int width, int height, int bitsPerPixel, int slateIndex) {
    Slate* slate = GetSlate(slateIndex);
    if (!slate)
        return true;
    if (!slate->IsReady() && frame && width > 0 && height > 0 && bitsPerPixel) {
        QuenlithSettings& settings = SlateSettings();
        VelFont font = settings.GetSlateFont();
        int originX = settings.GetSlateOriginX();
        int originY = settings.GetSlateOriginY();
        slate->Begin(width, height, bitsPerPixel, &font, originX, originY);
        OpenClipXml();
        slate->DrawLine(_T("Quenlith MetaData Slate"), nullptr, 2 * slate->GetLineHeight());
        for (DWORD i = 0; i < settings.GetSlateFields().GetCount(); ++i) {
            ORVString name, label;
            if (!settings.GetSlateFields().GetAt(i, name, label))
                break;
            ORVString value = m_clip.GetValue(name.GetText());
            slate->DrawLine(label.IsEmpty() ? name.GetText() : label.GetText(), value.GetText(), 0);
        }
    }
    // The frame's size is the caller's geometry; a slate made for another size would not fit it.
    if (slate->IsReady() && slate->GetWidth() == width && slate->GetHeight() == height &&
        slate->GetBitsPerPixel() == bitsPerPixel && (bitsPerPixel == 24 || bitsPerPixel == 32))
        slate->CopyToFrame(frame, slate->FrameBytes());
    return true;
}
