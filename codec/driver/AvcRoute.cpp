// The AVC-Intra route of decompression: the process-wide H.264 decoder decodes the picture, then the
// converters read its planes in place and write the output at the size the picture and the output
// allow.
#include <cstdlib>

#include "BurnIn.h"
#include "DecompressRoutes.h"
#include "Engine.h"
#include "avc/AvcIntraConvert.h"
#include "avc/AvcIntraDecode.h"

bool DecodeAvcIntraToOutput(const AvcRouteRequest& request, const OutputPicture& output,
                            std::string& message) {
    KeepLibraryLoaded();
    // The picture holds the decoder's planes itself, so they are read after the decoder's lock is gone.
    AvcDecodeResult decoded = DecodeAvcIntraFrame(request.frame, request.frameBytes, request.code);
    if (!decoded.Ok()) {
        message = "AVC-Intra frame could not be decoded";
        return false;
    }
    const AvcPicture& picture = decoded.picture;
    // A DIB with a negative height is stored top row first.
    bool topDown = output.height < 0;
    int height = std::abs(output.height);
    size_t bytes = output.Bytes();
    // The decoder works on every processor; so does the conversion.
    const int threads = CountProcessors();
    bool written;
    if (output.bitDepth == 16) {
        written = picture.layout == AvcChromaLayout::Yuv422
                      ? AvcToYuy2_422(picture, output.data, bytes, output.width, height, request.rotate,
                                      topDown, threads)
                      : AvcToYuy2_420(picture, output.data, bytes, output.width, height, request.rotate,
                                      topDown, threads);
    } else {
        written = AvcToRgb24(picture, output.data, bytes, output.width, height, output.bitDepth / 8,
                             request.rotate, topDown, request.bt709, threads);
    }
    if (!written)
        message = "AVC-Intra picture does not fit the output";
    return written;
}

int AvcDecoderCode() {
    return AvcIntraCurrentCode();
}
