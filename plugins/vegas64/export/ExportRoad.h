// One chunk of a P2 export, as the render runs it chunk by chunk.
#pragma once

#include <cstdint>

#include "MxfSource.h"

// Exports one chunk of a render (source.frameCount frames of the source's format) as one P2 clip in
// a card folder beside outputPath, pulling the frames and sound from the iterators. frameCounter
// counts the frames of the whole render (0 before its first chunk). Answers false after a failure
// or a cancel, which ends the render. oneFrameAtATime takes each frame through every step before
// the next on the calling thread, where the frames otherwise overlap on threads of their own (tests
// compare the two).
bool RunP2Export(MxfSource& source, const TCHAR* outputPath, VideoIterator* video, AudioIterator* audio,
                 CCaller* caller, int32_t* frameCounter, bool oneFrameAtATime = false);
