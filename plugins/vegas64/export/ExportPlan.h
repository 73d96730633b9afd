// What one export chunk does: the rate and length of the clip written, the output format and the
// conversions the export options chose, filled from the source and completed by the planner.
#pragma once

#include <cstdint>

struct ExportPlan {
    int32_t inputFrameBytes = 0;
    int32_t outputFrameBytes = 0;
    int32_t nextOutputFrameBytes = 0;
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 1;
    int64_t frameCount = 0;
    uint32_t binaryGroup = 0;
    int32_t rotation = 0;
    int32_t remove32 = 0;
    int32_t removeAdvanced = 0;
    int32_t add32 = 0;
    int32_t addAdvanced = 0;
    int32_t reduceNoise = 0;
    int32_t recompress = 0;
    uint8_t progressive = 0;
    uint8_t cropToWidescreen = 0;
    uint8_t widescreen = 0;
    int32_t addPulldown = 0;
    int32_t removePulldown = 0;
    float projectFrameRate = 0;
    int32_t cameraFrameRate = 0;
    int32_t outputFormat = 0;
    int32_t change25To24 = 0;
    int32_t projectRoundedRate = 0;
    int32_t targetRoundedRate = 0;
    float speedFactor = 1.0f;
    int32_t sourceFormat = 0;
    int32_t desiredFrameSize = 0; // 0-6
    const char16_t* pulldownText = nullptr;
};
