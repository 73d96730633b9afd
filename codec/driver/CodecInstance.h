// One open of the codec driver: handed back to the client as the driver id of every later message.
#pragma once

#include <memory>

#include "HDEncode.h"
#include "winapi/vfw.h"

struct CodecInstance {
    int referenceFile = -1;       // the MXF or .qnlt file of the last reference frame
    char referencePath[256] = {}; // its path; empty when none
    int sideFile = -1;            // the side file being written by compression
    char sideFilePath[256] = {};
    int frameCounter = 0;                   // frames compressed since ICM_COMPRESS_BEGIN
    int lastFrameSize = 0;                  // bytes of the last frame appended to the side file
    ICStatusProc statusProcedure = nullptr; // kept, never called
    LPARAM statusParameter = 0;
    // A compression run shows at most one message box: set by ICM_COMPRESS_BEGIN, cleared by the
    // first error. Set from the start, so an instance behaves as a fresh run expects.
    int showMessage = 1;
    // The DVCPRO HD encoding of the compression run, made afresh by ICM_COMPRESS_BEGIN: a run's
    // frames depend on the frames it compressed before, never on another instance's.
    std::unique_ptr<HDFrameEncoder> hdEncoder;
    // The run's colour matrix (ColourMatrixSelector's value), taken by ICM_COMPRESS_BEGIN or, without
    // one, at the run's first frame, and kept for the run; -1 before.
    int colourSelector = -1;
};

// Makes a new instance for DRV_OPEN (null when memory ran out) and tracks it, so that messages
// naming a closed or unknown instance are recognised.
CodecInstance* CreateCodecInstance();
// True for an instance made by CreateCodecInstance and not yet released.
bool IsCodecInstance(const CodecInstance* instance);
// Closes the instance's files and frees it.
void ReleaseCodecInstance(CodecInstance* instance);
int LiveCodecInstanceCount();
