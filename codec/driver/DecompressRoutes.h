// The pieces of frame decompression that do not need the driver's locks: recognising the kind of a
// codec frame, the DIF frame's FrameFormat, the quality border, the scaled proxy picture and the
// AVC-Intra route.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "BurnIn.h"

enum class FrameKind {
    Unknown,   // too short to tell
    AvcIntra,  // self-contained AVC-Intra frame (code in byte 3)
    Reference, // proxy picture and the block naming the full frame
    Dif,       // self-contained DV-family frame
};

FrameKind ClassifyFrame(const uint8_t* frame, size_t frameBytes);

// The FrameFormat of a DIF frame from its VAUX source pack; -1 when the frame is too short for it
// or byte 448 is not the pack's header 0x60.
int DifFrameFormat(const uint8_t* frame, size_t frameBytes);

enum class BorderKind { Plain, Green, Red };
// The quality mark around the picture: first and last memory rows, first and last pixel (YUY2:
// pixel pair) of every row. firstAC and blocky only show in 24-bit pictures, whose red byte is 255
// for either (so a Green border with Blocky set is yellow there).
void DrawQualityBorder(const OutputPicture& output, BorderKind kind, bool firstAC, bool blocky = false);

// Nearest-neighbour scaling of a decoded proxy picture (first row = bottom line of the picture,
// rows proxyWidth x proxyBytesPerPixel apart) to the output; markFrame draws the red border.
// Nothing is written when the proxy buffer is shorter than its size says.
void ScaleProxyToOutput(const OutputPicture& output, const uint8_t* proxy, size_t proxyBytes, int proxyWidth,
                        int proxyHeight, int proxyBytesPerPixel, bool rotate, bool bt709, bool markFrame);

// Decodes an AVC-Intra frame (with its 512-byte header when the decoder needs one) into the output.
// False with a message when the picture could not be made.
struct AvcRouteRequest {
    const uint8_t* frame = nullptr;
    size_t frameBytes = 0;
    int code = 0;
    int inputWidth = 0;
    int inputHeight = 0;
    bool rotate = false;
    bool bt709 = false;
};
bool DecodeAvcIntraToOutput(const AvcRouteRequest& request, const OutputPicture& output,
                            std::string& message);
// The code the AVC-Intra decoder is set up for: 0 when the next frame must bring its header.
int AvcDecoderCode();
