// xmcompare: renders XM files with trackplayer and with a peer replayer and
// prints, per module, how closely the two renders agree (tools/RenderComparison.h
// says what each figure measures).
//   xmcompare [XM | DIR] [--peer openmpt123|xmp] [--reference WAV] [--ours WAV]
//             [--player PATH] [--keep DIR] [--jobs N]
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "ComparisonRenders.h"
#include "RenderComparison.h"

namespace {

// One module's comparison. main fills in everything but error and figures before the workers
// start. Each job is then run by exactly one worker, so no lock guards it.
struct Job {
    std::string module;   // the XM file
    std::string name;     // its name without directory and extension
    std::string ourWav;   // given, or where trackplayer renders
    std::string peerWav;  // given, or where the peer renders
    bool renderOurs = true;
    bool renderPeer = true;
    bool keep = false;  // the renders made stay
    // Empty on success; otherwise it holds the first render or read failure.
    std::string error;
    // Meaningful only while error is empty.
    RenderComparison figures;
};

bool isDirectory(const std::string& path) {
    struct stat info {};
    // A missing or unreadable path counts as not a directory.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The ending is matched without regard to case, so "a.XM" passes. A name has to be longer than
// ".xm" alone.
bool endsWithXm(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 3);
    for (char& c : ending) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".xm";
}

// The XM files of a directory, sorted by name.
std::vector<std::string> xmFilesIn(const std::string& directory) {
    // A directory that cannot be opened gives an empty list, which main reports as having no XM
    // files.
    std::vector<std::string> files;
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing))
            if (endsWithXm(entry->d_name)) files.push_back(directory + "/" + entry->d_name);
        closedir(listing);
    }
    // Sorting fixes the table's row order whatever order readdir returns.
    std::sort(files.begin(), files.end());
    return files;
}

std::string baseName(const std::string& path) {
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is kept.
    // "songs/Intro.XM" becomes "Intro".
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (endsWithXm(name)) name.resize(name.size() - 3);
    return name;
}

// Renders the module with both players where needed, reads both WAVs and compares them. Renders
// this job made are removed afterwards unless they are kept.
void runJob(Job& job, const std::string& player, Peer peer) {
    // The two renders run side by side.
    std::string peerError;
    // The lambda captures by reference, so peerError may be read only after the join.
    std::thread peerRender([&] {
        if (job.renderPeer) peerError = runRender(peerCommand(peer, job.module, job.peerWav));
    });
    // Meanwhile trackplayer renders on the worker's own thread.
    if (job.renderOurs) job.error = runRender(playerCommand(player, job.module, job.ourWav));
    peerRender.join();
    // A trackplayer failure takes precedence; the peer's error is recorded only when ours
    // succeeded.
    if (job.error.empty()) job.error = peerError;
    StereoRender ours, reference;
    // The && stops at the first failure, so the reference is read only when our render was read,
    // and job.error gets the first read error.
    if (job.error.empty() && readRender(job.ourWav, ours, job.error) && readRender(job.peerWav, reference, job.error))
        job.figures = compareRenders(ours, reference);
    // The renders are deleted even after a failure. Only files this job rendered are removed,
    // never WAVs the user gave.
    if (job.renderOurs && !job.keep) unlink(job.ourWav.c_str());
    if (job.renderPeer && !job.keep) unlink(job.peerWav.c_str());
}

// A figure in a printf format; "n/a" for one that could not be measured.
std::string figure(const char* format, double value) {
    // NaN is how an unmeasured figure arrives.
    if (std::isnan(value)) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One markdown row per job, in the jobs order (the sorted file names) rather than the order the
// jobs ran in. The tolerances line printed afterwards comes from the same struct that decides the
// last column.
void printTable(const std::vector<Job>& jobs, const ComparisonTolerances& tolerances) {
    std::printf("| module | length | file length | onsets ref/ours/pairs | onset median ms | onset worst ms "
                "| envelope corr | worst dB | worst held dB | pitch median c | pitch p95 c | spectral corr "
                "| clipped ours | clipped peer | loudness LU | outside tolerance |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Job& job : jobs) {
        if (!job.error.empty()) {
            // A failed module puts its error in the length column; the empty cells keep the row at
            // sixteen columns.
            std::printf("| %s | %s ||||||||||||||\n", job.name.c_str(), job.error.c_str());
            continue;
        }
        const RenderComparison& f = job.figures;
        std::string exceeded;
        for (const std::string& name : exceededTolerances(f, tolerances))
            exceeded += (exceeded.empty() ? "" : ", ") + name;
        // The cells must stay in the header's order: fifteen cells after the module name.
        const std::string cells[] = {
            figure("%.4f", f.lengthRatio),
            figure("%.4f", f.fileLengthRatio),
            std::to_string(f.referenceOnsets) + "/" + std::to_string(f.ourOnsets) + "/" +
                std::to_string(f.matchedOnsets),
            figure("%+.1f", f.onsetMedianMs),
            figure("%+.1f", f.onsetWorstMs),
            figure("%.3f", f.envelopeCorrelation),
            figure("%+.1f", f.worstLevelDb),
            figure("%+.1f", f.worstHeldLevelDb),
            figure("%+.1f", f.pitchMedianCents),
            figure("%.1f", f.pitchWorstCents),
            figure("%.3f", f.spectralCorrelation),
            figure("%.1f%%", 100 * f.clippedOurs),
            figure("%.1f%%", 100 * f.clippedReference),
            figure("%+.2f", f.loudnessDifference),
            exceeded.empty() ? "-" : exceeded,
        };
        std::printf("| %s |", job.name.c_str());
        for (const std::string& cell : cells) std::printf(" %s |", cell.c_str());
        std::printf("\n");
    }
    std::printf("\nTolerances: sounding and file length within %.0f%%; onsets: median and worst stretch within "
                "%.0f ms, pairs for %.0f%% of the onsets; envelope correlation at least %.2f; level: loudness within "
                "%.1f LU, worst held difference within %.1f dB of it; clipped blocks at most %.0f%% above the peer's; "
                "pitch: median within %.0f cents, 95th percentile within %.0f cents; spectral correlation at least "
                "%.2f.\n",
                100.0 * tolerances.lengthRatio, tolerances.onsetMs, 100.0 * tolerances.matchedOnsets,
                tolerances.envelopeCorrelation, tolerances.loudnessLu, tolerances.heldLevelDb,
                100.0 * tolerances.clippedShare, tolerances.pitchMedianCents, tolerances.pitchWorstCents,
                tolerances.spectralCorrelation);
}

}  // namespace

// Works out the module list and where the renders go, runs the jobs on worker threads, then prints
// the table and sets the exit code.
int main(int argc, char** argv) {
    const char* input = nullptr;
    const char* peerText = nullptr;
    const char* referenceWav = nullptr;
    const char* ourWav = nullptr;
    const char* playerPath = nullptr;
    const char* keepDirectory = nullptr;
    std::optional<int> jobCount;
    CommandLine commandLine("xmcompare", "[XM | DIR] [options]",
                            "Renders XM files with trackplayer and with a peer replayer and prints how\n"
                            "closely the renders agree, one table row per module. Without XM or DIR it\n"
                            "compares the shared test modules (" XM_TESTDATA_DIR ").\n"
                            "Exit code 0 when every module agrees within the tolerances, 1 when one\n"
                            "does not, 2 when a render or a file failed.");
    commandLine.text("--peer", "NAME", "the reference replayer: openmpt123 (default) or xmp", peerText);
    commandLine.text("--reference", "WAV", "compare with this render of the XM file instead of the peer's",
                     referenceWav);
    commandLine.text("--ours", "WAV", "compare this render of the XM file instead of trackplayer's", ourWav);
    commandLine.text("--player", "PATH", "the trackplayer to render with (default: this build's)", playerPath);
    commandLine.text("--keep", "DIR", "keep the renders in DIR, as NAME.trackplayer.wav and NAME.PEER.wav",
                     keepDirectory);
    commandLine.wholeNumber("--jobs", "N", "modules compared at once (default 4)", jobCount, 1, 64);
    commandLine.argument("XM", input);
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;

    Peer peer = Peer::Openmpt;
    if (peerText) {
        if (std::strcmp(peerText, "xmp") == 0) peer = Peer::Xmp;
        else if (std::strcmp(peerText, "openmpt123") != 0)
            return commandLine.usageError("unknown peer '" + std::string(peerText) + "'");
    }
    const std::string source = input ? input : XM_TESTDATA_DIR;
    // A path that is not a directory is taken as one XM file whatever its ending.
    std::vector<std::string> modules = isDirectory(source) ? xmFilesIn(source) : std::vector<std::string>{source};
    if (modules.empty()) {
        std::fprintf(stderr, "error: %s: no XM files\n", source.c_str());
        return 2;
    }
    if ((referenceWav || ourWav) && modules.size() != 1)
        return commandLine.usageError("--reference and --ours take one XM file, not a directory");
    // The peer has to be installed only when it will render.
    if (!referenceWav && !peerInstalled(peer)) {
        std::fprintf(stderr, "error: %s is not installed (Debian package %s)\n", peerName(peer), peerName(peer));
        return 2;
    }

    std::string directory;
    if (keepDirectory) {
        directory = keepDirectory;
        // The result of mkdir is ignored because a directory that already exists is fine; the
        // isDirectory check below decides.
        mkdir(keepDirectory, 0777);
        if (!isDirectory(directory)) {
            std::fprintf(stderr, "error: %s: cannot create: %s\n", keepDirectory, std::strerror(errno));
            return 2;
        }
    } else {
        const char* temporary = std::getenv("TMPDIR");
        // mkdtemp replaces the XXXXXX in place, which needs the string's writable buffer.
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/xmcompare.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "error: %s: cannot create: %s\n", pattern.c_str(), std::strerror(errno));
            return 2;
        }
        directory = pattern;
    }

    std::vector<Job> jobs;
    for (const std::string& module : modules) {
        Job job;
        job.module = module;
        job.name = baseName(module);
        job.ourWav = ourWav ? ourWav : directory + "/" + job.name + ".trackplayer.wav";
        job.peerWav = referenceWav ? referenceWav : directory + "/" + job.name + "." + peerName(peer) + ".wav";
        // Renders the user keeps, or gave, stay.
        job.renderOurs = !ourWav;
        job.renderPeer = !referenceWav;
        job.keep = keepDirectory != nullptr;
        jobs.push_back(job);
    }
    const std::string player = playerPath ? playerPath : TRACKPLAYER_PATH;
    // The largest files first, so that the longest comparison does not start last.
    std::vector<size_t> order(jobs.size());
    // A file stat cannot read counts as size 0 and is run last.
    std::vector<off_t> sizes;
    for (size_t i = 0; i < jobs.size(); ++i) {
        order[i] = i;
        struct stat info {};
        sizes.push_back(stat(jobs[i].module.c_str(), &info) == 0 ? info.st_size : 0);
    }
    // The sort is stable, so among equal sizes the name order stays.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    // Shared counter: each worker takes the next index until it passes the end, so each job runs
    // exactly once.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    // Never more workers than jobs; four when --jobs is not given.
    const size_t workerCount = std::min(jobs.size(), size_t(jobCount.value_or(4)));
    for (size_t w = 0; w < workerCount; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < jobs.size();) runJob(jobs[order[i]], player, peer);
        });
    for (std::thread& worker : workers) worker.join();
    // rmdir removes only an empty directory; runJob has already unlinked the renders it made
    // there, and a failure here is ignored.
    if (!keepDirectory) rmdir(directory.c_str());

    std::printf("trackplayer against %s\n\n", referenceWav ? referenceWav : peerName(peer));
    const ComparisonTolerances tolerances;
    printTable(jobs, tolerances);
    bool failed = false, differ = false;
    // Errors go to stderr after the table, which already shows them in its rows.
    for (const Job& job : jobs) {
        if (!job.error.empty()) {
            std::fprintf(stderr, "error: %s\n", job.error.c_str());
            failed = true;
        } else if (!exceededTolerances(job.figures, tolerances).empty()) {
            differ = true;
        }
    }
    // A failure outranks a difference: 2 when any job failed, otherwise 1 when any module is
    // outside the tolerances, otherwise 0.
    return failed ? 2 : differ ? 1 : 0;
}
