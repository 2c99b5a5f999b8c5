// Files that are not songs, given to a synthesizer program: each is named for
// what it is, with what to do instead, and refused with exit code 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"

namespace {

// A file of `size` zero bytes with `tag` at `at`.
std::string tagged(size_t size, size_t at, const std::string& tag) {
    std::string bytes(size, '\0');
    bytes.replace(at, tag.size(), tag);
    return bytes;
}

TEST(WrongFiles, SynthesizerProgramsSayWhatTheFileIs) {
    const TempDir temp;
    struct Case {
        std::string kind;
        std::string bytes;
        std::string message;  // after "error: FILE: "
    };
    const std::string path = temp.path + "/given";
    const std::vector<Case> cases = {
        {"empty", "", "the file is empty"},
        {"song source", "# my song\ntempo 125 4\nmachine lead polysynth 1\n",
         "this is song source text: compile it with songc " + path + " OUT, then play OUT"},
        {"module source", "# my module\n\nchannels 4\nspeed 6\n",
         "this is module source text: compile it with modc " + path + " OUT, then play OUT with trackplayer"},
        {"other text", "hello\n", "this is a text file, not a song"},
        {"XM", "Extended Module: tune" + std::string(300, '\0'),
         "this is an XM module: play it with trackplayer " + path},
        {"MOD", tagged(2000, 1080, "M.K."),
         "this is an Amiga MOD module, which these players do not play: a tracker can save it as XM for trackplayer"},
        {"S3M", tagged(200, 44, "SCRM"),
         "this is an S3M module, which these players do not play: a tracker can save it as XM for trackplayer"},
        {"WAV", tagged(100, 0, std::string("RIFF\x24\0\0\0WAVEfmt ", 16)),
         "this is a WAV sound file, not a song: play it with a sound player"},
        {"FLAC", tagged(100, 0, "fLaC"), "this is a FLAC sound file, not a song: play it with a sound player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        writeFileBytes(path, c.bytes);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{path}, std::vector<std::string>{"--song", path, "--info"}}) {
            const ProcessResult result = runProcess(programPath("synthplayer_two"), args);
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "error: " + path + ": " + c.message + "\n");
        }
    }
}

}  // namespace
