// libFuzzer entry: any bytes as the card writer's P2Stat.txt, loaded over the state of a fresh start,
// saved and loaded again. What is taken must be sensible (never card 0 or clip -5), and what is saved
// must load back as the same state.
// Seeds (with ORV_FUZZ_SEEDS): the file as the writer saves it in folder and card mode, and with a
// hand-edited comment.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CardState.h"
#include "fuzz_seeds.h"
#include "winapi/msgbox.h"

namespace {

struct Folders {
    std::string top, output, stat;
};

Folders& Fuzz() {
    static Folders* folders = [] {
        auto* f = new Folders;
        f->top = fuzzseeds::RunFolder("card-state");
        // The platform's drives (a card-mode state names one) live under the target's own folder.
        setenv("XDG_DATA_HOME", (f->top + "/data").c_str(), 1);
        f->output = f->top + "/output";
        std::filesystem::create_directories(f->output + "/P2Cards/Card0001");
        f->stat = f->output + "/P2Stat.txt";
        // A card with a LASTCLIP.TXT, so that a state naming card 1 in folder mode reads it.
        FILE* last = std::fopen((f->output + "/P2Cards/Card0001/LASTCLIP.TXT").c_str(), "wb");
        if (last == nullptr)
            std::abort();
        std::fputs("0007AA\n1.0\n8\n", last);
        std::fclose(last);
        HoldCardOutputFolder(f->output);
        winapi::SetMessageBoxSink([](const winapi::MessageBoxRequest&) { return IDOK; });
        return f;
    }();
    return *folders;
}

bool Sensible(const ClipState& s) {
    return s.cardNumber >= 1 && s.fileNumber >= 1 && s.spaceUsed >= 0 && s.maxSpace > 0 &&
           (s.P2option == 0 || s.P2option == 1) && std::isalpha(static_cast<unsigned char>(s.DriveLetter));
}

bool Same(const ClipState& a, const ClipState& b) {
    return a.cardNumber == b.cardNumber && a.fileNumber == b.fileNumber && a.spaceUsed == b.spaceUsed &&
           a.maxSpace == b.maxSpace && a.P2option == b.P2option && a.DriveLetter == b.DriveLetter &&
           a.lastClip == b.lastClip && a.nextClip == b.nextClip;
}

void Fail(const char* what) {
    std::fprintf(stderr, "cardwright_fuzz_state: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz();
    const std::string folder = fuzzseeds::Folder();
    if (folder.empty())
        return 0;
    fuzzseeds::Write(
        folder, "folder-mode",
        "1 8 120 4096 0 x  // cardNumber fileNumber spaceUsed(MB) maxSpace(MB), P2option, DriveLetter\n");
    fuzzseeds::Write(
        folder, "card-mode",
        "3 41 2000 8192 1 E  // cardNumber fileNumber spaceUsed(MB) maxSpace(MB), P2option, DriveLetter\n");
    fuzzseeds::Write(folder, "edited", "2 5 0 16384 0 q\r\n; edited by hand\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Folders& f = Fuzz();
    FILE* out = std::fopen(f.stat.c_str(), "wb");
    if (out == nullptr)
        Fail("cannot write P2Stat.txt");
    if (size > 0 && std::fwrite(data, 1, size, out) != size)
        Fail("cannot write P2Stat.txt");
    std::fclose(out);

    // The defaults a start sets before it loads the files.
    ClipState& state = CardClipState();
    state = ClipState{};
    if (!LoadCardState())
        Fail("the output folder was not found");
    if (!Sensible(state))
        Fail("a state no card can have was taken");
    const ClipState loaded = state;
    if (!SaveCardState())
        Fail("the state could not be saved");
    state = ClipState{};
    if (!LoadCardState())
        Fail("the output folder was not found");
    if (!Same(state, loaded))
        Fail("the saved state loads as another");
    return 0;
}
