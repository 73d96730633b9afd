// Which source picture each rendered frame shows, as an editor's timeline shows it: the picture on
// screen at the frame's moment (with fields, at each field's moment), worked out in whole numbers from
// the rates themselves (n/1001 rates stay exact), never from rounded seconds. The pictures come in
// decoding order with their time stamps; a stamp is placed on the source's own frame grid, so the
// millisecond stamps of many containers land on the right picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace renderhost {

// A rate (pictures a second) or a time base (seconds a tick): num/den.
struct Ratio {
    int64_t num = 0;
    int64_t den = 1;
    // Both positive and each within the 31 bits ffmpeg's own ratios take.
    bool Valid() const { return num > 0 && den > 0 && num < (int64_t(1) << 31) && den < (int64_t(1) << 31); }
};

// The picture of a source at rate source shown at the moment of field field (0 or 1) of frame frame at
// rate output, both counted from the source's first picture: floor((2 frame + field) x source /
// (2 x output)). Both rates valid, frame not negative.
int64_t SourcePictureAt(int64_t frame, int field, Ratio source, Ratio output);

// The frames at output that a source of pictures pictures at source fills: each frame whose moment
// (and with fields, whose second field's moment) comes before the source's end.
int64_t OutputFrames(int64_t pictures, Ratio source, Ratio output, bool fields);

// The place on the grid of a source at rate of a stamp pts in timeBase, counted from origin (in
// originBase): the nearest whole picture. False when the numbers are out of what it takes: a stamp or
// origin beyond 2^50 ticks, a ratio not valid, a product of them that would not fit, or a place beyond
// 2^50 pictures.
bool GridPlace(int64_t pts, Ratio timeBase, int64_t origin, Ratio originBase, Ratio rate, int64_t* place);

// A decoded picture's stamp, as the decoding tells it.
struct FrameStamp {
    bool hasPts = false;
    int64_t pts = 0;
    Ratio timeBase;
    // How many errors and damage reports the decoding had made before this picture: a new one between
    // two pictures tells lost pictures from a source that holds its picture longer.
    int64_t errorsBefore = 0;
    // ffmpeg said this very picture came out of its decoder damaged (parts of it concealed).
    bool reportedDamaged = false;
};

// The render's frames from a stream of decoded pictures: each frame filled with the picture its
// moment shows, or (a progressive source into an interlaced frame) each field with the picture of its
// own moment. Frames are asked for in order, from 0.
//
// Held pictures: every picture read is checked against the one read before it, whichever frame reads
// it and whether or not a frame shows it, so the rule is the same for every pair of rates. A report of
// damage between the two means the places between them are lost, or, with no place between them,
// that the later picture is damaged; reports before the first picture are of pictures the decoding
// never gave (a stream that starts inside a group of pictures) and count only when ffmpeg says the
// first picture itself is damaged. A place with no picture of its own shows the latest picture before
// it only when no report came between that picture and the next one and the source has not ended.
class SourcePictures {
public:
    struct Setup {
        Ratio sourceRate, outputRate;
        // The source's first moment; without one, the first picture's stamp.
        bool hasOrigin = false;
        int64_t origin = 0;
        Ratio originBase;
        // 0: whole frames; 1: fields, the top one first; 2: fields, the bottom one first.
        int fields = 0;
        int width = 0, height = 0; // of the pictures, 4 bytes a pixel, rows bottom-up
        int64_t frames = 0;        // the render's length
    };
    // next gives the stamp of the next picture (false when there is none); read then takes that
    // picture's bytes into a buffer of the picture's size (false when they do not all come).
    SourcePictures(const Setup& setup, std::function<bool(FrameStamp&)> next,
                   std::function<bool(uint8_t*)> read);

    // Fills out (bytes: the picture's size) with frame frame; false, with Problem() saying why, when
    // the source has no picture for it.
    bool Picture(int64_t frame, uint8_t* out, size_t bytes);

    // Ended: the source ends before the frame's moment; Lost: pictures the source has before and
    // after it could not be decoded; Damaged: ffmpeg reported a picture damaged; Unplaced: a picture's
    // stamp is beyond what can be placed in time (see GridPlace).
    enum class Problem { None, Ended, Lost, Damaged, Unplaced };
    Problem Failure() const { return m_problem; }
    // The source pictures that could not be taken: [first, last] on the source's grid.
    int64_t MissingFirst() const { return m_missingFirst; }
    int64_t MissingLast() const { return m_missingLast; }
    // The source pictures taken so far (read, shown or not).
    int64_t PicturesRead() const { return m_picturesRead; }
    // Unplaced: the stamp that could not be placed.
    const FrameStamp& RefusedStamp() const { return m_peek; }

private:
    bool Peek(int64_t* place);
    bool Take(int64_t place, uint8_t* to);
    bool ReadNext(int64_t next, uint8_t* to);
    bool Keep(int64_t nextPlace, const uint8_t* from);
    bool PlaceOf(const FrameStamp& stamp, int64_t* place);
    bool Fail(Problem problem, int64_t first, int64_t last);

    Setup m_setup;
    std::function<bool(FrameStamp&)> m_next;
    std::function<bool(uint8_t*)> m_read;
    size_t m_bytes = 0;
    // The latest picture taken: its place, its count of errors, and whether m_held has its bytes.
    bool m_haveLast = false;
    int64_t m_lastPlace = -1, m_lastErrors = 0;
    bool m_heldValid = false;
    std::vector<uint8_t> m_held;
    // The next picture's stamp, once asked for.
    bool m_havePeek = false, m_ended = false;
    FrameStamp m_peek;
    int64_t m_peekPlace = 0;
    bool m_originKnown = false;
    int64_t m_origin = 0;
    Ratio m_originBase;
    int64_t m_picturesRead = 0;
    Problem m_problem = Problem::None;
    int64_t m_missingFirst = -1, m_missingLast = -1;
};

} // namespace renderhost
