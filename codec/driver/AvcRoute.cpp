// The AVC-Intra route of decompression: the process-wide H.264 decoder fills the scratch picture,
// then the converters write the output at the size the decoded picture and the output allow.
#include <cstdlib>

#include "BurnIn.h"
#include "DecompressRoutes.h"
#include "avc/AvcIntraConvert.h"
#include "avc/AvcIntraDecode.h"

bool DecodeAvcIntraToOutput(const AvcRouteRequest& request, const OutputPicture& output, uint8_t* scratch,
                            size_t scratchBytes, std::string& message) {
    KeepLibraryLoaded();
    AvcDecodeResult decoded =
        DecodeAvcIntraFrame(request.frame, request.frameBytes, scratch, scratchBytes, request.code);
    if (!decoded.Ok()) {
        message = "AVC-Intra frame could not be decoded";
        return false;
    }
    const AvcPicture& picture = decoded.picture;
    // A DIB with a negative height is stored top row first.
    bool topDown = output.height < 0;
    int height = std::abs(output.height);
    size_t bytes = output.Bytes();
    bool written;
    if (output.bitDepth == 16) {
        written =
            picture.layout == AvcChromaLayout::Yuv422
                ? AvcToYuy2_422(picture, output.data, bytes, output.width, height, request.rotate, topDown)
                : AvcToYuy2_420(picture, output.data, bytes, output.width, height, request.rotate, topDown);
    } else {
        written = AvcToRgb24(picture, output.data, bytes, output.width, height, output.bitDepth / 8,
                             request.rotate, topDown, request.bt709);
    }
    if (!written)
        message = "AVC-Intra picture does not fit the output";
    return written;
}

int AvcDecoderCode() {
    return AvcIntraCurrentCode();
}
