/*
 * Points the registry store and message bus at private temporary folders by setting
 * QUENLITH_REGISTRY and QUENLITH_RUNTIME during static initialisation, and wraps ffmpeg, ffprobe
 * and a fixture script for the tests.
 */
#include "vegas64_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "test_tools.h"

namespace vegas64test {

namespace {
// These folders live until static destruction, so the paths put into the environment stay valid
// for every test; the two accessors dereference them and rely on the initialiser below having run.
std::unique_ptr<testtools::TempFolder> registryFolder;
std::unique_ptr<testtools::TempFolder> runtimeFolder;

// Made before main, so the store is private from the first registry read of the process, and the
// message bus from its first use: the plug-in's proxy requests never reach the user's own programs.
const bool registrySet = [] {
    registryFolder = std::make_unique<testtools::TempFolder>();
    // The final 1 overwrites any value inherited from the shell that started the tests.
    setenv("QUENLITH_REGISTRY", registryFolder->Path().c_str(), 1);
    runtimeFolder = std::make_unique<testtools::TempFolder>();
    setenv("QUENLITH_RUNTIME", runtimeFolder->Path().c_str(), 1);
    return true;
}();
} // namespace

const testtools::TempFolder& RegistryFolder() {
    return *registryFolder;
}

const testtools::TempFolder& RuntimeFolder() {
    return *runtimeFolder;
}

std::string AvcFixture(int code) {
    const std::string fixtures = ORV_FIXTURE_DIR;
    const std::string path = fixtures + "/avci-" + std::to_string(code) + ".264";
    // The script runs only when this fixture is missing; its output is discarded, and the path is
    // returned whether or not the script made it.
    if (!std::filesystem::exists(path))
        testtools::RunCommand(std::string(ORV_SOURCE_DIR) + "/scripts/make-avci-fixtures " +
                              testtools::Quote(fixtures) + " >/dev/null 2>&1");
    return path;
}

std::vector<uint8_t> DifFramesOf(const std::string& path) {
    const std::string raw = path + ".dif";
    // -c:v copy takes the video stream out unchanged and rawvideo writes the bare frames; the
    // temporary file sits next to the input and is removed once read.
    testtools::RunCommand("ffmpeg -v error -y -i " + testtools::Quote(path) + " -c:v copy -f rawvideo " +
                          testtools::Quote(raw));
    std::vector<uint8_t> bytes = testtools::ReadBytes(raw);
    std::filesystem::remove(raw);
    return bytes;
}

std::vector<uint32_t> PacketSizes(const std::string& path) {
    std::vector<uint32_t> sizes;
    const std::string text = testtools::RunCommand("ffprobe -v error -show_entries packet=size -of csv=p=0 " +
                                                   testtools::Quote(path));
    // One size per line; empty lines are skipped and a last line without a newline is still taken,
    // so "1200\n850" gives {1200, 850}.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            sizes.push_back(uint32_t(std::stoul(text.substr(at, end - at))));
        at = end + 1;
    }
    return sizes;
}

double IconDifference(const std::string& icon, const std::string& video) {
    // Each call decodes one frame to packed bgr24 on standard output, three bytes per pixel.
    const auto picture = [](const std::string& input, const std::string& filter) {
        return testtools::RunCommand("ffmpeg -v error -nostdin -i " + testtools::Quote(input) +
                                     " -frames:v 1 -vf " + filter +
                                     " -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
    };
    // The icon's picture lies in the middle of its 60 rows.
    const std::string shown = picture(icon, "crop=80:45:0:8");
    const std::string frame = picture(video, "scale=80:45:flags=bilinear");
    // Both pictures must be 80 x 45 x 3 = 10800 bytes; a failed decode or a different size gives
    // -1.
    if (shown.size() != size_t(80 * 45 * 3) || frame.size() != shown.size())
        return -1;
    double difference = 0;
    // The sum runs over every byte of all three channels, so every sample off by 2 gives 2.0.
    for (size_t i = 0; i < shown.size(); ++i)
        difference += std::abs(int(uint8_t(shown[i])) - int(uint8_t(frame[i])));
    return difference / double(shown.size());
}

} // namespace vegas64test
