// The plug-in's own pieces linked directly: the error reporter with its show-once rule, header
// recognition, the factory's counts and the 10-bit choice taken by each read class object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ClassFactory.h"
#include "read/MxfRecognition.h"
#include "PluginGlobals.h"
#include "RegistryValues.h"
#include "read/TrayProgram.h"
#include "ReportPluginError.h"
#include "hostsdk/SfInterfaces.h"
#include "message_capture.h"
#include "vegas64_test_support.h"
#include "winapi/debugout.h"
#include "winapi/messages.h"
#include "winapi/msgbox.h"

namespace {

using vegas64test::Capture;

TEST(ReportPluginError, LogsAWarningAndShowsTheFixedCaption) {
    Capture capture;
    // The caption passed in is not the one shown; the box always carries the plug-in's own
    // caption, and the same text goes to the debug log as a line starting with WARNING.
    ReportPluginError(u"Could not open file", u"ignored caption", false);
    ASSERT_EQ(capture.boxes.size(), 1u);
    EXPECT_EQ(capture.boxes[0].text, "Could not open file");
    EXPECT_EQ(capture.boxes[0].caption, "Quenlith MXF Plug-in");
    EXPECT_EQ(capture.boxes[0].type & MB_SYSTEMMODAL, MB_SYSTEMMODAL);
    ASSERT_EQ(capture.debug.size(), 1u);
    EXPECT_EQ(capture.debug[0].rfind("WARNING", 0), 0u) << capture.debug[0];
    EXPECT_NE(capture.debug[0].find("Could not open file"), std::string::npos);
}

TEST(ReportPluginError, ShowOnceShowsOnlyTheFirstBoxButLogsEveryTime) {
    // The show-once flag is process-wide, so it is cleared before the calls in case an earlier
    // test already showed a box, and cleared again at the end for the tests after this one.
    ResetPluginErrorShowOnceForTests();
    Capture capture;
    ReportPluginError(u"first", nullptr, true);
    ReportPluginError(u"second", nullptr, true);
    ReportPluginError(u"always", nullptr, false);
    ReportPluginError(u"third", nullptr, true);
    // Worked through: "first" is shown and sets the flag, "second" and "third" are show-once and
    // suppressed, and "always" is not show-once so it is shown; that gives 2 boxes but 4 log
    // lines.
    ASSERT_EQ(capture.boxes.size(), 2u);
    EXPECT_EQ(capture.boxes[0].text, "first");
    EXPECT_EQ(capture.boxes[1].text, "always");
    EXPECT_EQ(capture.debug.size(), 4u);
    ResetPluginErrorShowOnceForTests();
}

TEST(MxfRecognition, NeedsSixteenBytesOfTheKey) {
    // The 16 bytes of the key itself; one byte short or a null pointer must be refused.
    std::vector<uint8_t> bytes(MxfHeaderPartitionKey, MxfHeaderPartitionKey + 16);
    EXPECT_TRUE(IsMxfHeaderPartition(bytes.data(), 16));
    EXPECT_FALSE(IsMxfHeaderPartition(bytes.data(), 15));
    EXPECT_FALSE(IsMxfHeaderPartition(nullptr, 16));
    // Flipping the low bit of each byte in turn shows that every one of the 16 bytes is compared,
    // not just a prefix.
    for (size_t i = 0; i < 16; ++i) {
        auto changed = bytes;
        changed[i] ^= 0x01;
        EXPECT_FALSE(IsMxfHeaderPartition(changed.data(), 16)) << i;
    }
}

TEST(ClassFactory, CountsItselfAndItsLocks) {
    // Baselines rather than zeros: other tests in the process may still hold factory objects or
    // locks.
    const LONG objects = FactoryObjectCount;
    const LONG locks = FactoryLockCount;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        PluginGetClassObject(CLSID_QuenlithPlugin, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    EXPECT_EQ(FactoryObjectCount, objects + 1);
    // Two locks and one unlock leave a net count of one; the second unlock brings it back to the
    // baseline.
    factory->LockServer(TRUE);
    factory->LockServer(TRUE);
    factory->LockServer(FALSE);
    EXPECT_EQ(FactoryLockCount, locks + 1);
    factory->LockServer(FALSE);
    // Release answering 0 means this call held the factory's only reference.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(FactoryObjectCount, objects);
    EXPECT_EQ(FactoryLockCount, locks);
}

TEST(ReadFileClass, EachConstructionTakesTheTenBitChoice) {
    // Alternating values show each construction reads the registry afresh instead of keeping the
    // first value it saw.
    for (int mode : {1, 0, 1, 0}) {
        ASSERT_EQ(RegWriteInt(u"Yuv10BitMode", mode), 0);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(
            PluginGetClassObject(CLSID_QuenlithPlugin, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        ISfReadFileClass* readClass = nullptr;
        ASSERT_EQ(
            factory->CreateInstance(nullptr, IID_ISfReadFileClass, reinterpret_cast<void**>(&readClass)),
            S_OK);
        EXPECT_EQ(Yuv10BitOutput.load(), mode != 0);
        EXPECT_EQ(readClass->Release(), 0u);
        EXPECT_EQ(factory->Release(), 0u);
    }
}

// The names this process has registered, read without registering any.
std::vector<std::string> RegisteredNames() {
    std::vector<std::string> names;
    // Walks upward from the base and stops at the first number with no name, so only a contiguous
    // run of registrations is found; 0xFFFF bounds the search to the message-number range.
    for (UINT number = RegisteredMessageBase; number <= 0xFFFF; ++number) {
        std::string name = winapi::RegisteredMessageName(number);
        if (name.empty())
            break;
        names.push_back(std::move(name));
    }
    return names;
}

TEST(PluginLoad, RegistersTheFiveProxyMessages) {
    PluginLoad();
    const std::vector<std::string> names = RegisteredNames();
    for (const char* name :
         {"Quenlith Message New Path", "Quenlith Message Add To Path", "Quenlith Message New File Name",
          "Quenlith Message Add to File Name", "Quenlith Message Start Making Proxy"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // Checks the two file-name ids by number, since their names differ only by "Add to" and a swap
    // would still register all five names.
    const ProxyMessageIds& ids = ProxyMessages();
    EXPECT_EQ(winapi::RegisteredMessageName(ids.newFileName), "Quenlith Message New File Name");
    EXPECT_EQ(winapi::RegisteredMessageName(ids.addToFileName), "Quenlith Message Add to File Name");
}

// Looking for the tray program's window ends on the bus's answer: with no other process on it there
// is nobody to wait for.
TEST(ReadFileClass, FindingTheTrayWindowDoesNotWaitOutTheBound) {
    // Keeps the message box raised when the tray program is absent off the screen.
    Capture capture; // the "not running" box
    const uint64_t unanswered = winapi::GetBusDrops().unansweredFinds;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        PluginGetClassObject(CLSID_QuenlithPlugin, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    ISfReadFileClass* readClass = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISfReadFileClass, reinterpret_cast<void**>(&readClass)),
              S_OK);
    EXPECT_EQ(readClass->Release(), 0u);
    EXPECT_EQ(factory->Release(), 0u);
    // An unchanged drop count means the lookup ended on the bus's answer rather than on a
    // timed-out find.
    EXPECT_EQ(winapi::GetBusDrops().unansweredFinds, unanswered);
}

} // namespace
