// How a command-line run's output reaches a terminal or a log: the progress line redrawn in place,
// every message on a line of its own, and no control characters where the output is not a terminal.
// The output goes to temporary files standing for the terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ProgressLine.h"

using programshell::ProgressLine;

namespace {

// Reads back what was written to a temporary file.
std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    return text;
}

// One step of a run: a piece of the messages, a note, or a progress report.
struct Step {
    enum Kind { Message, Note, Progress, Clear } kind;
    std::string text;
    int percent = 0;
};

struct OutputCase {
    const char* name;
    bool terminal;
    std::vector<Step> steps;
    std::string screen; // messages, notes and progress as they reach the one screen or log
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgressOutput : public ::testing::TestWithParam<OutputCase> {};

// Messages and notes share one file, as they share the terminal (or a log taking both).
TEST_P(ProgressOutput, ReadsLineByLine) {
    const OutputCase& c = GetParam();
    std::FILE* screen = std::tmpfile();
    ASSERT_NE(screen, nullptr);
    ProgressLine::Streams streams;
    streams.messages = screen;
    streams.notes = screen;
    streams.messagesOnTerminal = c.terminal;
    streams.notesOnTerminal = c.terminal;
    streams.columns = 40;
    {
        ProgressLine out(streams);
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Message:
                out.Message(step.text);
                break;
            case Step::Note:
                out.Note(step.text);
                break;
            case Step::Progress:
                out.Show(step.text, step.percent);
                break;
            case Step::Clear:
                out.Clear();
                break;
            }
        }
    }
    EXPECT_EQ(Contents(screen), c.screen);
    std::fclose(screen);
}

const std::string Erase = "\r\033[K";

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressOutput,
    ::testing::Values(
        // The clip's path is logged without its line end, its details follow on the next line: the
        // progress line does not erase the path, and no blank line comes between them.
        OutputCase{"TerminalKeepsAMessageWithoutItsLineEnd",
                   true,
                   {{Step::Message, "/card/0001AA.MXF"},
                    {Step::Progress, "/card/0001AA.MXF", 50},
                    {Step::Message, "\n29.970 fps, 36 frames\n"}},
                   "/card/0001AA.MXF\n" + Erase + " 50% /card/0001AA.MXF" + Erase +
                       "29.970 fps, 36 frames\n"},
        OutputCase{"LogKeepsAMessageWithoutItsLineEnd",
                   false,
                   {{Step::Message, "/card/0001AA.MXF"},
                    {Step::Progress, "/card/0001AA.MXF", 50},
                    {Step::Message, "\n29.970 fps, 36 frames\n"}},
                   "/card/0001AA.MXF\n29.970 fps, 36 frames\n"},
        // A note after the progress line starts on its own line.
        OutputCase{"TerminalNoteAfterProgress",
                   true,
                   {{Step::Progress, "Frame 36 of 36", 100},
                    {Step::Note, "Cardwright: Process complete with no errors\n"}},
                   Erase + "100% Frame 36 of 36" + Erase + "Cardwright: Process complete with no errors\n"},
        OutputCase{"LogNoteAfterProgress",
                   false,
                   {{Step::Progress, "Frame 36 of 36", 100},
                    {Step::Note, "Cardwright: Process complete with no errors\n"}},
                   "Cardwright: Process complete with no errors\n"},
        // A note ends a message left without its line end.
        OutputCase{"LogNoteAfterAnUnendedMessage",
                   false,
                   {{Step::Message, "/card/0001AA.MXF"}, {Step::Note, "Clipforge: stopping\n"}},
                   "/card/0001AA.MXF\nClipforge: stopping\n"},
        // Redrawn in place; the percentage held to 0-100; cleared at the end.
        OutputCase{"TerminalRedrawsInPlace",
                   true,
                   {{Step::Progress, "Writing", -3},
                    {Step::Progress, "Writing", 130},
                    {Step::Clear, ""},
                    {Step::Message, "Clip 0001AA: 36 frames\n"}},
                   Erase + "  0% Writing" + Erase + "100% Writing" + Erase + "Clip 0001AA: 36 frames\n"},
        // A long path keeps its end, cut at a folder boundary to fit 40 columns.
        OutputCase{"TerminalLongPathKeepsItsName",
                   true,
                   {{Step::Progress, "/media/someone/cards/P2Cards/Card0001/CONTENTS/VIDEO/0001AA.MXF", 97}},
                   Erase + " 97% .../CONTENTS/VIDEO/0001AA.MXF"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(ProgressLineFitted, CutsAtTheStartAndAtAFolderBoundary) {
    EXPECT_EQ(ProgressLine::Fitted("/short/path.MXF", 40), "/short/path.MXF");
    EXPECT_EQ(ProgressLine::Fitted("/a/b/cards/P2Cards/Card0001/CONTENTS/VIDEO/0001AA.MXF", 30),
              ".../CONTENTS/VIDEO/0001AA.MXF");
    // A name longer than the room is cut at its start.
    EXPECT_EQ(ProgressLine::Fitted("/folder/AVeryLongFileNameIndeed.avi", 15), "...meIndeed.avi");
    // Never inside a character's bytes: "é" is two bytes.
    EXPECT_EQ(ProgressLine::Fitted("xxxxxxxx\xC3\xA9tude.avi", 12), "...tude.avi");
}

TEST(WithoutPrompts, LeavesOutEachPromptWhereverItIs) {
    EXPECT_EQ(programshell::WithoutPrompts("a\n\nClick Start to go\nb Press Close to exit.\n",
                                           {"\n\nClick Start to go\n", " Press Close to exit."}),
              "ab\n");
    EXPECT_EQ(programshell::WithoutPrompts("no prompt\n", {" Press Close to exit."}), "no prompt\n");
}

} // namespace

// Off a terminal the progress is a plain line every logEvery, timed from the start, so a short job
// writes none and a long one shows it is alive; a message still waiting for its line end keeps it.
TEST(ProgressLineInALog, OneLineEveryFewSeconds) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    using Clock = std::chrono::steady_clock;
    Clock::time_point now{};
    ProgressLine::Streams streams;
    streams.messages = log;
    streams.notes = log;
    streams.logEvery = std::chrono::seconds(5);
    streams.clock = [&now] { return now; };
    {
        ProgressLine out(streams);
        out.Show("clip.MXF", 10); // at the start: too soon
        now += std::chrono::seconds(4);
        out.Show("clip.MXF", 20);
        now += std::chrono::seconds(1);
        out.Show("clip.MXF", 30); // 5 s in
        now += std::chrono::seconds(2);
        out.Show("clip.MXF", 40);
        out.Message("a message without its line end");
        now += std::chrono::seconds(9);
        out.Show("clip.MXF", 50); // kept back: the message's line is open
        out.Message(" ended\n");
        out.Show("clip.MXF", 60);
        out.Show("clip.MXF", 70); // the line just written starts the next wait
    }
    EXPECT_EQ(Contents(log), " 30% clip.MXF\na message without its line end ended\n 60% clip.MXF\n");
    std::fclose(log);
}
