// Writes a module's contents as source text (songs/README.md): the plainest
// text that compiles back to the same image. Exact forms (skipped header
// bytes, packed cells, stored envelope fields beyond the points) appear only
// where the image needs them.
#include <cstdio>
#include <utility>

#include "ModuleLoader.h"
#include "ModuleNotation.h"
#include "ModuleText.h"
#include "TrackerEngine.h"
#include "WavBytes.h"
#include "XmConversion.h"
#include "XmReader.h"

namespace {

// Order entries per `order` line.
constexpr size_t OrderEntriesPerLine = 16;
// Bytes per line of an exact byte list.
constexpr size_t BytesPerLine = 32;

// Writes the keyword followed by up to 32 decimal bytes per line, repeating the keyword on each
// line, so 70 bytes give lines of 32, 32 and 6 values. An empty list still gives one line with the
// keyword alone.
std::string byteLines(const std::string& indent, const std::string& keyword, const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size() || (i == 0 && bytes.empty()); i += BytesPerLine) {
        text += indent + keyword;
        for (size_t j = i; j < bytes.size() && j < i + BytesPerLine; ++j) text += " " + std::to_string(bytes[j]);
        text += "\n";
        if (bytes.empty()) break;
    }
    return text;
}

// Writes a point as x:y in decimal, the form that envelope lines use for their points.
std::string pointText(const EnvelopePoint& point) { return std::to_string(point.x) + ":" + std::to_string(point.y); }

// One envelope line, or nothing when the envelope's fields are all zero.
std::string envelopeLine(const char* which, const EnvelopePoint* points, uint8_t count, uint8_t type, uint8_t sustain,
                         uint8_t loopStart, uint8_t loopEnd) {
    // Scans every one of the MaxEnvelopePoints slots, not only the counted ones, so points stored
    // past the count are found and can be written after the unused keyword.
    int lastStored = -1;
    for (int i = 0; i < int(MaxEnvelopePoints); ++i)
        if (points[i].x != 0 || points[i].y != 0) lastStored = i;
    if (count == 0 && type == 0 && sustain == 0 && loopStart == 0 && loopEnd == 0 && lastStored < 0) return "";
    // A count above MaxEnvelopePoints lists only the slots that exist, and the stored count itself
    // is then written as count = further down.
    const int listed = count < MaxEnvelopePoints ? count : int(MaxEnvelopePoints);
    std::string text = std::string("  envelope ") + which;
    const bool on = type & EnvelopeOn;
    if (!on) text += " off";
    bool plain = true;  // the points and flags alone give this type
    for (int i = 0; i < listed; ++i) {
        text += " " + pointText(points[i]);
        // A point with y above 64, or an x that goes backwards, keeps the line from being plain,
        // so the type is then written out exactly.
        plain = plain && points[i].y <= 64 && (i == 0 || points[i].x >= points[i - 1].x);
    }
    // Sustain and loop are written whenever their flag is set or their point numbers are nonzero,
    // so the stored fields survive even with the flag clear. That case then appears as a type
    // mismatch below.
    const bool sustainWritten = (type & EnvelopeSustain) || sustain != 0;
    const bool loopWritten = (type & EnvelopeLoop) || loopStart != 0 || loopEnd != 0;
    if (sustainWritten) text += " sustain " + std::to_string(sustain);
    if (loopWritten) text += " loop " + std::to_string(loopStart) + " " + std::to_string(loopEnd);
    // Points past the count are written up to the last nonzero slot, including zero ones in
    // between. With count 2 and slot 4 holding 10:20, slots 2, 3 and 4 follow the unused keyword.
    if (lastStored >= listed) {
        text += " unused";
        for (int i = listed; i <= lastStored; ++i) text += " " + pointText(points[i]);
    }
    // The compiler checks what it derives; anything it would refuse or derive
    // differently is written exactly.
    const uint8_t derived =
        uint8_t((on ? EnvelopeOn : 0) | (sustainWritten ? EnvelopeSustain : 0) | (loopWritten ? EnvelopeLoop : 0));
    // For example, EnvelopeOn with a single point, or sustain point 3 with only 3 points listed,
    // gets type = written even though the flags match.
    plain = plain && derived == type && !(on && listed < 2) && !(sustainWritten && sustain >= listed) &&
            !(loopWritten && (loopStart >= listed || loopEnd >= listed || loopStart > loopEnd));
    if (!plain) text += " type = " + std::to_string(type);
    if (count > MaxEnvelopePoints) text += " count = " + std::to_string(count);
    return text + "\n";
}

// Groups runs of notes mapped to the same sample and writes each run whose sample is nonzero as a
// note or a note range, followed by the sample number. Notes mapped to sample 0 are left out, and
// an all-zero map writes no line. Notes 1 to 12 on sample 3, with the rest 0, give map C-0..B-0 3.
std::string noteMapLine(const uint8_t* map) {
    std::string text;
    for (int note = 1; note <= 96;) {
        const uint8_t sample = map[note - 1];
        int last = note;
        while (last < 96 && map[last] == sample) ++last;
        if (sample != 0) {
            text += " " + noteName(note);
            if (last > note) text += ".." + noteName(last);
            text += " " + std::to_string(sample);
        }
        note = last + 1;
    }
    return text.empty() ? "" : "  map" + text + "\n";
}

// The codec's output for a stored sample, before amplification: what the
// player expands it to.
std::vector<int16_t> decodeStored(const SampleSpec& sample) {
    // Sized from the stored decoded byte count at 2 bytes per 16-bit value and filled with zeros.
    // An unknown codec index or missing stored data leaves silence of that length.
    std::vector<int16_t> pcm(sample.decodedBytes / 2, 0);
    if (sample.codec < CodecCount && sample.compressed)
        platform::decodeToPcm16(CodecFormatTable[sample.codec], sample.compressed->data(), sample.compressed->size(),
                                pcm.data(), pcm.size() * 2);
    return pcm;
}

// Walks a module's contents once and collects the source text together with the sample files it
// names. It holds references to the contents and options, so both must outlive run.
class Dumper {
public:
    Dumper(const ModuleContents& contents, const DumpOptions& options) : m_(contents), options_(options) {}
    ModuleTextResult run();

private:
    void header();
    void instrument(int number, const InstrumentSpec& instrument);
    void sample(int instrument, int number, const SampleSpec& sample);
    void pattern(int number, const PatternSpec& pattern);

    const ModuleContents& m_;
    const DumpOptions& options_;
    std::string text_;
    // Sample files as name and bytes, in the order the text names them.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
};

// Writes the song settings. The order list is split into lines of 16 entries, so 40 entries give
// lines of 16, 16 and 8, and an empty order writes no order line. Header length, order tail and
// trailing bytes appear only when the header length differs from MaxHeaderLength or when tail or
// trailing bytes exist.
void Dumper::header() {
    text_ += "channels " + std::to_string(m_.channels) + "\n";
    text_ += "speed " + std::to_string(m_.speed) + "\n";
    text_ += "tempo " + std::to_string(m_.tempo) + "\n";
    for (size_t i = 0; i < m_.order.size(); i += OrderEntriesPerLine) {
        text_ += "order";
        for (size_t j = i; j < m_.order.size() && j < i + OrderEntriesPerLine; ++j)
            text_ += " " + std::to_string(m_.order[j]);
        text_ += "\n";
    }
    text_ += "restart " + std::to_string(m_.restart) + "\n";
    text_ += "instruments " + std::to_string(m_.instruments.size()) + "\n";
    if (m_.headerLength != MaxHeaderLength) text_ += "headerlength " + std::to_string(m_.headerLength) + "\n";
    if (!m_.orderTail.empty()) text_ += byteLines("", "ordertail", m_.orderTail);
    if (!m_.trailing.empty()) text_ += byteLines("", "trailing", m_.trailing);
}

void Dumper::instrument(int number, const InstrumentSpec& instrument) {
    // A slot with no samples and no kept header bytes writes nothing. run still counts it, so
    // later instruments keep their numbers, and the instruments line gives the total.
    if (instrument.samples.empty() && !instrument.skippedHeader) return;  // an empty slot
    text_ += "\ninstrument " + hexByteText(number) + "\n";
    // The block holding the note map, envelopes and settings is stored only for instruments with
    // samples, so it is written only for them.
    if (!instrument.samples.empty()) {
        const InstrumentBlock& b = instrument.block;
        text_ += noteMapLine(b.noteSamples);
        text_ += envelopeLine("volume", b.volumeEnvelope, b.volumePointCount, b.volumeEnvelopeType,
                              b.volumeSustainPoint, b.volumeLoopStartPoint, b.volumeLoopEndPoint);
        text_ += envelopeLine("panning", b.panningEnvelope, b.panningPointCount, b.panningEnvelopeType,
                              b.panningSustainPoint, b.panningLoopStartPoint, b.panningLoopEndPoint);
        std::string settings;
        if (b.volumeFadeout != 0) settings += "  fadeout = " + std::to_string(b.volumeFadeout);
        // All four vibrato fields are written once any one is nonzero. A type above 3 has no name
        // and is written as its number.
        if (b.autoVibratoType != 0 || b.autoVibratoSweep != 0 || b.autoVibratoDepth != 0 || b.autoVibratoRate != 0) {
            const char* name = vibratoTypeName(b.autoVibratoType);
            settings += "  vibrato = " + (name ? std::string(name) : std::to_string(b.autoVibratoType)) +
                        "  vibratosweep = " + std::to_string(b.autoVibratoSweep) +
                        "  vibratodepth = " + std::to_string(b.autoVibratoDepth) +
                        "  vibratorate = " + std::to_string(b.autoVibratoRate);
        }
        if (!settings.empty()) text_ += settings + "\n";
    }
    if (instrument.skippedHeader) text_ += byteLines("  ", "headerbytes", *instrument.skippedHeader);
    // Sample numbers start at 0 within each instrument.
    for (size_t s = 0; s < instrument.samples.size(); ++s) sample(number, int(s), instrument.samples[s]);
}

// Each sample's files are named from the stem, the instrument in hex and the sample number, such
// as module-0A-2. A sample without data writes nodata and no codec, and PCM that is not yet
// encoded becomes a WAV. Stored codec data always gets a WAV of its decoded sound. Unless
// reencoding, it also gets a file of the stored bytes, which the text names together with its
// decoded byte count.
void Dumper::sample(int instrument, int number, const SampleSpec& sample) {
    text_ += "  sample " + std::to_string(number) + "\n";
    const std::string file = options_.stem + "-" + hexByteText(instrument) + "-" + std::to_string(number);
    std::string fields = "    ";
    if (!sample.hasData) {
        text_ += "    nodata\n";
    } else if (!sample.compressed) {
        // Not encoded yet (a module read from another format): the sound alone.
        files_.emplace_back(file + ".wav", encodeWav(sample.pcm, 8000, 1));
        text_ += "    wav " + file + ".wav\n";
        fields += "codec = " + std::string(CodecNames[sample.codec]) + "  ";
    } else {
        files_.emplace_back(file + ".wav", encodeWav(decodeStored(sample), 8000, 1));
        // With reencode the text names only the WAV, so compiling encodes the sound anew instead
        // of keeping the stored bytes.
        if (options_.reencode) {
            text_ += "    wav " + file + ".wav\n";
        } else {
            const std::string stored = file + "." + CodecNames[sample.codec];
            files_.emplace_back(stored, *sample.compressed);
            text_ += "    encoded " + stored + "  decoded = " + std::to_string(sample.decodedBytes) +
                     "    # the sound: " + file + ".wav\n";
        }
        fields += "codec = " + std::string(CodecNames[sample.codec]) + "  ";
    }
    const char* loop = loopTypeName(sample.type);
    text_ += fields + "loop = " + (loop ? loop : std::to_string(sample.type));
    // Loop points are written only when the loop type or either point is nonzero. With loop none
    // and both points zero, the line ends at the loop name.
    if (sample.type != 0 || sample.loopStart != 0 || sample.loopEnd != 0)
        text_ += "  loopstart = " + std::to_string(sample.loopStart) + "  loopend = " + std::to_string(sample.loopEnd);
    text_ += "\n    volume = " + std::to_string(sample.volume) + "  finetune = " + std::to_string(sample.finetune) +
             "  panning = " + std::to_string(sample.panning) +
             "  relativenote = " + std::to_string(sample.relativeNote) + "\n";
    // Amplification and crossfade are stored in the data block, so they are written only for
    // samples with data, and only when one of them is nonzero.
    if (sample.hasData && (sample.amplification != 0 || sample.crossfadePercent != 0))
        text_ += "    amplification = " + std::to_string(sample.amplification) +
                 "  crossfade = " + std::to_string(sample.crossfadePercent) + "\n";
    if (!sample.blockPadding.empty()) text_ += byteLines("    ", "padding", sample.blockPadding);
}

// Pattern numbers start at 0. Rows are labelled with zero-padded row numbers, using three digits
// when a pattern has more than 100 rows: 256 rows run from @000 to @255, and 100 rows from @00 to
// @99.
void Dumper::pattern(int number, const PatternSpec& pattern) {
    text_ += "\npattern " + std::to_string(number) + " " + std::to_string(pattern.rows);
    if (pattern.headerLength != PatternHeaderBytes) text_ += " headerlength = " + std::to_string(pattern.headerLength);
    text_ += "\n";
    const int width = pattern.rows > 100 ? 3 : 2;
    for (int row = 0; row < pattern.rows; ++row) {
        char label[16];
        std::snprintf(label, sizeof label, "  @%0*d ", width, row);
        text_ += label;
        for (int channel = 0; channel < m_.channels; ++channel) {
            // Cells are stored row by row, with as many cells per row as the module has channels.
            const PatternCell& c = pattern.cells[size_t(row) * size_t(m_.channels) + size_t(channel)];
            if (channel > 0) text_ += " |";
            text_ += " " + noteFieldText(c.note) + " " + instrumentFieldText(c.instrument) + " " +
                     volumeFieldText(c.volumeColumn) + " " + effectFieldText(c.effect, c.parameter);
        }
        text_ += "\n";
    }
    // Packed bytes exist only when the stored packing differs from what the cells would pack to,
    // and they are then written after the grid.
    if (pattern.packed) text_ += byteLines("  ", "packed", *pattern.packed);
}

// Writes the header, then the instruments numbered from 1, then the patterns numbered from 0. The
// text and files are moved out, so a Dumper yields them only once.
ModuleTextResult Dumper::run() {
    header();
    for (size_t i = 0; i < m_.instruments.size(); ++i) instrument(int(i) + 1, m_.instruments[i]);
    for (size_t p = 0; p < m_.patterns.size(); ++p) pattern(int(p), m_.patterns[p]);
    ModuleTextResult result;
    result.text = std::move(text_);
    result.files = std::move(files_);
    return result;
}

}  // namespace

ModuleTextResult dumpModule(const ModuleContents& contents, const DumpOptions& options) {
    return Dumper(contents, options).run();
}

// The reader captures the dump by reference and looks names up by exact match among its files,
// copying the bytes out. A name that is not in the dump gives false.
SampleFileReader dumpedFileReader(const ModuleTextResult& dumped) {
    return [&dumped](const std::string& name, std::vector<uint8_t>& bytes) {
        for (const auto& [fileName, fileBytes] : dumped.files)
            if (fileName == name) {
                bytes = fileBytes;
                return true;
            }
        return false;
    };
}

// XM files are recognised first and converted; any other file must pass the tracker engine's
// loader before its bytes are read into contents. Notes are filled from the conversion before its
// result is checked, so warnings arrive even when conversion fails.
bool readModuleFile(const std::vector<uint8_t>& bytes, ModuleContents& contents, std::string& error,
                    ModuleFileNotes* notes) {
    if (is_xm_file(bytes.data(), bytes.size())) {
        XmConversion conversion;
        ModuleError xmError;
        const bool converted = convertXm(bytes.data(), bytes.size(), XmConversionOptions{}, conversion, xmError);
        if (notes) {
            notes->xm = true;
            notes->warnings = std::move(conversion.warnings);
            notes->notes = std::move(conversion.notes);
        }
        if (!converted) {
            error = xmError.what + " at byte " + std::to_string(xmError.offset);
            return false;
        }
        contents = std::move(conversion.contents);
        return true;
    }
    ModuleError loadError;
    if (!TrackerEngine::load(bytes.data(), bytes.size(), &loadError)) {
        error = loadError.what + " at byte " + std::to_string(loadError.offset);
        return false;
    }
    // The writer starts out empty and is replaced by parse only when reading succeeds; parse
    // writes its own message into error.
    ModuleWriter writer(ModuleContents{});
    if (!ModuleWriter::parse(bytes.data(), bytes.size(), writer, error)) return false;
    contents = writer.contents();
    return true;
}
