// trackplayer's renders of the shared XM test modules against the reference
// renders of a peer replayer (openmpt123, Debian package), measured as
// xmcompare measures them (tools/RenderComparison.h) and held to the
// tolerances declared there. Skipped when openmpt123 is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "ComparisonRenders.h"
#include "Process.h"
#include "RenderComparison.h"
#include "XmFixture.h"

namespace {

// Every test module with the tolerances its render exceeds today; an empty
// list means it agrees with the reference. The test fails on any difference
// either way, so the table stays true. openmpt_test.xm (silent) is the one
// module left: openmpt123 reads the extension chunk OpenMPT stores after the
// samples, whose tempo mode (modern, 6 rows per beat) makes a tick last
// 60 / (tempo * 6 * speed) s instead of the 2.5 / tempo s of the XM format,
// 4/5 of it at the file's speed 5; its pass ends at 6.9 s, this player's and
// xmp's at 8.6 s.
struct KnownDisagreement {
    const char* module;
    std::vector<std::string> exceeded;
};
const KnownDisagreement KnownDisagreements[] = {
    {"drozerix_bit_loader", {}},    {"drozerix_crush", {}},           {"drozerix_dream_candy", {}},
    {"libxm_effect_memory", {}},    {"libxm_pattern_loop_quirk", {}}, {"libxm_pitch_slides_amiga", {}},
    {"libxm_sample_ping_pong", {}}, {"libxm_volume_envelope", {}},    {"libxmp_test", {}},
    {"openmpt_test", {"length"}},
};

// Test names and messages show the module.
void PrintTo(const KnownDisagreement& known, std::ostream* out) { *out << known.module; }

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "nothing" : text;
}

std::string describe(const RenderComparison& f) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "length %.4f (file %.4f), onsets %d/%d/%d median %+.1f ms worst %+.1f ms, envelope %.3f, "
                  "worst held %+.1f dB, loudness %+.2f LU, clipped %.1f%% against %.1f%%, pitch median %+.1f c "
                  "p95 %.1f c, spectrum %.3f",
                  f.lengthRatio, f.fileLengthRatio, f.referenceOnsets, f.ourOnsets, f.matchedOnsets, f.onsetMedianMs,
                  f.onsetWorstMs, f.envelopeCorrelation, f.worstHeldLevelDb, f.loudnessDifference, 100 * f.clippedOurs,
                  100 * f.clippedReference, f.pitchMedianCents, f.pitchWorstCents, f.spectralCorrelation);
    return text;
}

class XmPeer : public testing::TestWithParam<KnownDisagreement> {};

TEST_P(XmPeer, AgreesWithTheReferenceRenderWhereKnown) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    if (!peerInstalled(Peer::Openmpt)) GTEST_SKIP() << "openmpt123 is not installed (Debian package openmpt123)";
    const KnownDisagreement& known = GetParam();
    const std::string module = xm_test_module(std::string(known.module) + ".xm");
    TempDir dir;
    const std::string ourWav = dir.path + "/ours.wav", peerWav = dir.path + "/peer.wav";
    ASSERT_EQ(runRender(playerCommand(programPath("trackplayer"), module, ourWav)), "");
    ASSERT_EQ(runRender(peerCommand(Peer::Openmpt, module, peerWav)), "");
    StereoRender ours, reference;
    std::string error;
    ASSERT_TRUE(readRender(ourWav, ours, error)) << error;
    ASSERT_TRUE(readRender(peerWav, reference, error)) << error;
    const RenderComparison figures = compareRenders(ours, reference);
    const std::vector<std::string> exceeded = exceededTolerances(figures);
    std::printf("%s: %s; outside tolerance: %s\n", known.module, describe(figures).c_str(), joined(exceeded).c_str());
    EXPECT_EQ(exceeded, known.exceeded) << "outside tolerance now: " << joined(exceeded) << "; the table says "
                                        << joined(known.exceeded) << " (update KnownDisagreements when this is a fix)";
}

// A module added to the shared test data is compared too.
TEST(XmPeerTable, NamesEveryTestModule) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    for (const auto& entry : std::filesystem::directory_iterator(XM_TESTDATA_DIR)) {
        if (entry.path().extension() != ".xm") continue;
        const std::string name = entry.path().stem().string();
        bool listed = false;
        for (const KnownDisagreement& known : KnownDisagreements) listed = listed || name == known.module;
        EXPECT_TRUE(listed) << name << " has no entry in KnownDisagreements";
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, XmPeer, testing::ValuesIn(KnownDisagreements),
                         [](const testing::TestParamInfo<KnownDisagreement>& info) { return info.param.module; });

}  // namespace
