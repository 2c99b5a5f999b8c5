#pragma once
// The text form of tracker modules (songs/README.md describes it): compiling a
// module source to a module image, and writing any module back as source text
// with its sample data in files beside it. For every image the loader
// accepts, compiling its dump (with the stored sample data kept) gives the
// image back byte for byte; for an XM file, compiling its dump gives the image
// xm2compact makes of it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ModuleWriter.h"

// Reads a sample file a source names (relative to the source); false when it
// cannot be read.
using SampleFileReader = std::function<bool(const std::string& name, std::vector<uint8_t>& bytes)>;

struct ModuleTextResult {
    std::vector<uint8_t> image;        // compileModule
    std::vector<std::string> summary;  // compileModule: one line per sample with data (codec, sizes, SNR)
    std::string text;                  // dumpModule
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // dumpModule: sample files by name
    std::string error;  // empty on success; compileModule: "file:line:column: message"
};

// Compiles module source; the image has passed the loader's full checks.
ModuleTextResult compileModule(std::string_view source, const std::string& fileName, const SampleFileReader& readFile);

struct DumpOptions {
    std::string stem = "module";  // sample files are called STEM-II-S.wav (instrument in hex, sample)
    // Sources name the WAV files, so that compiling encodes the samples anew;
    // otherwise they name the stored codec data, kept as it is.
    bool reencode = false;
};

// Writes a module's contents as source text, with one WAV file per sample with
// data (the codec's output before amplification) and, unless reencoding, one
// file of the stored codec data.
ModuleTextResult dumpModule(const ModuleContents& contents, const DumpOptions& options);

// Reads the sample files of a dump from the dump itself (it must outlive the
// reader): compiling a dump's text in memory, without writing its files.
SampleFileReader dumpedFileReader(const ModuleTextResult& dumped);

// What reading a module file has to tell beside its contents.
struct ModuleFileNotes {
    bool xm = false;                    // an XM file, converted as xm2compact converts it
    std::vector<std::string> warnings;  // XM: what the player plays differently from the file
    std::vector<std::string> notes;     // XM: where the image can only come close to the XM
};

// Reads the contents of a module file for dumping: a compact image, after the
// loader's full checks, or a standard XM file, converted into the image
// xm2compact makes of it with its default codec, its samples as PCM to be
// encoded. False with `error` (what is wrong and its byte offset) for a
// faulty file; `notes` (when given) is filled either way.
bool readModuleFile(const std::vector<uint8_t>& bytes, ModuleContents& contents, std::string& error,
                    ModuleFileNotes* notes = nullptr);

// The codec names of the source text, by codec index.
extern const char* const CodecNames[CodecCount];
