#include "CardState.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "Card.h"
#include "QuenlithSettings.h"
#include "winapi/drives.h"
#include "winapi/file.h"
#include "winapi/msgbox.h"
#include "winapi/outputfile.h"

namespace {

ClipState gState;
// Set while the state in memory is the state: the state files are neither read again nor written.
bool gStateInMemory = false;
// The output folder a job or a run holds; none: read from the settings.
std::optional<std::string> gHeldOutputFolder;
std::function<void()> gOptionsOpener;

// The state files are a line or three: anything longer is not one of them.
constexpr size_t StateFileLimit = 4096;

void Tell(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), CardMessageCaption, MB_OK);
}

void OpenOptions() {
    if (gOptionsOpener)
        gOptionsOpener();
}

// A small text file, or false when it is missing, not a regular file or unreadable.
bool ReadStateFile(const std::string& path, std::string& text) {
    const winapi::UniqueFd fd(winapi::OpenMediaFile(path.c_str(), GENERIC_READ, OPEN_EXISTING).descriptor);
    if (!fd)
        return false;
    char buffer[StateFileLimit];
    const size_t got = winapi::ReadUpTo(fd.Get(), buffer, sizeof buffer - 1);
    text.assign(buffer, got);
    return true;
}

// Written aside and renamed, so a failed write never leaves half a state file behind.
bool WriteStateFile(const std::string& path, const std::string& text) {
    winapi::OutputFile file;
    return file.Create(path) && file.Append(text.data(), text.size()) && file.Commit();
}

std::string Formatted(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

const char* const CardMessageCaption = "Cardwright";

ClipState& CardClipState() {
    return gState;
}

std::function<void()> SetCardOptionsOpener(std::function<void()> opener) {
    std::function<void()> previous = std::move(gOptionsOpener);
    gOptionsOpener = std::move(opener);
    return previous;
}

std::string CardOutputFolder() {
    if (gHeldOutputFolder)
        return *gHeldOutputFolder;
    QuenlithSettings settings;
    return settings.GetOutputFolder().GetText();
}

std::optional<std::string> HoldCardOutputFolder(std::optional<std::string> folder) {
    std::optional<std::string> previous = std::move(gHeldOutputFolder);
    gHeldOutputFolder = std::move(folder);
    return previous;
}

std::string CardRoot() {
    if (gState.P2option == 1) {
        const char drive[] = {char(std::toupper(static_cast<unsigned char>(gState.DriveLetter))), ':', '\\',
                              '\0'};
        return winapi::ResolveWindowsPath(drive);
    }
    // Without an output folder there is no virtual card, rather than one at the top of the file system.
    const std::string output = CardOutputFolder();
    if (output.empty())
        return {};
    return winapi::JoinPath(winapi::JoinPath(output, "P2Cards"),
                            Formatted("Card%04d", gState.cardNumber).c_str());
}

bool LoadCardState() {
    if (gStateInMemory)
        return true;
    const std::string folder = CardOutputFolder();
    if (folder.empty() || !winapi::IsFolder(folder.c_str())) {
        Tell("Quenlith output folder does not exist\nRestart Quenlith Control Panel and set");
        return false;
    }
    std::string text;
    if (ReadStateFile(winapi::JoinPath(folder, "P2Stat.txt"), text)) {
        ClipState read = gState;
        // Taken only whole and sensible: a damaged file must not send clips to card 0 or clip -5.
        if (std::sscanf(text.c_str(), "%d %d %d %d %d %c", &read.cardNumber, &read.fileNumber,
                        &read.spaceUsed, &read.maxSpace, &read.P2option, &read.DriveLetter) == 6 &&
            read.cardNumber >= 1 && read.fileNumber >= 1 && read.spaceUsed >= 0 && read.maxSpace > 0 &&
            (read.P2option == 0 || read.P2option == 1) &&
            std::isalpha(static_cast<unsigned char>(read.DriveLetter)))
            gState = read;
    }
    int last = 0, next = 0;
    // A card drive with no folder has no LASTCLIP.TXT.
    const std::string root = CardRoot();
    if (!root.empty() && p2::Card(root, gState.P2option == 1).ReadLastClip(last, next)) {
        gState.lastClip = last;
        gState.nextClip = next;
        if (last > 0)
            gState.fileNumber = next;
    } else {
        gState.lastClip = gState.fileNumber - 1;
        gState.nextClip = gState.fileNumber;
    }
    return true;
}

void KeepCardStateInMemory(bool keep) {
    gStateInMemory = keep;
}

bool SaveCardState() {
    if (gStateInMemory)
        return true;
    const std::string folder = CardOutputFolder();
    if (folder.empty() || !winapi::IsFolder(folder.c_str()))
        return false;
    char line[160];
    std::snprintf(
        line, sizeof line,
        "%d %d %d %d %d %c  // cardNumber fileNumber spaceUsed(MB) maxSpace(MB), P2option, DriveLetter\n",
        gState.cardNumber, gState.fileNumber, gState.spaceUsed, gState.maxSpace, gState.P2option,
        gState.DriveLetter);
    return WriteStateFile(winapi::JoinPath(folder, "P2Stat.txt"), line);
}

int CardDriveSpace(char letter, int& usedMB, int& totalMB) {
    const int upper = std::toupper(static_cast<unsigned char>(letter));
    if (upper < 'A' || upper > 'Z')
        return 0;
    const int drive = upper - 'A' + 1;
    if ((GetLogicalDrives() & (DWORD(1) << (drive - 1))) == 0)
        return 0;
    const char root[] = {char(upper), ':', '\\', '\0'};
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return 0;
    const uint64_t cluster = uint64_t(sectorsPerCluster) * bytesPerSector;
    totalMB = int32_t(uint32_t((uint64_t(totalClusters) * cluster) >> 20));
    usedMB = totalMB - int32_t(uint32_t((uint64_t(freeClusters) * cluster) >> 20));
    return 1;
}

namespace {

// The folder the drive letter stands for and why it is no card ("" when the letter has none): the
// letter alone does not tell the user which folder to look at.
std::string DriveFolderProblem(char letter) {
    const std::string folder = winapi::DriveFolder(letter);
    if (folder.empty())
        return {};
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(folder, ec);
    const std::string why = ec ? ec.message()
                            : !std::filesystem::is_directory(status)
                                ? std::string("not a folder")
                                : std::string("its space cannot be read");
    return "The drive's folder " + folder + " cannot be used (" + why + ")";
}

} // namespace

bool ReserveCardSpace(int estimateMB) {
    const bool cardMode = gState.P2option == 1;
    if (cardMode && !CardDriveSpace(gState.DriveLetter, gState.spaceUsed, gState.maxSpace)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "Valid drive not connected at %c: Check Options for Drive Letter\r\n",
                      std::toupper(static_cast<unsigned char>(gState.DriveLetter)));
        Tell(text + DriveFolderProblem(gState.DriveLetter));
        OpenOptions();
        return false;
    }
    const bool empty = gState.spaceUsed <= 0;
    gState.spaceUsed += estimateMB;
    // An empty virtual card takes what comes: moving on would leave it empty and fill the next.
    if (gState.maxSpace < gState.spaceUsed && (cardMode || !empty)) {
        if (cardMode) {
            Tell("Not enough room on P2 Card. use camera to format another card\r\n");
            OpenOptions();
            return false;
        }
        char text[128];
        std::snprintf(text, sizeof text, "Card%05d is full, creating new P2 image Card%05d\r\n",
                      gState.cardNumber, gState.cardNumber + 1);
        Tell(text);
        gState.cardNumber += 1;
        gState.fileNumber = 1;
        gState.spaceUsed = estimateMB;
    }
    return true;
}

bool MakeCardFolders(CardFolders& folders) {
    const bool cardMode = gState.P2option == 1;
    bool ok = true;
    if (!cardMode) {
        const std::string output = CardOutputFolder();
        ok = !output.empty() && winapi::IsFolder(output.c_str()) &&
             winapi::EnsureFolder(winapi::JoinPath(output, "P2Cards")) && winapi::EnsureFolder(CardRoot());
    }
    const std::string root = CardRoot();
    ok = ok && !root.empty() && p2::Card(root, cardMode).MakeFolders() == p2::P2Error::None;
    const std::string contents = winapi::JoinPath(root, "CONTENTS");
    if (!ok) {
        Tell(p2::P2ErrorText(cardMode ? p2::P2Error::CardFoldersOnCard : p2::P2Error::CardFoldersInFolder));
        return false;
    }
    folders.root = root;
    folders.video = winapi::JoinPath(contents, "VIDEO");
    folders.audio = winapi::JoinPath(contents, "AUDIO");
    folders.clip = winapi::JoinPath(contents, "CLIP");
    folders.icon = winapi::JoinPath(contents, "ICON");
    return true;
}

bool WriteLastClip(int lastClip) {
    // The state keeps the next number whether or not the card's file can be written, so a job after
    // this one starts past every clip written.
    gState.fileNumber = lastClip + 1;
    const std::string root = CardRoot();
    if (root.empty() || p2::Card(root, gState.P2option == 1).WriteLastClip(lastClip) != p2::P2Error::None) {
        Tell(p2::P2ErrorText(p2::P2Error::LastClipNotWritten));
        return false;
    }
    return true;
}
