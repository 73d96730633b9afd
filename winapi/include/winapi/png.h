// PNG pictures of canvases and frames, for tests and for people to look at.
#pragma once

#include <cstddef>
#include <string>

#include "winapi/gdi.h"

namespace winapi {
// A picture is written under a part name beside its own (outputfile.h) and takes its name only when
// whole, so a failed write leaves the file that was there; a device or pipe (/dev/stdout) is written
// straight. On failure reason, when given, gets the system's words ("File too large") or what is
// wrong with the picture.

// Writes the bitmap (any depth the layer holds) as 8-bit RGB. False on a bad handle or a write error.
bool WritePng(const std::string& path, HBITMAP bitmap, std::string* reason = nullptr);
// Writes a raw frame: 24 or 32 bits per pixel (B, G, R[, unused]), rows padded to 4 bytes, bottom-up
// for a positive height and top-down for a negative one. size is the bytes available at bits; a
// buffer smaller than the frame is refused.
bool WritePng(const std::string& path, const void* bits, size_t size, int width, int height, int bitCount,
              std::string* reason = nullptr);
} // namespace winapi
