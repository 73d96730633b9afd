// Results of the engine's decode entries. Failures are small negative codes.
#pragma once

enum EngineResult : int {
    EngineOk = 0,
    EngineBadArgument = -1,    // a missing buffer or an unsupported bit depth
    EngineBadFormat = -2,      // a frame the engine does not decode (unknown, IEC DV 625/50)
    EngineShortFrame = -3,     // the frame is shorter than its format's frame bytes
    EngineOutputTooSmall = -4, // the output picture cannot hold the decoded picture
    EngineNotStarted = -5,     // the pool the decode needs has no workers
    EngineIncomplete = -6,     // part of the picture could not be done (a job failed or had no memory)
};
