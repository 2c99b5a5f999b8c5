// Where a render may write and what it must never destroy: new files, earlier
// renders, files that are something else (refused without --force), empty
// files, symbolic links (the link stays, its file is written), a FIFO and a
// device (written to, never replaced), a directory, and standard output sent
// to a file or a pipe. Also the tags of FLAC and Ogg renders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "Process.h"
#include "SongWriter.h"

namespace {

// A silent song of 8 ticks of 2756 frames: 22048 frames, 88236 WAV bytes.
constexpr uint32_t songTicks = 8;
constexpr size_t wavBytes = 44 + 4 * songTicks * 2756;

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

bool isWavRender(const std::string& bytes) {
    return bytes.size() == wavBytes && bytes.compare(0, 4, "RIFF") == 0 && le32(bytes, 4) == wavBytes - 8 &&
           le32(bytes, 40) == wavBytes - 44;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

class OutputTargets : public ::testing::Test {
protected:
    void SetUp() override {
        SongWriter writer(120, 8);
        writer.addTrack(0);
        writer.setEnd(songTicks);
        song = dir + "/quiet.song";
        writeFileBytes(song, writer.build());
    }

    // Renders the song to `target` (positional song file, short options).
    ProcessResult render(const std::string& target, bool force = false) {
        std::vector<std::string> args = {song, "-o", target};
        if (force) args.push_back("-f");
        return runProcess(programPath("synthplayer_one"), args);
    }

    TempDir temp;
    const std::string& dir = temp.path;
    std::string song;
};

TEST_F(OutputTargets, RegularFilesAndLinks) {
    const std::string earlier = dir + "/earlier.wav";
    ASSERT_EQ(render(earlier).exitCode, 0);
    ASSERT_TRUE(isWavRender(readFileBytes(earlier)));
    const std::string module = "channels 4\nspeed 6\n";

    struct Case {
        std::string name;
        std::string existing;  // what the target holds before; "-" for nothing
        std::string link;      // a symbolic link to the target to render through, or ""
        bool force;
        bool written;
    };
    const std::vector<Case> cases = {
        {"new file", "-", "", false, true},
        {"earlier render", readFileBytes(earlier), "", false, true},
        {"empty file", "", "", false, true},
        {"module text", module, "", false, false},
        {"module text, forced", module, "", true, true},
        {"link to module text", module, "link.wav", false, false},
        {"link to an earlier render", readFileBytes(earlier), "link.wav", false, true},
        {"dangling link", "-", "link.wav", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir + "/target.wav";
        std::filesystem::remove(target);
        std::filesystem::remove(dir + "/link.wav");
        if (c.existing != "-") writeFileBytes(target, c.existing);
        chmod(target.c_str(), 0640);
        std::string path = target;
        if (!c.link.empty()) {
            path = dir + "/" + c.link;
            ASSERT_EQ(symlink("target.wav", path.c_str()), 0);
        }
        const ProcessResult result = render(path, c.force);
        if (c.written) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(isWavRender(readFileBytes(target)));
            // A replaced file keeps its permissions.
            struct stat info;
            if (c.existing != "-" && stat(target.c_str(), &info) == 0) {
                EXPECT_EQ(info.st_mode & 0777, 0640u);
            }
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err,
                      "error: " + path + ": exists and is not a render of these players: --force (-f) replaces it\n");
            EXPECT_EQ(readFileBytes(target), c.existing);
        }
        if (!c.link.empty()) {
            EXPECT_TRUE(std::filesystem::is_symlink(path));
        }
    }
    // Nothing else is left in the folder: no temporary file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"earlier.wav", "link.wav", "quiet.song", "target.wav"}));

    const ProcessResult folder = runProcess(programPath("synthplayer_one"), {song, "--wav", dir});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(folder.err, "error: " + dir + ": cannot create: it is a directory\n");
}

// A FIFO and a device (through a link in the folder) are written to and stay
// what they are: the WAV stream gives its length as unknown.
TEST_F(OutputTargets, FifosAndDevicesAreWrittenNotReplaced) {
    const std::string fifo = dir + "/stream.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string copy = dir + "/copy.wav";
    const ProcessResult result =
        runProcess("/bin/sh", {"-c", "cat \"$1\" > \"$2\" & \"$0\" \"$3\" --wav \"$1\"; code=$?; wait; exit $code",
                               programPath("synthplayer_one"), fifo, copy, song});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string streamed = readFileBytes(copy);
    ASSERT_EQ(streamed.size(), wavBytes);
    EXPECT_EQ(le32(streamed, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(streamed, 40), 0xFFFFFFFFu);
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    const std::string device = dir + "/null.wav";
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    const ProcessResult nowhere = render(device);
    EXPECT_EQ(nowhere.exitCode, 0) << nowhere.err;
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(device));

    const ProcessResult full = runProcess(programPath("synthplayer_one"), {song, "--wav", "/dev/full"});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "error: /dev/full: cannot write: No space left on device\n");
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Standard output sent to a file gets the right sizes, into a pipe the
// unknown ones (see RenderOptions); appended to, the header cannot be reached.
TEST_F(OutputTargets, StandardOutputIntoAFile) {
    const std::string file = dir + "/stdout.wav";
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "appended" : "written");
        std::filesystem::remove(file);
        const ProcessResult result =
            runProcess("/bin/sh", {"-c", std::string("\"$0\" \"$1\" --out - ") + (append ? ">>" : ">") + " \"$2\"",
                                   programPath("synthplayer_one"), song, file});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::string bytes = readFileBytes(file);
        ASSERT_EQ(bytes.size(), wavBytes);
        EXPECT_EQ(le32(bytes, 4), append ? 0xFFFFFFFFu : uint32_t(wavBytes - 8));
        EXPECT_EQ(le32(bytes, 40), append ? 0xFFFFFFFFu : uint32_t(wavBytes - 44));
    }
}

// FLAC and Ogg renders carry the title, the artist and the encoder; an
// earlier one is replaced without --force.
TEST_F(OutputTargets, TaggedRendersAreEarlierRenders) {
    for (const std::string extension : {"flac", "ogg", "opus"}) {
        SCOPED_TRACE(extension);
        const std::string path = dir + "/embedded." + extension;
        for (int round = 0; round < 2; ++round) {
            const ProcessResult result =
                runProcess(programPath("synthplayer_one"), {"--seconds", "0.5", "--out", path});
            EXPECT_EQ(result.exitCode, 0) << result.err;
        }
        const std::string tags = lowered(readFileBytes(path));
        EXPECT_NE(tags.find("title=shore of embers"), std::string::npos);
        EXPECT_NE(tags.find("artist=vemlant^quilmar"), std::string::npos);
        EXPECT_NE(tags.find("synthplayer_one "), std::string::npos);
    }
    // A song file is titled by its name.
    const std::string file = dir + "/file.flac";
    ASSERT_EQ(render(file).exitCode, 0);
    EXPECT_NE(lowered(readFileBytes(file)).find("title=quiet.song"), std::string::npos);
}

}  // namespace
