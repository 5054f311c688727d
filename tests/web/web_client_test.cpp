// Real clients against the server: curl and a headless browser.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>
#include <cstring>
#include <vector>

#include "web_server_fixture.h"

namespace {

using namespace webtest;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WebClientTest : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        folder_ = std::filesystem::temp_directory_path() /
                  ("vistrel_webclient_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }

    std::filesystem::path folder_;
};

TEST_F(WebClientTest, CurlFetchesThePageAndThePictureUnchanged) {
    const std::vector<uint8_t> jpeg = QuarterJpeg(640, 480);
    Publish(jpeg, 640, 480);
    const std::filesystem::path page = folder_ / "page.html";
    const std::filesystem::path picture = folder_ / "picture.jpg";
    ASSERT_EQ(RunCommand("curl -sS --max-time 60 -o " + page.string() + " " + Url("/")), 0);
    ASSERT_EQ(RunCommand("curl -sS --max-time 60 -o " + picture.string() + " " + Url("/wwwcam.jpg")), 0);
    EXPECT_EQ(ReadFile(page), kPageResponse.substr(kPageResponse.find("<html>")));
    const std::string fetched = ReadFile(picture);
    EXPECT_EQ(fetched.size(), jpeg.size());
    EXPECT_TRUE(fetched == std::string(jpeg.begin(), jpeg.end()));
}

TEST_F(WebClientTest, CurlReportsAPictureCutShortByStopAsAFailure) {
    std::vector<uint8_t> largest(ShotData::kBufferBytes, 0x44);
    Publish(largest, 640, 480);
    // curl comes in over a local socket whose small send buffer keeps most of
    // the picture in the server's send call while curl reads slowly.
    const std::filesystem::path socketPath = folder_ / "web.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread serving([&] {
        const int fd = accept(listener, nullptr, nullptr);
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        server->HandleConnection(fd);
    });
    const std::filesystem::path picture = folder_ / "picture.jpg";
    const std::filesystem::path log = folder_ / "curl.log";
    int status = -2;
    std::thread fetch([&] {
        status = RunCommand("curl -sS --max-time 60 --limit-rate 20k --unix-socket " + socketPath.string() + " -o " +
                            picture.string() + " http://localhost/wwwcam.jpg 2>" + log.string());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server->Stop();
    fetch.join();
    serving.join();
    close(listener);
    EXPECT_EQ(status, 18) << ReadFile(log);  // "Partial file", not a success.
    EXPECT_LT(std::filesystem::file_size(picture), largest.size());
}

TEST_F(WebClientTest, ABrowserShowsThePictureAtItsSize) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    const int width = 320;
    const int height = 240;
    Publish(QuarterJpeg(width, height), width, height);
    const std::filesystem::path shot = folder_ / "shot.png";
    const std::filesystem::path pixels = folder_ / "shot.rgb";
    const int windowWidth = 640;
    const int windowHeight = 480;
    const std::string browser =
        "timeout 180 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--force-device-scale-factor=1 --hide-scrollbars --run-all-compositor-stages-before-draw "
        "--virtual-time-budget=5000 --user-data-dir=" +
        (folder_ / "profile").string() + " --window-size=" + std::to_string(windowWidth) + "," +
        std::to_string(windowHeight) + " --screenshot=" + shot.string() + " " + Url("/") + " >" +
        (folder_ / "browser.log").string() + " 2>&1";
    ASSERT_EQ(RunCommand(browser), 0) << ReadFile(folder_ / "browser.log");
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + shot.string() + " -f rawvideo -pix_fmt rgb24 " + pixels.string()), 0);
    const std::string rgb = ReadFile(pixels);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(windowWidth) * windowHeight * 3);

    auto pixel = [&](int x, int y, int channel) {
        return static_cast<uint8_t>(rgb[(static_cast<std::size_t>(y) * windowWidth + x) * 3 + channel]);
    };
    // The picture is the only thing on the white page: its box is what is not white.
    int left = windowWidth, top = windowHeight, right = -1, bottom = -1;
    for (int y = 0; y < windowHeight; ++y) {
        for (int x = 0; x < windowWidth; ++x) {
            if (pixel(x, y, 0) < 200 || pixel(x, y, 1) < 200 || pixel(x, y, 2) < 200) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, 0) << "the screenshot shows no picture";
    EXPECT_EQ(right - left + 1, width);
    EXPECT_EQ(bottom - top + 1, height);
    // Red, green / blue, black quarters, the right way up.
    auto near = [&](int x, int y, int r, int g, int b) {
        return std::abs(pixel(x, y, 0) - r) < 40 && std::abs(pixel(x, y, 1) - g) < 40 &&
               std::abs(pixel(x, y, 2) - b) < 40;
    };
    EXPECT_TRUE(near(left + width / 4, top + height / 4, 255, 0, 0));
    EXPECT_TRUE(near(left + 3 * width / 4, top + height / 4, 0, 255, 0));
    EXPECT_TRUE(near(left + width / 4, top + 3 * height / 4, 0, 0, 255));
    EXPECT_TRUE(near(left + 3 * width / 4, top + 3 * height / 4, 0, 0, 0));
}

TEST_F(WebClientTest, ABrowserWithCredentialsInTheAddressShowsTheLivePictureMoving) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(server->ApplyAccess("viewer", "s3cret", ""));
    WebStatus status;
    std::strcpy(status.camera, "Front door");
    server->Status().Update(status);
    std::atomic<bool> done{false};
    std::thread camera([&] {
        // A shade that walks through 0..250 in 2.5 s, so pictures a second apart differ.
        for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
            Publish(ShadedJpeg(320, 240, static_cast<uint8_t>((i * 10) % 250)), 320, 240);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::filesystem::path first = folder_ / "first.png";
    const std::filesystem::path second = folder_ / "second.png";
    const std::string script = std::string(VISTREL_SOURCE_DIR) + "/tests/web/live_page_shots.py";
    const std::string url = "http://viewer:s3cret@127.0.0.1:" + std::to_string(port) + "/live.htm";
    const int result = RunCommand("timeout 180 python3 " + script + " " + url + " " + first.string() + " " +
                                  second.string() + " " + (folder_ / "profile").string() + " >" +
                                  (folder_ / "page.txt").string() + " 2>&1");
    done.store(true, std::memory_order_release);
    camera.join();
    ASSERT_EQ(result, 0) << ReadFile(folder_ / "page.txt");
    EXPECT_EQ(ReadFile(folder_ / "page.txt"), "320 \u00d7 240\nFront door\n");

    auto pixels = [&](const std::filesystem::path& png) {
        const std::filesystem::path raw = png.string() + ".rgb";
        EXPECT_EQ(RunCommand("ffmpeg -v error -y -i " + png.string() + " -f rawvideo -pix_fmt gray " + raw.string()), 0);
        return ReadFile(raw);
    };
    const std::string a = pixels(first);
    const std::string b = pixels(second);
    // The page's viewport is as wide as the window; its height depends on the browser.
    ASSERT_GE(a.size(), 640u * 300u);
    ASSERT_EQ(a.size() % 640, 0u);
    ASSERT_EQ(b.size(), a.size());
    // The picture sits below the bar at the top left; compare its middle.
    auto shade = [](const std::string& gray, int x, int y) { return static_cast<uint8_t>(gray[y * 640 + x]); };
    EXPECT_GT(std::abs(shade(a, 160, 150) - shade(b, 160, 150)), 20)
        << static_cast<int>(shade(a, 160, 150)) << " then " << static_cast<int>(shade(b, 160, 150));
}

}  // namespace
