// Cardwright's windows driven as a user drives them: the main dialog's report and Start, the
// options dialog's fill, radios, Reset, OK and Cancel (with OK refused while a job runs), the
// progress dialog and its Stop, the About box and "Config Quenlith" without a codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <atomic>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AviWriter.h"
#include "CardState.h"
#include "CardWriter.h"
#include "CardwrightWindows.h"
#include "child_process.h"
#include "Engine.h"
#include "QuenlithSettings.h"
#include "temp_folder.h"
#include "test_tools.h"
#include "video_format.h"
#include "painted_view.h"
#include "winapi/commdlg.h"
#include "winapi/dialog.h"
#include "winapi/gdi.h"
#include "winapi/drives.h"
#include "winapi/msgbox.h"
#include "winapi/png.h"
#include "winapi/registry.h"

namespace fs = std::filesystem;
using testtools::DifFrames;
using testtools::TempFolder;
using Bytes = std::vector<uint8_t>;
using namespace cardwright;

namespace {

constexpr uint32_t HdFrame = 480000;

std::string Text(HWND dialog, int id) {
    std::string text(65536, '\0');
    text.resize(GetDlgItemTextA(dialog, id, text.data(), int(text.size())));
    return text;
}

bool Checked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void Click(HWND dialog, int id) {
    ASSERT_NE(winapi::ClickControl(GetDlgItem(dialog, id)), nullptr) << id;
}

class CardwrightWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUENLITH_REGISTRY", m_registry.Path().c_str(), 1);
        winapi::SetRegistryFolder(m_registry.Path().string());
        QuenlithSettings settings;
        settings.SetOutputFolder(m_output.Path().c_str());
        ASSERT_TRUE(settings.Save());
        m_previousSink = winapi::SetMessageBoxSink([this](const winapi::MessageBoxRequest& r) {
            m_messages.push_back(r.text);
            return IDOK;
        });
        CardClipState() = ClipState{};
        CardOptionsChoice choice;
        choice.P2option = 0;
        ASSERT_TRUE(ApplyCardOptions(choice));
        ASSERT_TRUE(m_app.InitInstance());
    }
    void TearDown() override {
        WaitForCardJob();
        SetCardProgressSink({});
        CloseReferencedSource();
        winapi::SetMessageBoxSink(m_previousSink);
        winapi::SetDriveFolder('P', "");
        CardClipState() = ClipState{};
    }
    // A DVCPRO HD 1080/59.94 AVI of frames DIF frames, without sound.
    std::string MakeAvi(const std::string& name, int frames) {
        const std::string path = m_work.File(name);
        const std::vector<Bytes> dif = DifFrames(1);
        EXPECT_TRUE(AviWriterOpen(path.c_str(), DWORD(frames), 1001, 30000, 16.0f / 9, "SOURCE.MXF", 0,
                                  testtools::VideoFormat(1920, 1080, "QNLT", HdFrame), true));
        for (int i = 0; i < frames; ++i)
            EXPECT_TRUE(AviWriteVideoFrame(dif[size_t(i) % dif.size()].data(), HdFrame));
        EXPECT_TRUE(AviWriterClose());
        return path;
    }
    // A 1080/59.94 QNLT AVI of the given frames (480000 bytes each), at rate / scale, without sound.
    std::string MakeAviOf(const std::string& name, const std::vector<Bytes>& frames, DWORD scale = 1001,
                          DWORD rate = 30000) {
        const std::string path = m_work.File(name);
        EXPECT_TRUE(AviWriterOpen(path.c_str(), DWORD(frames.size()), scale, rate, 16.0f / 9, "SOURCE.MXF", 0,
                                  testtools::VideoFormat(1920, 1080, "QNLT", HdFrame), true));
        for (const Bytes& frame : frames)
            EXPECT_TRUE(AviWriteVideoFrame(frame.data(), HdFrame));
        EXPECT_TRUE(AviWriterClose());
        return path;
    }
    bool Said(const std::string& text) const {
        return std::find(m_messages.begin(), m_messages.end(), text) != m_messages.end();
    }

    TempFolder m_registry, m_output, m_work;
    std::vector<std::string> m_messages;
    winapi::MessageBoxSink m_previousSink;
    CardwrightApp m_app;
};

// The windows the program starts with: the frame and its view shown, the three dialogs made hidden.
TEST_F(CardwrightWindowsTest, StartsWithTheFrameAndHiddenDialogs) {
    auto frame = winapi::GetWindowRecord(m_app.Frame());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->text, "Quenlith Cardwright");
    EXPECT_EQ(frame->rect.right - frame->rect.left, 500);
    EXPECT_EQ(frame->rect.bottom - frame->rect.top, 340);
    EXPECT_TRUE(IsWindowVisible(m_app.Frame()));
    EXPECT_TRUE(IsWindowVisible(m_app.View()));
    struct Case {
        HWND dialog;
        const char* caption;
        int button;
        const char* text;
    };
    const Case cases[] = {
        {m_app.PropDialog(), "Quenlith Cardwright", IdStart, "Start"},
        {m_app.OptionsDialog(), "Cardwright Options", IdConfigureQuenlith, "Config Quenlith"},
        {m_app.ProgressDialog(), "Visit the Orvane web site for news of Quenlith", IdStop, "Stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        auto record = winapi::GetWindowRecord(c.dialog);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->text, c.caption);
        EXPECT_FALSE(IsWindowVisible(c.dialog));
        EXPECT_EQ(Text(c.dialog, c.button), c.text);
    }
    EXPECT_EQ(std::string(MainMenu[2].items.begin()->second), "&About Quenlith Cardwright...");
}

// Open shows the main dialog with the report; Start runs the job with the progress dialog up, which
// hides when the job has ended.
TEST_F(CardwrightWindowsTest, OpenReportsAndStartWritesTheCard) {
    const std::string avi = MakeAvi("three.avi", 3);
    winapi::OpenFileRequest asked;
    winapi::SetOpenFileSink([&](const winapi::OpenFileRequest& request) {
        asked = request;
        return std::optional<std::string>(avi);
    });
    ASSERT_TRUE(m_app.OnCommand(IdFileOpen));
    winapi::SetOpenFileSink({});
    const std::vector<std::pair<std::string, std::string>> filters = {{"Movie File (*.avi)", "*.avi"},
                                                                      {"All Files (*.*)", "*.*"}};
    EXPECT_EQ(asked.filters, filters);
    EXPECT_EQ(asked.owner, m_app.Frame());
    EXPECT_EQ(asked.flags & (OFN_FILEMUSTEXIST | OFN_HIDEREADONLY), OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
    EXPECT_TRUE(IsWindowVisible(m_app.PropDialog()));
    const std::string report = Text(m_app.PropDialog(), IdReport);
    EXPECT_NE(report.find("Compression with Quenlith\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Click Start to make P2 files\r\n"), std::string::npos) << report;

    std::vector<std::string> shown;
    std::atomic<bool> visible{true};
    SetCardProgressSink([&](const std::string& text, int percent) {
        m_app.ReportProgress(text, percent);
        visible = visible && IsWindowVisible(m_app.ProgressDialog());
        shown.push_back(Text(m_app.ProgressDialog(), IdProgressText));
    });
    Click(m_app.PropDialog(), IdStart);
    ASSERT_TRUE(testtools::WaitFor([&] { return !m_app.PollJob(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(visible);
    EXPECT_FALSE(IsWindowVisible(m_app.ProgressDialog()));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Creating P2 folders...");
    EXPECT_EQ(shown.back(), "Writing 0001AA Frame 3 of 3");
    EXPECT_EQ(m_app.ProgressPosition(), 100);
    EXPECT_EQ(LastCardJobReport().end, CardJobEnd::Complete);
    EXPECT_TRUE(Said("Process complete with no errors"));
    EXPECT_TRUE(fs::exists(m_output.File("P2Cards/Card0001/CONTENTS/VIDEO/0001AA.MXF")));

    // Cancel only hides the main dialog.
    Click(m_app.PropDialog(), IdCancel);
    EXPECT_FALSE(IsWindowVisible(m_app.PropDialog()));
}

// What the options dialog shows for each mode and card, and what its OK stores.
TEST_F(CardwrightWindowsTest, OptionsDialogFillsAndStores) {
    TempFolder card;
    struct Case {
        const char* name;
        int mode;         // the radio clicked
        int sizeRadio;    // the size radio clicked (0: none)
        bool cardPresent; // drive P has a folder
        const char* nowCreating;
        const char* usedSoFar; // null: the card's own figure
        int checkedSize;       // the size radio checked after the fill (0: by the card's size)
        int maxSpace;          // stored by OK
    };
    // clang-format off
    const Case cases[] = {
        {"folder, 8 GB card", IdFolderMode, IdCard8GB, false, "Card0001", "25%", IdCard8GB, 8192},
        {"folder, 32 GB", IdFolderMode, IdCard32GB, false, "Card0001", "25%", IdCard8GB, 32768},
        // The card's own figures (a test of their own) decide "Used so far" and the size shown.
        {"card present", IdCardMode, IdCard16GB, true, "Drive P:", nullptr, 0, 16384},
        {"no card", IdCardMode, IdCard16GB, false, "Drive P:", "No card", IdCard4GB, 16384},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipState& s = CardClipState();
        s = ClipState{};
        s.P2option = 0, s.DriveLetter = 'p', s.spaceUsed = 2048, s.maxSpace = 8192, s.fileNumber = 7;
        ASSERT_TRUE(SaveCardState());
        winapi::SetDriveFolder('P', c.cardPresent ? card.Path().string() : "");
        HWND options = m_app.OptionsDialog();
        ASSERT_TRUE(m_app.OnCommand(IdOptions));
        EXPECT_TRUE(IsWindowVisible(options));
        EXPECT_TRUE(Checked(options, IdFolderMode));
        EXPECT_EQ(Text(options, IdDriveLetter), "P");
        Click(options, c.mode);
        EXPECT_EQ(Checked(options, IdCardMode), c.mode == IdCardMode);
        EXPECT_EQ(Text(options, IdNowCreating), c.nowCreating);
        if (c.usedSoFar) {
            EXPECT_EQ(Text(options, IdUsedSoFar), c.usedSoFar);
        }
        if (c.checkedSize) {
            EXPECT_TRUE(Checked(options, c.checkedSize));
        }
        if (c.sizeRadio) {
            Click(options, c.sizeRadio);
            for (int id : {IdCard4GB, IdCard8GB, IdCard16GB, IdCard32GB})
                EXPECT_EQ(Checked(options, id), id == c.sizeRadio) << id;
        }
        Click(options, IdOk);
        EXPECT_FALSE(IsWindowVisible(options));
        CardClipState() = ClipState{};
        ASSERT_TRUE(LoadCardState());
        EXPECT_EQ(CardClipState().P2option, c.mode == IdCardMode ? 1 : 0);
        EXPECT_EQ(CardClipState().maxSpace, c.maxSpace);
        // A change of mode starts the clip numbers again; the same mode keeps them.
        EXPECT_EQ(CardClipState().fileNumber, c.mode == IdCardMode ? 1 : 7);
    }
}

// Reset shows 0% at once and takes effect with OK; Cancel forgets it. A new drive letter typed with
// blanks before it is taken.
TEST_F(CardwrightWindowsTest, ResetAndDriveLetterTakeEffectWithOk) {
    ClipState& s = CardClipState();
    s.P2option = 0, s.spaceUsed = 1024, s.maxSpace = 4096, s.fileNumber = 5;
    ASSERT_TRUE(SaveCardState());
    HWND options = m_app.OptionsDialog();
    m_app.OnCommand(IdOptions);
    EXPECT_EQ(Text(options, IdUsedSoFar), "25%");
    Click(options, IdReset);
    EXPECT_EQ(Text(options, IdUsedSoFar), "0%");
    Click(options, IdCancel);
    EXPECT_FALSE(IsWindowVisible(options));
    ASSERT_TRUE(LoadCardState());
    EXPECT_EQ(CardClipState().fileNumber, 5);
    EXPECT_EQ(CardClipState().spaceUsed, 1024);

    m_app.OnCommand(IdOptions);
    Click(options, IdReset);
    SetDlgItemTextA(options, IdDriveLetter, "  e");
    Click(options, IdOk);
    CardClipState() = ClipState{};
    ASSERT_TRUE(LoadCardState());
    EXPECT_EQ(CardClipState().fileNumber, 1);
    EXPECT_EQ(CardClipState().spaceUsed, 0);
    EXPECT_EQ(CardClipState().DriveLetter, 'e');
}

// OK is refused while a job runs and the dialog stays; the progress dialog's Stop ends the job and
// hides the dialog.
TEST_F(CardwrightWindowsTest, OptionsRefusedWhileBusyAndStopEndsTheJob) {
    const std::string avi = MakeAvi("busy.avi", 40);
    m_app.OpenDocumentFile(avi);
    std::atomic<bool> release{false};
    std::atomic<int> written{0};
    // However the test ends, the job is let go and ended before the sink's locals go.
    const testtools::AtExit finish{[&] {
        release = true;
        WaitForCardJob();
        SetCardProgressSink({});
    }};
    SetCardProgressSink([&](const std::string& text, int percent) {
        m_app.ReportProgress(text, percent);
        if (text.rfind("Writing", 0) == 0 && ++written == 2)
            testtools::WaitFor([&] { return release.load(); }, std::chrono::seconds(120));
    });
    Click(m_app.PropDialog(), IdStart);
    ASSERT_TRUE(testtools::WaitFor([&] { return written >= 2; }, std::chrono::seconds(60)));
    ASSERT_TRUE(CardWriterBusy());
    EXPECT_TRUE(IsWindowVisible(m_app.ProgressDialog()));
    HWND options = m_app.OptionsDialog();
    m_app.OnCommand(IdOptions);
    Click(options, IdCardMode);
    Click(options, IdOk);
    EXPECT_TRUE(Said("Stop current process before changing options"));
    EXPECT_TRUE(IsWindowVisible(options));
    EXPECT_EQ(CardClipState().P2option, 0);
    Click(options, IdCancel);

    Click(m_app.ProgressDialog(), IdStop);
    EXPECT_FALSE(IsWindowVisible(m_app.ProgressDialog()));
    release = true;
    EXPECT_TRUE(testtools::WaitFor([&] { return !m_app.PollJob(); }, std::chrono::seconds(60)));
    EXPECT_EQ(LastCardJobReport().end, CardJobEnd::Stopped);
    EXPECT_FALSE(fs::exists(m_output.File("P2Cards/Card0001/CONTENTS/VIDEO/0001AA.MXF")));
}

// The About box is modal and shows the version; "Config Quenlith" without the codec says so.
TEST_F(CardwrightWindowsTest, AboutBoxAndConfigWithoutTheCodec) {
    std::string caption, version;
    winapi::DialogScript previous = winapi::SetDialogScript([&](HWND dialog) {
        caption = winapi::GetWindowRecord(dialog)->text;
        version = Text(dialog, IdVersion);
        Click(dialog, IdOk);
    });
    EXPECT_TRUE(m_app.OnCommand(IdAbout));
    winapi::SetDialogScript(previous);
    EXPECT_EQ(caption, "About Cardwright");
    EXPECT_EQ(version, "Version 3.2");

    m_app.OnCommand(IdOptions);
    Click(m_app.OptionsDialog(), IdConfigureQuenlith);
    EXPECT_TRUE(Said("Cannot find Quenlith Codec, Run Setup.exe in the Install folder"));
}

} // namespace

// A cancelled Open analyses nothing; dropped files are analysed in turn, the last one's report stays.
TEST_F(CardwrightWindowsTest, CancelledOpenAndDroppedFiles) {
    winapi::SetOpenFileSink([](const winapi::OpenFileRequest&) { return std::optional<std::string>(); });
    EXPECT_FALSE(m_app.OnFileOpen());
    winapi::SetOpenFileSink({});
    EXPECT_FALSE(IsWindowVisible(m_app.PropDialog()));
    EXPECT_EQ(Text(m_app.PropDialog(), IdReport), "");

    const std::string first = MakeAvi("first.avi", 2), second = MakeAvi("second.avi", 3);
    m_app.OnDropFiles({first, second});
    EXPECT_TRUE(IsWindowVisible(m_app.PropDialog()));
    const std::string report = Text(m_app.PropDialog(), IdReport);
    EXPECT_EQ(report.rfind(second + "\r\n\r\nFrame Size 1920 x 1080\r\n", 0), 0u) << report;
    EXPECT_NE(report.find("Frame count = 3\r\n"), std::string::npos) << report;
    EXPECT_EQ(CardAnalysisResult().aviPath, second);
}

// The view paints the picture "WELCOME" from its top-left corner, a plain copy; the picture goes to
// the fixture folder for a person to look at.
TEST_F(CardwrightWindowsTest, TheViewPaintsTheWelcomePicture) {
    const testtools::PaintedView view = testtools::ComparePaintedView(
        m_app.View(), WelcomeBitmap(), 480, 280, std::string(ORV_FIXTURE_DIR) + "/cardwright-welcome.png");
    EXPECT_TRUE(view.written);
    EXPECT_GT(view.compared, 1000);
    EXPECT_EQ(view.differ, 0);
    EXPECT_TRUE(view.varied);
}

// In card mode "Used so far" is what the card itself has used of its size, as df reports the file
// system that holds the card's folder, not the state kept for virtual cards.
TEST_F(CardwrightWindowsTest, UsedSoFarInCardModeIsTheCardsOwn) {
    TempFolder card;
    ClipState& s = CardClipState();
    s.P2option = 1, s.DriveLetter = 'p', s.spaceUsed = 2048, s.maxSpace = 8192;
    ASSERT_TRUE(SaveCardState());
    winapi::SetDriveFolder('P', card.Path().string());
    int status = -1;
    std::istringstream df(testtools::RunCommand(
        "df -P -B1048576 " + testtools::Quote(card.Path().string()) + " | tail -n 1", &status));
    ASSERT_EQ(status, 0);
    std::string device;
    double size = 0, used = 0, available = 0;
    df >> device >> size >> used >> available;
    ASSERT_GT(size, 0);
    const double expected = (size - available) / size * 100;
    m_app.OnCommand(IdOptions);
    const std::string shown = Text(m_app.OptionsDialog(), IdUsedSoFar);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '%');
    // df rounds each figure up to a whole MB, the card writer down: a percent either way.
    EXPECT_NEAR(std::stod(shown), expected, 1.0)
        << shown << " df: " << size << " MB, " << available << " MB available";
    // 25% was the kept state's figure: it stands only when the card happens to be a quarter full.
    if (std::fabs(expected - 25) > 1) {
        EXPECT_NE(shown, "25%");
    }
    Click(m_app.OptionsDialog(), IdCancel);
}

// What the user is told of AVIs the card writer cannot take: in the report of the analysis, or in a
// box when Start finds it.
TEST_F(CardwrightWindowsTest, AvisItCannotTakeSayWhy) {
    const std::vector<Bytes> dif = DifFrames(1);
    const Bytes first = dif[0];
    struct Case {
        const char* name;
        std::function<std::string()> avi;
        bool start; // else the report is read
        std::function<std::string(const std::string& avi)> text;
    } cases[] = {
        {"frames that are not DIF",
         [&] {
             return MakeAviOf("pattern.avi", {Bytes(HdFrame, 0x11), Bytes(HdFrame, 0x22)});
         },
         false,
         [](const std::string&) {
             return std::string("The first frame is not a DVCPRO HD frame of this size\r\n");
         }},
        {"a rate of no P2 format",
         [&] {
             return MakeAviOf("twenty.avi", {first, first}, 1, 20);
         },
         true,
         [](const std::string&) {
             return std::string("A frame rate of 20.000 frames a second is not one of this P2 format");
         }},
        {"cut short",
         [&] {
             const std::string path = MakeAviOf("cut.avi", {first, first, first});
             // Into the third frame's data (a silent AVI's first chunk is at 137520): the first two
             // frames are read, the third is not.
             fs::resize_file(path, 137520 + 2 * (HdFrame + 8) + 1000);
             return path;
         },
         true,
         [](const std::string& avi) {
             return "Frame 2 of " + avi + " could not be read: the AVI is damaged or cut short";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        const std::string avi = c.avi();
        m_app.OpenDocumentFile(avi);
        const std::string expected = c.text(avi);
        if (!c.start) {
            const std::string report = Text(m_app.PropDialog(), IdReport);
            EXPECT_NE(report.find(expected), std::string::npos) << report;
            EXPECT_NE(report.find("Cardwright works only with Quenlith AVIs in the HD format.\r\n"),
                      std::string::npos)
                << report;
            continue;
        }
        Click(m_app.PropDialog(), IdStart);
        for (int i = 0; i < 6000 && m_app.PollJob(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(m_app.PollJob());
        EXPECT_TRUE(Said(expected)) << (m_messages.empty() ? std::string("no box") : m_messages.back());
    }
}
