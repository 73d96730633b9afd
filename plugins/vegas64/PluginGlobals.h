// The plug-in's process-wide state: the identities it answers to, the lock that serialises file opens
// and reads, the class factory's counts, the 10-bit output choice, and what is built when the module
// is loaded and torn down when it is unloaded.
#pragma once

#include <atomic>
#include <mutex>

#include "hostsdk/Com.h"

// clang-format off
inline constexpr CLSID CLSID_QuenlithPlugin = {0x6A58CBE1, 0x1DE4, 0x4EAD, {0x80, 0x3B, 0x04, 0x9D, 0x79, 0x6B, 0x27, 0x52}};
inline constexpr CLSID CLSID_QuenlithPluginInfo = {0xF6E48972, 0x515B, 0x4A5E, {0xB3, 0x16, 0xA4, 0x6A, 0x03, 0xC9, 0xC3, 0xC0}};
inline constexpr CLSID CLSID_QuenlithReadFileClass = {0xC836E6D7, 0x3CF0, 0x49A7, {0x9C, 0x64, 0x41, 0xFF, 0xA0, 0x5A, 0x88, 0x29}};
inline constexpr CLSID CLSID_QuenlithRenderFileClass = {0x1AE5AA08, 0xB1C9, 0x43F5, {0x9F, 0x67, 0x0F, 0x4D, 0x64, 0xD3, 0x35, 0x1C}};
// clang-format on

// Serialises opening files, reading frames and changing the decode scale across every open file.
// Recursive, as the platform's mutexes are: a frame read runs the frame-format call under it too.
extern std::recursive_mutex ReadMutex;

// Class factories alive, and LockServer's count.
extern std::atomic<LONG> FactoryObjectCount;
extern std::atomic<LONG> FactoryLockCount;

// Set from "Yuv10BitMode" each time a read class object is made: v210 output for every stream
// opened afterwards.
extern std::atomic<bool> Yuv10BitOutput;

class MxfOptions;

// Builds the load-time state (once; later calls do nothing) and tears it down in reverse.
void PluginLoad();
void PluginUnload();
// The export's options, built at load; null before PluginLoad.
const MxfOptions* PluginExportOptions();
