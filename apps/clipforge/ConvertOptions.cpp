/*
 * Reads and writes the converter's options as values under one current-user key. Loading changes
 * only the fields whose values could be read, so defaults and earlier values survive missing
 * entries. Saving tries every value even after one fails. ReadConverterOptions turns the panel's
 * typed frame rate into the number the worker uses.
 */
#include "ConvertOptions.h"

#include <vector>

#include "OrvChar.h"
#include "RegistryValues.h"

namespace clipforge {

const char* const ConverterOptionsKey = "SOFTWARE\\ORVANE\\Clipforge";

namespace {

// Texts longer than a path buffer are of no use to the converter.
constexpr DWORD TextRoom = 4096;

// The value is read into a local, so a failed read leaves the caller's value as it was.
void ReadInt(const char* name, int& value) {
    int read = 0;
    DWORD size = sizeof(read);
    if (RegReadValue(HKEY_CURRENT_USER, &read, RegKindInteger, &size, name, ConverterOptionsKey) == 0)
        value = read;
}

// The text takes the size the read reports back, not the whole buffer.
void ReadText(const char* name, std::string& value) {
    std::vector<char> buffer(TextRoom);
    DWORD size = TextRoom;
    if (RegReadValue(HKEY_CURRENT_USER, buffer.data(), RegKindText, &size, name, ConverterOptionsKey) == 0)
        value.assign(buffer.data(), size);
}

bool WriteInt(const char* name, int value) {
    return RegWriteValue(HKEY_CURRENT_USER, &value, RegKindInteger, 0, name, ConverterOptionsKey) == 0;
}

bool WriteText(const char* name, const std::string& value) {
    return RegWriteValue(HKEY_CURRENT_USER, value.c_str(), RegKindText, DWORD(value.size()), name,
                         ConverterOptionsKey) == 0;
}

} // namespace

void LoadPanelOptions(PanelOptions& o) {
    ReadInt("RemoveOption", o.removeOption);
    ReadInt("SetFrameRate", o.setFrameRate);
    ReadText("DesiredFrameRate", o.desiredFrameRate);
    ReadText("OutputFolder", o.outputFolder);
    ReadInt("UseQuenlithForSD", o.useQuenlithForSD);
    ReadInt("UseHalfSizeProxy", o.useHalfSizeProxy);
}

bool SaveConverterOptions(const PanelOptions& o) {
    // Each write sits left of && and so always runs. For example, a failed RemoveOption still lets
    // the other five be written, and the answer is false.
    bool ok = WriteInt("RemoveOption", o.removeOption);
    ok = WriteInt("SetFrameRate", o.setFrameRate) && ok;
    ok = WriteText("DesiredFrameRate", o.desiredFrameRate) && ok;
    ok = WriteText("OutputFolder", o.outputFolder) && ok;
    ok = WriteInt("UseQuenlithForSD", o.useQuenlithForSD) && ok;
    ok = WriteInt("UseHalfSizeProxy", o.useHalfSizeProxy) && ok;
    return ok;
}

} // namespace clipforge

ConverterOptions ReadConverterOptions() {
    clipforge::PanelOptions panel;
    clipforge::LoadPanelOptions(panel);
    ConverterOptions o;
    o.removeOption = panel.removeOption;
    o.setFrameRate = panel.setFrameRate;
    // The typed text is scanned into a double here.
    OrvScanDouble(panel.desiredFrameRate.c_str(), &o.desiredFrameRate);
    o.outputFolder = panel.outputFolder;
    o.useQuenlithForSD = panel.useQuenlithForSD;
    o.useHalfSizeProxy = panel.useHalfSizeProxy;
    return o;
}
