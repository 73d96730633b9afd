// The card writer's state between runs and the tree of a P2 card. Clips go onto a real card (card
// mode: a drive letter, found through the drive table) or into virtual cards below the output
// folder (folder mode: <output>/P2Cards/Card0001, ...). P2Stat.txt in the output folder keeps the
// card being filled, the next clip number and the space used; LASTCLIP.TXT in each card's root
// names the last clip written there and the next number.
//
// One ClipState per process, shared by the program's two threads, one of which at a time changes it.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct ClipState {
    int cardNumber = 1;     // the virtual card being filled (folder mode)
    int fileNumber = 1;     // the next clip to write
    int spaceUsed = 0;      // MB used on the card
    int maxSpace = 4096;    // card size in MB
    int P2option = 1;       // 1 card mode, 0 folder mode
    char DriveLetter = 'x'; // the card's drive in card mode
    int lastClip = 0;       // as LASTCLIP.TXT gives it
    int nextClip = 1;
};

ClipState& CardClipState();

// The caption of the card writer's message boxes.
extern const char* const CardMessageCaption;
// Called where a failed drive check sends the user to the options (the program's options dialog);
// nothing by default. Answers the previous one.
std::function<void()> SetCardOptionsOpener(std::function<void()> opener);

// "OutputFolder" of the shared settings, read anew on every call unless a folder is held.
std::string CardOutputFolder();
// Holds folder as the output folder (nothing: read the settings again) and answers the one held
// before. Reading the settings opens and locks the registry for each of their values, so a job reads
// them once when it starts and holds the folder until it ends; the command line holds the folder
// of its run.
std::optional<std::string> HoldCardOutputFolder(std::optional<std::string> folder);
// Holds the output folder as the settings give it now for as long as it lives, then gives back the
// one held before: an analysis or a job reads the settings once.
class CardOutputFolderHold {
public:
    CardOutputFolderHold() : m_previous(HoldCardOutputFolder(CardOutputFolder())) {}
    ~CardOutputFolderHold() { HoldCardOutputFolder(std::move(m_previous)); }
    CardOutputFolderHold(const CardOutputFolderHold&) = delete;
    CardOutputFolderHold& operator=(const CardOutputFolderHold&) = delete;

private:
    std::optional<std::string> m_previous;
};
// The card root: the card's drive folder in card mode, <output>/P2Cards/Card%04d in folder mode.
// Empty in card mode when the drive letter has no folder.
std::string CardRoot();

// Reads P2Stat.txt and then LASTCLIP.TXT of the card root over the state; a missing or unreadable
// file changes nothing. Without an output folder it shows why and changes nothing (false).
bool LoadCardState();
// Writes P2Stat.txt anew; nothing without an output folder. False when it could not be written.
bool SaveCardState();
// While keep is set the state in memory is the state: LoadCardState and SaveCardState leave the
// state files alone (and answer true). For options that take effect only when a job starts, and for
// a run that only looks and must write nothing.
void KeepCardStateInMemory(bool keep);

// Used and total MB of the drive of letter; 0 when the drive is not there.
int CardDriveSpace(char letter, int& usedMB, int& totalMB);
// Reserves estimateMB on the card being filled: in folder mode what does not fit moves to the next
// virtual card (an empty card takes it whatever its size). False, after telling the user, when the
// start must stop.
bool ReserveCardSpace(int estimateMB);

struct CardFolders {
    std::string root;
    std::string video;
    std::string audio;
    std::string clip;
    std::string icon;
};
// Makes the card tree (CONTENTS and its VIDEO, AUDIO, CLIP, ICON, VOICE and PROXY folders) as far as
// it is missing. False, after telling the user, when a folder cannot be made.
bool MakeCardFolders(CardFolders& folders);

// Records lastClip as the card's last clip: the next clip number becomes lastClip + 1, and
// LASTCLIP.TXT in the card root says so. False, after telling the user, when the file could not be
// written; the next number is kept all the same, so the next job never overwrites a clip.
bool WriteLastClip(int lastClip);
