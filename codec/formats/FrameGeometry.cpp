/*
 * Bounds-checked lookup into the per-code geometry tables, 0 outside them.
 */
#include "FrameGeometry.h"

int32_t FrameTableValue(const FrameTable& table, int code) {
    // For example, code 44 or -1 answers 0 instead of indexing past the table.
    return (code >= 0 && code < FrameFormatCount) ? table[size_t(code)] : 0;
}
