// How the plug-in tells the user that a clip could not be used: a WARNING line in the log and a
// system-modal box captioned "Quenlith MXF Plug-in".
#pragma once

// caption is taken for the callers' sake; the box always has the plug-in's own caption. With showOnce
// the box appears only the first time in the process that a show-once report comes; the log line is
// written every time.
void ReportPluginError(const char16_t* text, const char16_t* caption, bool showOnce);

// Lets a show-once report show its box again (tests).
void ResetPluginErrorShowOnceForTests();
