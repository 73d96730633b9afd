// DIF frames the engine's own encoder makes for the fuzz targets at start-up: the frames their
// inputs are laid over, and the seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace fuzzframes {

// A frame of FrameFormat 1-5 or 7-10. Plain: flat 64 x 64 squares, whose blocks carry a DC alone and
// decode quickly. Textured: flat squares, gradients and noise by turns, so the frame holds DC-only
// blocks and blocks full of AC coefficients alike. Aborts the run when the encoder refuses.
std::vector<uint8_t> EncodeFrame(int format, bool textured);

// The 24-bit top-down picture EncodeFrame codes.
std::vector<uint8_t> MakePicture(int width, int height, bool textured);

} // namespace fuzzframes
