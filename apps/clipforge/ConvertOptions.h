// The converter's options, kept as REG_SZ texts (numbers as "%d") under HKEY_CURRENT_USER
// "SOFTWARE\ORVANE\Clipforge". A value missing from the key leaves the built-in default in place.
#pragma once

#include <string>

namespace clipforge {

extern const char* const ConverterOptionsKey;

// The options as the options panel shows them: the frame rate as typed.
struct PanelOptions {
    int removeOption = 0;         // 0 always remove extra frames and pulldown, 1 never, 2 ask each time
    int setFrameRate = 0;         // a silent clip gets desiredFrameRate
    std::string desiredFrameRate; // kept as typed; the worker reads it as a number
    std::string outputFolder;     // empty: beside each MXF file
    int useQuenlithForSD = 1;     // SD clips get the codec's FOURCC
    int useHalfSizeProxy = 0;     // proxy divisor 2 instead of 4

    bool operator==(const PanelOptions&) const = default;
};

// Overwrites the fields whose values the key holds.
void LoadPanelOptions(PanelOptions& options);
// Writes every value; false when one of them could not be written.
bool SaveConverterOptions(const PanelOptions& options);

} // namespace clipforge

// The options as the conversion worker uses them.
struct ConverterOptions {
    int removeOption = 0;
    int setFrameRate = 0;
    double desiredFrameRate = 0; // the text read with the standard conversion; empty reads as 0.0
    std::string outputFolder;
    int useQuenlithForSD = 1;
    int useHalfSizeProxy = 0;
};

ConverterOptions ReadConverterOptions();
