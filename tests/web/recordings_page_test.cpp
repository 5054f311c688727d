// The recordings page and the AVI replay through the real server: an MP4
// made by GStreamer, an AVI made by the program's own recorder, curl and
// headless Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/language_table.h"
#include "core/recording_files.h"
#include "recording/avi_recorder.h"
#include "recording/mjpeg_params.h"
#include "web_server_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 10;  // pictures a second the AVI plays at
constexpr int kPictures = 40;

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char block[65536];
    for (std::size_t n; (n = fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
    pclose(pipe);
    return out;
}

// The bodies of a multipart stream's parts.
std::vector<std::string> Parts(const std::string& stream) {
    std::vector<std::string> parts;
    for (std::size_t at = stream.find("Content-Length: "); at != std::string::npos;
         at = stream.find("Content-Length: ", at)) {
        const std::size_t bytes = std::stoul(stream.substr(at + 16));
        const std::size_t body = stream.find("\r\n\r\n", at) + 4;
        if (body + bytes > stream.size()) break;
        parts.push_back(stream.substr(body, bytes));
        at = body + bytes;
    }
    return parts;
}

class RecordingsPageTest : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        fs::remove_all(folder_);
        fs::create_directories(folder_ / ".thumbs");
        fs::create_directories(folder_ / "shots");
        registry.SetText("MoveFilesPath", (folder_.string() + "/").c_str());
        registry.SetText("ShotFilesPath", (folder_ / "shots").string().append("/").c_str());
        server->Stop();
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }
    void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void Added(const std::string& name) {
        RecordingFiles::Find(registry)->FileAdded((folder_ / name).c_str());
    }

    // Records kPictures pictures, each of its own shade, with the program's recorder; the file's name.
    std::string RecordAvi() {
        MjpegParams params;
        params.quality = 80;
        params.speedPlay = kRate;
        registry.SetHandle("_MJPEG_PARAMS", &params);
        std::string name;
        {
            AviRecorder recorder(registry);
            for (int i = 0; i < kPictures; ++i) {
                pictures_.push_back(webtest::ShadedJpeg(160, 120, static_cast<uint8_t>(i * 6)));
                recorder.WritePicture(pictures_.back().data(), static_cast<int32_t>(pictures_.back().size()),
                                      160, 120);
            }
            recorder.CloseFile();
            name = fs::path(recorder.FinalPath()).filename().string();
        }
        // Written in a moment, its level file would say so; the replay then goes by the file's own rate.
        fs::remove(folder_ / ".thumbs" / (name + ".levels"));
        registry.SetHandle("_MJPEG_PARAMS", intptr_t{0});
        return name;
    }

    fs::path folder_ = fs::temp_directory_path() / ("recpage_" + std::to_string(getpid()));
    std::vector<std::vector<uint8_t>> pictures_;
};

TEST_F(RecordingsPageTest, ReplaySendsTheStoredPicturesAtTheFileRateFromTheSecondAsked) {
    const std::string avi = RecordAvi();
    ASSERT_TRUE(fs::exists(folder_ / avi)) << avi;
    // The same pictures in a file that lost its index, found by walking its chunks; recorded
    // in 8 s, at half the rate it plays at, as its level file tells.
    const std::string whole = Output("cat " + (folder_ / avi).string()), cut = "260101_120000_0040.avi";
    Write(folder_ / cut, whole.substr(0, whole.rfind("idx1")));
    Write(folder_ / ".thumbs" / (cut + ".levels"), std::string(8, '\x10'));
    Added(cut);
    Write(folder_ / "260101_100000_0010.mp4", "not an avi");
    Added("260101_100000_0010.mp4");
    fs::create_symlink(folder_ / avi, folder_ / "260101_090000_0040.avi");
    ASSERT_TRUE(server->ApplyAccess("viewer", "pass", ""));

    for (const auto& [name, start] : {std::pair{avi, "1"}, std::pair{cut, "2"}}) {
        const std::string stream =
            Output("curl -sS -u viewer:pass --max-time 2 '" +
                   Url("/replay.mjpg?file=" + name + "&start=" + start) + "' 2>/dev/null");
        const std::vector<std::string> parts = Parts(stream);
        // From the picture taken at the second asked on, each as it lies in the file, at the file's own rate.
        EXPECT_GE(parts.size(), 10u) << name;
        EXPECT_LE(parts.size(), 2u * kRate + 3) << name;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const std::vector<uint8_t>& stored = pictures_[kRate + k];
            ASSERT_EQ(parts[k], std::string(stored.begin(), stored.end())) << name << " part " << k;
        }
    }

    const std::string status = "curl -sS -o /dev/null -w '%{http_code}' --path-as-is ";
    for (const std::string& target : {"/replay.mjpg?file=" + avi, std::string("/recordings.htm")})
        EXPECT_EQ(Output(status + "'" + Url(target) + "'"), "401") << target;
    for (const std::string& file :
         {std::string("../") + avi, "..%2F" + avi, "%2e%2e%2f" + avi, std::string("/etc/passwd"),
          std::string("260101_090000_0040.avi"), std::string("260101_100000_0010.mp4"),
          std::string("secret.avi"), std::string()})
        EXPECT_EQ(Output(status + "-u viewer:pass '" + Url("/replay.mjpg?file=" + file + "&start=0") + "'"),
                  "404")
            << file;
}

TEST_F(RecordingsPageTest, ABrowserListsPlaysSeeksAndReplaysTheRecordingsInTheUsersLanguage) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    const std::string avi = RecordAvi();
    const std::string mp4 = "260101_100000_0150.mp4";
    ASSERT_EQ(
        std::system(("gst-launch-1.0 -q videotestsrc num-buffers=150 pattern=ball ! "
                     "video/x-raw,width=320,height=240,framerate=25/1 ! x264enc ! mp4mux faststart=true ! "
                     "filesink location=" +
                     (folder_ / mp4).string())
                        .c_str()),
        0);
    Added(mp4);
    // Side files as the recorder leaves them: motion levels of both, a thumbnail of the AVI only.
    Write(folder_ / ".thumbs" / (mp4 + ".levels"), std::string("\x05\x10\x40\x64\x20\x00", 6));
    Write(folder_ / ".thumbs" / (avi + ".levels"), std::string("\x50\x30\x10\x00", 4));
    const std::vector<uint8_t> thumb = webtest::ShadedJpeg(160, 120, 90);
    Write(folder_ / ".thumbs" / (avi + ".jpg"), std::string(thumb.begin(), thumb.end()));
    Write(folder_ / "shots" / "00001.jpg", std::string(thumb.begin(), thumb.end()));
    RecordingFiles::Find(registry)->FileAdded((folder_ / "shots" / "00001.jpg").c_str());
    RecordingFiles::Find(registry)->RecordingOpened((folder_ / "261209_083015.tmp").c_str());
    ASSERT_TRUE(server->ApplyAccess("viewer", "pass", ""));
    registry.SetText("_ProgramPath", VISTREL_SOURCE_DIR "/resources/");
    LanguageTable language(registry);
    language.LoadLanguage("Russian");

    const std::string url = "http://viewer:pass@127.0.0.1:" + std::to_string(port) + "/recordings.htm";
    const std::string said =
        Output("timeout 180 python3 " VISTREL_SOURCE_DIR "/tests/web/recordings_page.py " + url + " " +
               (folder_ / "profile").string() + " 2>&1");
    std::istringstream lines(said);
    std::vector<std::string> line;
    for (std::string text; std::getline(lines, text);) line.push_back(text);
    ASSERT_EQ(line.size(), 7u) << said;
    EXPECT_EQ(line[0], "Записи") << said;
    // Newest first, in two days; a placeholder for the MP4 that has no thumbnail.
    EXPECT_EQ(line[1], "entries " + avi + " " + mp4) << said;
    EXPECT_EQ(line[2], "days 2 strips 2 placeholders 1 photos 1") << said;
    EXPECT_EQ(line[3], "\u25cf идёт запись 08:30:15 > live.htm") << said;
    double played = 0, at = 0, duration = 0, ms = 0;
    ASSERT_EQ(std::sscanf(line[4].c_str(), "played %lf", &played), 1) << said;
    EXPECT_GT(played, 2.0) << said;
    // The click at the middle of the six-second strip starts the MP4 at second 3, within a second.
    ASSERT_EQ(std::sscanf(line[5].c_str(), "seeked %lf of %lf in %lf", &at, &duration, &ms), 3) << said;
    EXPECT_NEAR(at, 3.0, 0.1) << said;
    EXPECT_NEAR(duration, 6.0, 0.1) << said;
    EXPECT_LT(ms, 1000.0) << said;
    // The click on the AVI's second strip bar replays from second 1, a new picture every tenth of a second.
    int distinct = 0;
    ASSERT_EQ(std::sscanf(line[6].c_str(), "replay start=1 pictures %d", &distinct), 1) << said;
    EXPECT_GE(distinct, 10) << said;
}

}  // namespace
