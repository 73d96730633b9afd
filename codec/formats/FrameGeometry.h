// The geometry of each FrameFormat code: compressed frame bytes, coded and display widths, height.
#pragma once

#include <array>
#include <cstdint>

#include "FormatProfile.h"

// Geometry tables, indexed by FrameFormat (0-43), as views of the format profiles. Codes 11-31 are
// unassigned (all 0); 32-43 are the AVC-Intra codes, whose frame bytes VariableFrameBytes mean a
// variable size.
using FrameTable = std::array<int32_t, FrameFormatCount>;
inline constexpr FrameTable FrameBytesTable =
    format_profile_detail::MakeColumn<FrameFormatCount>(&FormatProfile::frameBytes);
inline constexpr FrameTable CodedWidthTable =
    format_profile_detail::MakeColumn<FrameFormatCount>(&FormatProfile::codedWidth);
inline constexpr FrameTable DisplayWidthTable =
    format_profile_detail::MakeColumn<FrameFormatCount>(&FormatProfile::displayWidth);
inline constexpr FrameTable FrameHeightTable =
    format_profile_detail::MakeColumn<FrameFormatCount>(&FormatProfile::height);

// The table entry of a code, 0 for codes outside the tables (codes read from files may be anything).
int32_t FrameTableValue(const FrameTable& table, int code);
