// moddump: writes a module as source text that modc compiles, with its sample
// data in files beside the text.
//   moddump MODULE OUT [--reencode]
// MODULE is a module image or a standard XM file; OUT names the text file, and
// each sample with data becomes STEM-II-S.wav (the sound) beside it, STEM
// being OUT without its extension.
// For an image, unless --reencode, a file of the stored codec data that the
// text names comes with it, so that modc gives back the same image; with
// --reencode the text names the WAV files and modc encodes them anew. An XM
// file becomes the image xm2compact makes of it: the text names the WAV files
// of its sample frames, with xm2compact's default codec.
// Before anything is written, the text is compiled in memory: it must give
// back the image (stored data kept) or the XM's image.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "CommandLine.h"
#include "FileBytes.h"
#include "ModuleText.h"
#include "XmConversion.h"

namespace {

// Writes a whole file; false, with errno set, when it cannot.
bool writeFile(const std::string& path, const void* data, size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(data, 1, size, out) == size;
    const int writeErrno = errno;
    if (std::fclose(out) != 0 || !written) {
        if (!written) errno = writeErrno;
        return false;
    }
    return true;
}

// The comment an XM file's text starts with: where it comes from, the codec
// its samples get, and the conversion's notes.
std::string xmHeading(const std::string& modulePath, const std::vector<std::string>& notes) {
    const size_t slash = modulePath.rfind('/');
    const std::string name = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
    std::string text = "# From the XM file " + name +
                       ", as xm2compact converts it. The samples are the XM's\n"
                       "# frames (up to each loop end) in WAV files, encoded when compiled with codec = " +
                       CodecNames[DefaultXmCodec] + ",\n# xm2compact's default; any other codec may be named.\n";
    for (const std::string& note : notes) text += "# note: " + note + "\n";
    return text + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const char* modulePath = nullptr;
    const char* outArgument = nullptr;
    DumpOptions options;
    const std::string description =
        std::string("Writes the module image or XM file MODULE as module source text to OUT, and beside it "
                    "each sample's sound as STEM-II-S.wav (STEM: OUT without its extension; II the "
                    "instrument in hex, S the sample). For an image the text names the stored codec data, "
                    "written beside it too, and modc gives back the same image. An XM file becomes the "
                    "module image xm2compact makes of it: the text names the WAV files, with codec ") +
        CodecNames[DefaultXmCodec] +
        " (xm2compact's default), and modc encodes them. The folder of OUT is "
        "created when it does not exist.";
    CommandLine commandLine("moddump", "MODULE OUT [--reencode]", description.c_str());
    commandLine.flag("--reencode",
                     "for an image: name the WAV files instead of the stored codec data, "
                     "so that modc encodes the sounds anew",
                     options.reencode);
    commandLine.argument("MODULE", modulePath);
    commandLine.argument("OUT", outArgument);
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;
    if (!outArgument) return commandLine.usageError("needs a MODULE and an OUT file");
    const std::string outPath = outArgument;

    std::vector<uint8_t> bytes;
    if (!platform::readFileBytes(modulePath, bytes)) {
        std::fprintf(stderr, "moddump: cannot read %s: %s\n", modulePath, std::strerror(errno));
        return 1;
    }
    ModuleContents contents;
    ModuleFileNotes notes;
    std::string error;
    const bool read = readModuleFile(bytes, contents, error, &notes);
    for (const std::string& warning : notes.warnings)
        std::fprintf(stderr, "warning: %s: %s\n", modulePath, warning.c_str());
    if (!read) {
        std::fprintf(stderr, "error: %s: %s\n", modulePath, error.c_str());
        return 1;
    }
    const size_t slash = outPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : outPath.substr(0, slash + 1);
    std::string stem = outPath.substr(directory.size());
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    options.stem = stem;
    ModuleTextResult result = dumpModule(contents, options);
    if (notes.xm) result.text = xmHeading(modulePath, notes.notes) + result.text;

    // The image the text must compile to: an XM's image, encoded here as
    // xm2compact encodes it; or, when the samples keep their stored data, the
    // very image read.
    bool storedAsIs = !options.reencode;
    for (const InstrumentSpec& instrument : contents.instruments)
        for (const SampleSpec& sample : instrument.samples)
            storedAsIs = storedAsIs && (!sample.hasData || sample.compressed);
    std::vector<uint8_t> expected;
    if (notes.xm) {
        std::string why;
        if (!ModuleWriter(contents).build(expected, nullptr, &why)) {
            std::fprintf(stderr, "moddump: %s: the module image cannot be built: %s\n", modulePath, why.c_str());
            return 1;
        }
    } else if (storedAsIs) {
        expected = bytes;
    }
    if (!expected.empty()) {
        const ModuleTextResult back = compileModule(result.text, outPath, dumpedFileReader(result));
        if (back.image != expected) {
            std::fprintf(stderr, "moddump: %s: the text does not compile back to %s%s%s\n", modulePath,
                         notes.xm ? "the XM's module image" : "the same module", back.error.empty() ? "" : ": ",
                         back.error.c_str());
            return 1;
        }
    }
    for (const std::string& note : notes.notes) std::printf("note: %s\n", note.c_str());
    std::error_code folderError;
    if (!directory.empty()) std::filesystem::create_directories(directory, folderError);
    if (folderError) {
        std::fprintf(stderr, "moddump: cannot create the folder %s: %s\n", directory.c_str(),
                     folderError.message().c_str());
        return 1;
    }
    for (const auto& [name, data] : result.files) {
        if (!writeFile(directory + name, data.data(), data.size())) {
            std::fprintf(stderr, "moddump: cannot write %s%s: %s\n", directory.c_str(), name.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!writeFile(outPath, result.text.data(), result.text.size())) {
        std::fprintf(stderr, "moddump: cannot write %s: %s\n", outPath.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
