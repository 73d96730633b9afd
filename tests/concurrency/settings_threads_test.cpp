// One settings object shared by a frame thread, which reads values for every frame, and a dialog
// thread, which changes and saves them: every read sees a whole value, the one before a change or
// the one after it, never a piece of each nor anything else.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "QuenlithSettings.h"
#include "temp_folder.h"
#include "winapi/registry.h"

namespace {

// Two folders of different lengths and no common text, so that a read made while one replaces
// the other cannot pass for either.
const OrvText LongFolder = _T("/a/long/folder/name/to/copy/past/the/short/one");
const OrvText ShortFolder = _T("/b");
// Numbers stored as texts of different lengths.
constexpr int WideNumber = 734529, NarrowNumber = 61;

TEST(SettingsThreads, EveryReadSeesAWholeValueBeforeOrAfterAChange) {
    testtools::TempFolder folder;
    winapi::SetRegistryFolder(folder.Path().string() + "/registry");
    QuenlithSettings s;
    std::atomic<bool> dialogDone{false};
    std::thread dialog([&] {
        for (int i = 0; i < 200; ++i) {
            const bool odd = i % 2 != 0;
            s.SetOutputFolder(odd ? LongFolder.c_str() : ShortFolder.c_str());
            s.SetAudioTracks(odd ? WideNumber : NarrowNumber);
            s.SetMaxQuality(odd ? 0 : 1);
            // Now and then the dialog's OK: what it saves, the frame thread's reloads take up.
            if (i % 20 == 0)
                s.Save();
        }
        dialogDone = true;
    });

    // The defaults, and the values the dialog sets (in memory or saved and reloaded).
    const std::set<OrvText> folders = {_T(""), LongFolder, ShortFolder};
    const std::set<int> tracks = {0, WideNumber, NarrowNumber};
    int reads = 0;
    // Reads go on until the dialog is done and at least past a few reloads; a wrong read ends them,
    // and the dialog thread is joined whatever they saw.
    bool whole = true;
    while (whole && (!dialogDone || reads < 3 * QuenlithSettings::ReloadInterval)) {
        const OrvText f = s.GetOutputFolder().GetText();
        const int t = s.GetAudioTracks();
        const int q = s.GetMaxQuality();
        EXPECT_EQ(folders.count(f), 1u) << "read " << reads << " saw a folder that was never set";
        EXPECT_EQ(tracks.count(t), 1u) << "read " << reads << " saw " << t;
        EXPECT_TRUE(q == 0 || q == 1) << "read " << reads << " saw " << q;
        whole = folders.count(f) == 1 && tracks.count(t) == 1 && (q == 0 || q == 1);
        ++reads;
    }
    dialog.join();
    ASSERT_TRUE(whole);
    // The last change (i = 199) was never saved: within one reload interval the values of the
    // last save (i = 180) come back from the store.
    for (int i = 0; i < QuenlithSettings::ReloadInterval; ++i)
        s.GetBlocky();
    EXPECT_EQ(ShortFolder, OrvText(s.GetOutputFolder().GetText()));
    EXPECT_EQ(NarrowNumber, s.GetAudioTracks());
    EXPECT_EQ(1, s.GetMaxQuality());
    winapi::SetRegistryFolder("");
}

} // namespace
