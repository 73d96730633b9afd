// One chunk of a P2 export: the plan, the target, the frame loop.
#include "MxfSource.h"

// Until the export target lands, a chunk exports nothing and ends the render.
bool MxfSource::RunP2Export(const TCHAR* /*outputPath*/, VideoIterator* /*video*/, AudioIterator* /*audio*/,
                            CCaller* /*caller*/, int32_t* /*frameCounter*/) {
    return false;
}
