// Registration of the plug-in with the host: its class key under the hosts' "File Formats 2" roots of
// the machine's registry.
#pragma once

#include "hostsdk/Com.h"

namespace vegas32 {

// The hosts' roots: the older host's, and the two of the newer hosts' vendor.
inline constexpr const char* SonicFoundryRoot = "Software\\Sonic Foundry\\File Formats 2";
inline constexpr const char* SonyRoots[] = {"Software\\Sony Creative Software\\File Formats 2",
                                            "Software\\Sony Media Software\\File Formats 2"};

// The roots a registration writes, as bits: the older host's root, and the two roots of the newer
// hosts' vendor (written together). 0 counts as RegisterSonyRoots.
constexpr DWORD RegisterSonicFoundryRoot = 1;
constexpr DWORD RegisterSonyRoots = 2;

// Writes the plug-in's class key with its values (the module's file as an absolute path with links
// resolved; appLevel only when not 0) under each selected root, stopping at the first root that
// fails. Answers S_OK, or the failure as an HRESULT (the registry's errors as 0x8007xxxx).
HRESULT RegisterFileFormatPlugIn(const char* moduleFile, REFCLSID clsid, const char* description,
                                 const char* extensions, const char* dialogName, DWORD access,
                                 DWORD streamType, DWORD appLevel, DWORD selection);
// Removes the class key with everything below it under each selected root (a key that is not there
// counts as removed), and the root itself when nothing else is registered there; the same stop rule.
HRESULT UnregisterFileFormatPlugIn(REFCLSID clsid, DWORD selection);

// The module's own registration and unregistration (selection 2: both Sony roots).
HRESULT RegisterPlugin();
HRESULT UnregisterPlugin();

} // namespace vegas32
