#include "SourceTiming.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace renderhost {

namespace {

using Wide = __int128;

// Rounds down, for negative numerators too.
Wide FloorDivide(Wide numerator, Wide denominator) {
    Wide quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0)))
        --quotient;
    return quotient;
}

constexpr int64_t LargestStamp = int64_t(1) << 50;

// Every product is checked before it is formed: its factors and result stay within 2^120, which
// leaves room in 127 bits for the doubling and adding of a rounded quotient.
constexpr Wide LargestProduct = Wide(1) << 120;

Wide Magnitude(Wide value) {
    return value < 0 ? -value : value;
}

bool Product(Wide a, Wide b, Wide* out) {
    const Wide ma = Magnitude(a), mb = Magnitude(b);
    if (ma > LargestProduct || mb > LargestProduct || (ma != 0 && mb > LargestProduct / ma))
        return false;
    *out = a * b;
    return true;
}

// numerator / denominator (denominator positive, both within LargestProduct) to the nearest whole.
Wide RoundedQuotient(Wide numerator, Wide denominator) {
    return FloorDivide(2 * numerator + denominator, 2 * denominator);
}

} // namespace

int64_t SourcePictureAt(int64_t frame, int field, Ratio source, Ratio output) {
    const Wide numerator = (Wide(frame) * 2 + field) * source.num * output.den;
    return int64_t(FloorDivide(numerator, Wide(2) * source.den * output.num));
}

int64_t OutputFrames(int64_t pictures, Ratio source, Ratio output, bool fields) {
    // Frames n with (2n + f) / (2 x output) < pictures / source: (2n + f) x a < b.
    const Wide a = Wide(output.den) * source.num;
    const Wide b = Wide(2) * pictures * output.num * source.den;
    const Wide room = b - (fields ? a : 0);
    return room <= 0 ? 0 : int64_t((room - 1) / (2 * a) + 1);
}

bool GridPlace(int64_t pts, Ratio timeBase, int64_t origin, Ratio originBase, Ratio rate, int64_t* place) {
    if (!timeBase.Valid() || !originBase.Valid() || !rate.Valid() || pts > LargestStamp ||
        pts < -LargestStamp || origin > LargestStamp || origin < -LargestStamp)
        return false;
    // The origin in the stamp's own ticks (the same base but for odd inputs).
    Wide start = origin;
    if (timeBase.num != originBase.num || timeBase.den != originBase.den) {
        Wide numerator = 0;
        if (!Product(origin, originBase.num, &numerator) || !Product(numerator, timeBase.den, &numerator))
            return false;
        start = RoundedQuotient(numerator, Wide(originBase.den) * timeBase.num);
    }
    // (pts - start) x timeBase x rate, to the nearest whole picture.
    Wide numerator = 0;
    if (!Product(Wide(pts) - start, timeBase.num, &numerator) || !Product(numerator, rate.num, &numerator))
        return false;
    const Wide placed = RoundedQuotient(numerator, Wide(timeBase.den) * rate.den);
    if (placed > LargestStamp || placed < -LargestStamp)
        return false;
    *place = int64_t(placed);
    return true;
}

SourcePictures::SourcePictures(const Setup& setup, std::function<bool(FrameStamp&)> next,
                               std::function<bool(uint8_t*)> read)
    : m_setup(setup), m_next(std::move(next)), m_read(std::move(read)) {
    m_bytes = size_t(std::max(setup.width, 0)) * size_t(std::max(setup.height, 0)) * 4;
    m_originKnown = setup.hasOrigin;
    m_origin = setup.origin;
    m_originBase = setup.originBase;
}

bool SourcePictures::Fail(Problem problem, int64_t first, int64_t last) {
    m_problem = problem;
    m_missingFirst = first;
    m_missingLast = last;
    return false;
}

bool SourcePictures::PlaceOf(const FrameStamp& stamp, int64_t* place) {
    const int64_t following = m_haveLast ? m_lastPlace + 1 : 0;
    if (!stamp.hasPts) {
        *place = following;
        return true;
    }
    if (!m_originKnown) {
        m_origin = stamp.pts;
        m_originBase = stamp.timeBase;
        m_originKnown = true;
    }
    int64_t placed = 0;
    if (!GridPlace(stamp.pts, stamp.timeBase, m_origin, m_originBase, m_setup.sourceRate, &placed))
        return false;
    // A stamp that goes back stands where the latest picture stands: it is the one shown from there.
    *place = m_haveLast ? std::max(placed, m_lastPlace) : placed;
    return true;
}

bool SourcePictures::Peek(int64_t* place) {
    if (!m_havePeek) {
        if (m_problem != Problem::None || m_ended)
            return false;
        if (!m_next(m_peek)) {
            m_ended = true;
            return false;
        }
        if (!PlaceOf(m_peek, &m_peekPlace)) {
            const int64_t at = m_haveLast ? m_lastPlace + 1 : 0;
            Fail(Problem::Unplaced, at, at);
            return false;
        }
        m_havePeek = true;
    }
    *place = m_peekPlace;
    return true;
}

// Reads the picture Peek gave (at next) into to, checked against the one read before it.
bool SourcePictures::ReadNext(int64_t next, uint8_t* to) {
    if (m_haveLast ? m_peek.errorsBefore > m_lastErrors : m_peek.reportedDamaged) {
        if (m_haveLast && next > m_lastPlace + 1)
            return Fail(Problem::Lost, m_lastPlace + 1, next - 1);
        return Fail(Problem::Damaged, next, next);
    }
    if (!m_read(to))
        return Fail(Problem::Ended, next, next);
    ++m_picturesRead;
    m_havePeek = false;
    m_haveLast = true;
    m_lastPlace = next;
    m_lastErrors = m_peek.errorsBefore;
    m_heldValid = to == m_held.data();
    return true;
}

// Makes to hold the picture shown at place: the latest picture whose place is not after it.
bool SourcePictures::Take(int64_t place, uint8_t* to) {
    if (m_problem != Problem::None)
        return false;
    bool taken = false;
    for (int64_t next = 0; Peek(&next) && next <= place;) {
        if (!ReadNext(next, to))
            return false;
        taken = true;
        if (next == place)
            break;
    }
    if (m_problem != Problem::None)
        return false;
    if (!m_haveLast)
        return m_ended ? Fail(Problem::Ended, place, place) : Fail(Problem::Lost, place, m_peekPlace - 1);
    if (m_lastPlace < place) {
        // No picture of its own at place: the source ended, lost pictures (the decoding said so
        // between the two it gave), or it simply holds its picture longer (a variable rate).
        if (m_ended)
            return Fail(Problem::Ended, m_lastPlace + 1, place);
        if (m_peek.errorsBefore > m_lastErrors)
            return Fail(Problem::Lost, m_lastPlace + 1, m_peekPlace - 1);
    }
    if (taken)
        return true;
    if (!m_heldValid) // Keep saw to it; only a broken order of calls comes here
        return Fail(Problem::Ended, place, place);
    if (to != m_held.data())
        std::memcpy(to, m_held.data(), m_bytes);
    return true;
}

// Keeps the latest picture (its bytes in from) when the place asked for next may show it again.
bool SourcePictures::Keep(int64_t nextPlace, const uint8_t* from) {
    if (m_heldValid || !m_haveLast)
        return true;
    bool again = nextPlace <= m_lastPlace;
    int64_t next = 0;
    if (!again && Peek(&next))
        again = next > nextPlace;
    if (!again)
        return true;
    try {
        m_held.resize(m_bytes);
    } catch (const std::bad_alloc&) {
        return Fail(Problem::Ended, nextPlace, nextPlace);
    }
    std::memcpy(m_held.data(), from, m_bytes);
    m_heldValid = true;
    return true;
}

bool SourcePictures::Picture(int64_t frame, uint8_t* out, size_t bytes) {
    if (bytes < m_bytes || frame < 0)
        return false;
    const int64_t first = SourcePictureAt(frame, 0, m_setup.sourceRate, m_setup.outputRate);
    if (!Take(first, out))
        return false;
    const int64_t second =
        m_setup.fields ? SourcePictureAt(frame, 1, m_setup.sourceRate, m_setup.outputRate) : first;
    if (second > first) {
        // The second field shows a later moment: its lines from the picture of that moment.
        if (m_held.size() != m_bytes) {
            try {
                m_held.resize(m_bytes);
            } catch (const std::bad_alloc&) {
                return Fail(Problem::Ended, second, second);
            }
        }
        if (!Keep(second, out) || !Take(second, m_held.data()))
            return false;
        const size_t height = size_t(m_setup.height), row = size_t(m_setup.width) * 4;
        // Rows are bottom-up: picture line y is row height - 1 - y. The second field is the bottom
        // one (odd lines) when the top one comes first.
        for (size_t y = m_setup.fields == 1 ? 1 : 0; y < height; y += 2)
            std::memcpy(out + (height - 1 - y) * row, m_held.data() + (height - 1 - y) * row, row);
    }
    if (frame + 1 < m_setup.frames &&
        !Keep(SourcePictureAt(frame + 1, 0, m_setup.sourceRate, m_setup.outputRate), out))
        return false;
    return true;
}

} // namespace renderhost
