// One P2 clip being written onto a card: a video MXF file, four mono sound MXF files, the clip icon
// and the clip XML. Settings, then Begin, then the frames (WriteFrame) and sound (WriteSound), then
// Complete, or Abort, which removes everything the clip wrote.
//
// Nothing is overwritten: Begin takes the clip number only when no file of it exists on the card (in
// any case of its names) and makes every file exclusively. The MXF files stay marked unfinished
// until their footers are down; the icon, the clip XML and then LASTCLIP.TXT are written last (the
// icon and the XML each aside and renamed into place), so a clip without its XML is plainly one whose
// writing did not end, and its number is passed over while any of its files is there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Card.h"
#include "ClipIcon.h"
#include "DifSequence.h"
#include "MxfWriter.h"
#include "P2Error.h"
#include "winapi/memory.h"

namespace p2 {

// The P2 frame rate of a DVCPRO HD format for an AVI's rate / scale: 1080/59.94i takes 29.97 and
// 23.976 (carried at 29.97 with pulldown), 720/59.94p 59.94, 1080/50i 25 and 720/50p 50. False for a
// rate no P2 format of this size has.
struct ClipRate {
    int rateNumerator = 0;
    int rateDenominator = 0;
    bool pulldown = false; // 24 frames carried as 30: a fifth more frames
};
bool ClipRateFor(int format, int aviRate, int aviScale, ClipRate& rate);

struct ClipSettings {
    int clipNumber = 0;
    int format = 0; // DVCPRO HD FrameFormat 1-4
    ClipRate rate;
    int frames = 0; // the clip's length: exactly this many frames are written
    std::string userClipName;
    // The DIF timecode of the first frame; the clip's start timecode.
    DifTimecodeState startTimecode{};
    // The clip's material number: all its package identities and its global clip id come from it.
    // All zero: a random one is drawn at Begin.
    std::array<uint8_t, 16> materialNumber{};
    // Instance UIDs and the clock (the host's by default); tests pin them.
    MxfWriterSources sources;
    // The icon's picture buffers, when the caller keeps them across clips. They are in use from the
    // first frame to Complete or Abort (the icon is made meanwhile, on a thread of its own).
    IconBuffers* iconBuffers = nullptr;
};

class P2ClipWriter {
public:
    P2ClipWriter(const Card& card, ClipSettings settings);
    // A clip that was begun and not completed is removed.
    ~P2ClipWriter();
    P2ClipWriter(const P2ClipWriter&) = delete;
    P2ClipWriter& operator=(const P2ClipWriter&) = delete;

    // Makes the five MXF files and writes their headers.
    P2Error Begin();
    // Writes one video frame of the clip's format (its DIF structure and timecode are rewritten in
    // place). The bytes are written behind the caller: the buffer must stay as it is until the next
    // WriteFrame, Complete or Abort has returned.
    P2Error WriteFrame(uint8_t* frame, uint32_t bytes);
    // Takes up to `samples` of the 16-bit samples of sound channels 1 and 2 (channels 3 and 4 get
    // silence) and answers how many the clip took: never more than its frames' share.
    size_t WriteSound(const uint8_t* left, const uint8_t* right, size_t samples);
    // The samples of each sound channel the clip still takes.
    int64_t SoundSamplesWanted() const;
    int FramesWritten() const { return m_framesWritten; }

    // Pads the sound with silence to the clip's length, finishes the MXF files, writes the icon (of
    // the first frame), the clip XML and LASTCLIP.TXT. A failure before the XML removes the clip; a
    // LASTCLIP.TXT that cannot be written leaves the clip whole and answers LastClipNotWritten.
    P2Error Complete();
    // Removes every file the clip made.
    void Abort();

    const ClipPaths& Paths() const { return m_paths; }
    // The file the last failure concerns (for the error's text).
    const std::string& FailedPath() const { return m_failedPath; }
    // The system's words for why that file could not be made or written ("File too large"); empty
    // when the failure was no refusal of the system's.
    const std::string& FailedReason() const { return m_failedReason; }
    // The bytes of the files a completed clip holds.
    int64_t BytesWritten() const { return m_bytesWritten; }
    // 64 upper-case hex digits: the material package UMID.
    const std::string& GlobalClipId() const { return m_globalClipId; }
    // The timecode the frame after the clip's last one carries: the next clip of a split starts there.
    DifTimecodeState NextTimecode() const { return m_writers[0].GetDifTimecode(); }

private:
    class WriteBehind;
    // systemError: the errno value behind the failure, 0 when there is none.
    P2Error Fail(P2Error error, const std::string& path, int systemError = 0);
    P2Error CreateExclusive(const std::string& path, winapi::UniqueFd& fd);
    // Keeps path among the files Abort removes.
    void Created(const std::string& path);
    void MakeIcon();
    void WaitForIcon();

    const Card& m_card;
    ClipSettings m_settings;
    ClipPaths m_paths;
    std::string m_created[7]; // the files made, for Abort
    winapi::UniqueFd m_fds[5];
    MxfWriter m_writers[5];
    std::unique_ptr<WriteBehind> m_behind;
    winapi::LargeBuffer m_firstFrame;
    uint32_t m_firstFrameBytes = 0;
    // The icon of the first frame, made while the frames are copied; written by Complete.
    std::thread m_iconThread;
    IconBuffers m_ownIconBuffers;
    std::vector<uint8_t> m_iconBytes;
    bool m_iconMade = false;
    int m_framesWritten = 0;
    bool m_begun = false;
    bool m_done = false;
    int64_t m_bytesWritten = 0;
    std::string m_failedPath;
    std::string m_failedReason;
    std::string m_globalClipId;
};

} // namespace p2
