// The 32-bit plug-in's process-wide state: the identities it answers to, the capability flags its
// class objects set when they are made, and the message routine every part reports through.
#pragma once

#include <atomic>

#include "hostsdk/Com.h"

namespace vegas32 {

// clang-format off
// The plug-in's COM class, and the class ids its read and render classes report.
inline constexpr CLSID CLSID_QuenlithVegas = {0xBE00A7E1, 0xA0F6, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x19, 0x60}};
inline constexpr CLSID CLSID_QuenlithReadFileClass = {0xBE00A7E4, 0xA0F6, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x19, 0x60}};
inline constexpr CLSID CLSID_QuenlithRenderFileClass = {0xBE00A7E3, 0xA0F6, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x19, 0x60}};
// clang-format on

// The file type both class objects report.
constexpr LONG PluginFileType = 3;

// Set by the class objects' construction, answered to the host as they stand.
extern std::atomic<DWORD> ReadCapabilityFlags;
extern std::atomic<DWORD> RenderCapabilityFlags;

// The captions of the plug-in's messages.
inline constexpr const char* PluginCaption = "Quenlith MXF Plug-in";
inline constexpr const char* CodecCaption = "Quenlith Plug-in";

// Logs the message and shows it in a system-modal box with the caption. A message marked once is
// shown only until the first such message has been shown; later ones are only logged.
void ShowPluginMessage(const char* text, const char* caption = PluginCaption, bool once = false);
// Lets the next once-message show again.
void ResetPluginMessageOnceForTests();

} // namespace vegas32
