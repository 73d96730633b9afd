// The codec and playback settings that every deliverable shares through one registry key. Values
// live in memory as texts; the object reloads the key by itself on every 25th typed read, which is
// how changes made by another process reach this one.
#pragma once

#include "OrvMap.h"
#include "Preferences.h"
#include "VelFont.h"

class QuenlithSettings : public Preferences {
public:
    static constexpr int ReloadInterval = 25;

    explicit QuenlithSettings(DWORD accessFlags = 0);
    ~QuenlithSettings() override;

    void SetDefaults();
    bool Load();
    bool Save();
    // Takes the older packed value "strSettings"; false when it is not there.
    bool ImportLegacy();

    int GetMaxQuality();
    int GetFirstAC();
    int GetBlocky();
    int GetOutput50i();
    int GetOutput60i();
    int GetNative();
    int GetSelfContainedAvi();
    int GetMarkFrame();
    int GetRotate();
    int GetBurnTimecode();
    int GetBurnFilename();
    int GetGreen();
    int GetNoRecompress();
    int GetAudioTracks();
    int GetSlateFlag();
    int GetYuv10BitMode();
    int GetYuvMarkMode();
    int GetUseProxy();
    int GetProxyMarkFrame();
    ORVString GetOutputFolder();
    ORVString GetProxyOutputFolder();
    VelFont GetSlateFont();
    int GetSlateOriginX();
    int GetSlateOriginY();
    // The slate field names and texts, in order.
    ORVMap GetSlateFields();

    void SetMaxQuality(int value);
    void SetFirstAC(int value);
    void SetBlocky(int value);
    void SetOutput50i(int value);
    void SetOutput60i(int value);
    void SetNative(int value);
    void SetSelfContainedAvi(int value);
    void SetMarkFrame(int value);
    void SetRotate(int value);
    void SetBurnTimecode(int value);
    void SetBurnFilename(int value);
    void SetGreen(int value);
    void SetNoRecompress(int value);
    void SetAudioTracks(int value);
    void SetSlateFlag(int value);
    void SetYuv10BitMode(int value);
    void SetYuvMarkMode(int value);
    void SetUseProxy(int value);
    void SetProxyMarkFrame(int value);
    void SetOutputFolder(const TCHAR* value);
    void SetProxyOutputFolder(const TCHAR* value);
    void SetProxyFrameSize(const TCHAR* value);

private:
    // Counts one typed read and reloads on every 25th.
    void CountRead();
    // One typed read: counted, then read, under the lock.
    template <class Read> auto CountedRead(Read read) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        CountRead();
        return read();
    }
    int ReadInt(const TCHAR* name);

    DWORD m_accessFlags;
    VelFont m_slateFont;
    ORVMap m_slateFields;
    int m_slateOriginX;
    int m_slateOriginY;
    unsigned m_readCount;
};
