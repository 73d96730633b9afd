// Texts drawn into decoded pictures: the burn-in of timecode and file name, and the error picture
// that stands in for a frame that could not be decoded. Text is drawn through the GDI layer into a
// one-bit bitmap and pasted as white on black in the output's own format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The output picture: DIB rows (padded to 4 bytes) of width pixels, |height| rows, bottom-up for a
// positive height; 32 and 24 bits are BGR(0), 16 bits are YUY2.
// The text layer and the H.264 decoder's log hook live for the whole process and are never torn
// down; a codec library unloaded and loaded again would leave them pointing into freed code. Once
// either is used, the library stays mapped until the process ends.
void KeepLibraryLoaded();

struct OutputPicture {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    size_t Stride() const;
    size_t Bytes() const;
};

// Burns the frame's timecode (burnTimecode) and the referenced path (burnFilename, when the path is
// not empty) into the output. frameFormat is the AVC-Intra code for AVC-Intra frames; headerFlag
// says a 512-byte header precedes the AVC-Intra picture in `frame`. Rows and columns that fall
// outside a small output are left out.
void BurnInText(const OutputPicture& output, const uint8_t* frame, size_t frameBytes, int frameFormat,
                const std::string& path, int headerFlag, bool burnTimecode, bool burnFilename);

// The timecode text the burn-in shows ("hh:mm:ss:ff", ';' separators for drop-frame); zeros when
// the frame carries none.
std::string BurnInTimecodeText(const uint8_t* frame, size_t frameBytes, int frameFormat, int headerFlag);

// Fills the whole output with the error picture: "Quenlith Codec Error", the message, the path when
// one was taken and the second line when there is one.
void DrawErrorPicture(const OutputPicture& output, const std::string& message, const std::string& detail,
                      const std::string& path);
