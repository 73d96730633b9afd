// The frame work of one export chunk: the plan of its conversions (PlanConversion, before the first
// frame), then each host frame encoded or passed through, stamped and written.
#pragma once

#include "ExportPlan.h"

class CCaller;
class CExportBase;
class MxfOptions;
class MxfSource;

// Whether a clip of FrameFormat format at a whole rate (frames a second, rounded) is one P2 has.
bool IsP2Rate(int format, int roundedRate);

class FrameProcesser {
public:
    FrameProcesser(CCaller* caller, MxfSource* source, ExportPlan* plan, CExportBase* target);
    virtual ~FrameProcesser() = default;
    FrameProcesser(const FrameProcesser&) = delete;
    FrameProcesser& operator=(const FrameProcesser&) = delete;

    // Completes the plan: the edit rate from the source format and rate, the conversions the options
    // ask for (each told to the caller), the binary-group word. Answers false, after telling the
    // caller, for a rate no P2 format of the source's kind has: such a plan is not to be written.
    bool PlanConversion();

    bool sixteenBitInput = false; // the host hands 16-bit pixels (never, here)

private:
    void Tell(const char16_t* text);

    CCaller* m_caller;
    MxfSource* m_source;
    ExportPlan* m_plan;
    CExportBase* m_target;
};
