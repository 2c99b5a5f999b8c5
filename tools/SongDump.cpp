// Decompiles a song blob to source text (songs/README.md): the plainest text
// that compiles back to the same bytes. Block forms, listed entries and raw
// bytes appear only where the blob needs them.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "AllMachines.h"
#include "MachineParameters.h"
#include "MachineTypeInfo.h"
#include "SongText.h"
#include "SongWriter.h"
#include "SynthEngine.h"

namespace {

using Row = SongWriter::Row;
using Blocks = SongWriter::Blocks;
using MachineEntry = SongWriter::MachineEntry;

// wrapped() breaks a line before any word that would take it past this many characters, counting
// the leading indent; a single longer word still gets a line of its own.
constexpr size_t lineWidth = 100;

// The shortest decimal that reads back to the same float, or its bits.
std::string floatText(float value) {
    // Tries 1 to 9 significant digits with %g and keeps the first text whose strtof result has the
    // same bits, so 0.8f prints as "0.8". Bits are compared rather than values, so -0 and 0 stay
    // distinct. The raw hex form is left for values that no decimal text restores, such as a NaN
    // whose bits "nan" does not give back.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    char text[32];
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, double(value));
        const float back = std::strtof(text, nullptr);
        uint32_t backBits;
        std::memcpy(&backBits, &back, 4);
        if (backBits == bits) return text;
    }
    std::snprintf(text, sizeof text, "raw:%08x", unsigned(bits));
    return text;
}

// Each byte is written as a decimal preceded by a space, so callers append it straight after a
// keyword ("data 1 2 3"); an empty vector gives an empty string.
std::string bytesText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) text += " " + std::to_string(b);
    return text;
}

// The bytes a row holds when the source names nothing, as the compiler starts it.
Row emptyRow(const MachineEntry& m, int tracks) {
    // This is the baseline for omitted bytes: globalWords passes 0 tracks to compare only global
    // bytes, while pattern passes its real track count to compare whole rows.
    Row row;
    restRow(m.type, tracks, row.global, row.track);
    return row;
}

// One field of a track cell.
std::string fieldText(const Parameter* parameter, int byte) {
    // Without a parameter, 255 is the rest byte: 255 gives "..." and 64 gives "64".
    if (!parameter) return byte == 255 ? "..." : std::to_string(byte);
    // The rest byte prints as "..." whatever the kind, so a rest value never appears as a number
    // or a note.
    if (byte == parameter->rest) return "...";
    if (parameter->kind == ParameterKind::value) {
        // A value field only ever prints as a bare number in min..max; any other byte throws
        // instead of printing.
        if (byte < parameter->min || byte > parameter->max)
            throw std::logic_error(std::string("track parameter ") + parameter->name + " cannot show every byte");
        return std::to_string(byte);
    }
    // For note kinds, a name is used only when noteName gives one and the byte lies in min..max;
    // otherwise the decimal is printed.
    if (byte == noteOff) return "off";
    const std::string name = noteName(parameter->kind, byte);
    if (!name.empty() && byte >= parameter->min && byte <= parameter->max) return name;
    return std::to_string(byte);
}

// Entries keep their stored order, for example (0,5),(3,7) gives "0:5,3:7"; an empty list gives
// "".
std::string listText(const std::vector<std::pair<uint8_t, uint8_t>>& entries) {
    std::string text;
    for (auto [index, value] : entries)
        text += (text.empty() ? "" : ",") + std::to_string(index) + ":" + std::to_string(value);
    return text;
}

// Text accumulates in out_ across calls, so print is meant to run once per Printer. names_ is
// filled by the constructor and indexed by machine number in every section.
class Printer {
public:
    explicit Printer(const SongWriter& song);
    std::string print();

private:
    std::vector<std::string> globalWords(const MachineEntry& m, const Row& row, bool masterInitial) const;
    std::vector<std::string> cells(const MachineEntry& m, const Row& row, int tracks) const;
    std::vector<std::string> namedTrackWords(const MachineEntry& m, const Row& row) const;
    void wrapped(const std::vector<std::string>& words);
    void machine(size_t j);
    void pattern(size_t j, size_t p);

    const SongWriter& song_;
    std::vector<std::string> names_;
    std::string out_;
};

// Machine 0 is "master"; any other gets its type name plus "_" and its index, or "type7_3" for
// machine 3 of type 7 when no table exists. The index suffix keeps names unique.
Printer::Printer(const SongWriter& song) : song_(song) {
    for (size_t j = 0; j < song.machines().size(); ++j) {
        const int type = song.machines()[j].type;
        const ParameterLayout* table = machineParameters(type);
        names_.push_back(j == 0 ? "master"
                                : (table ? table->typeName : "type" + std::to_string(type)) + "_" + std::to_string(j));
    }
}

// Assignments of the global bytes that differ from rest, and the block's form.
std::vector<std::string> Printer::globalWords(const MachineEntry& m, const Row& row, bool masterInitial) const {
    std::vector<std::string> words;
    // A Listed block is printed only as its entry list, because the bytes follow from the entries.
    if (row.globalEncoding.blocks == Blocks::Listed) {
        words.push_back("global:sparse = " + listText(row.globalEncoding.entries));
        return words;
    }
    const Row rest = emptyRow(m, 0);
    auto raw = [&](int index) {
        words.push_back("p" + std::to_string(index) + " = " + std::to_string(row.global[size_t(index)]));
    };
    if (const ParameterLayout* table = machineParameters(m.type)) {
        for (const Parameter& p : table->global) {
            // For the master's initial row only bytes 0 and 1 are compared, against 0 as the
            // constructor sets them; parameters from byte 2 on are covered by the tempo line.
            if (masterInitial && p.byte >= 2) continue;
            int value = row.global[size_t(p.byte)];
            int restValue = masterInitial ? 0 : p.rest;
            // Two-byte values are little-endian: bytes 0x2c, 0x01 give 300.
            if (p.width == 2) value |= row.global[size_t(p.byte + 1)] << 8;
            if (value == restValue) continue;
            // A value outside min..max falls back to one raw pN assignment per byte, so the exact
            // bytes still appear.
            if (value >= p.min && value <= p.max) words.push_back(std::string(p.name) + " = " + std::to_string(value));
            else
                for (int b = 0; b < p.width; ++b) raw(p.byte + b);
        }
    } else {
        // Without a table, each byte that differs from the rest row is written as pN.
        for (size_t i = 0; i < row.global.size(); ++i)
            if (row.global[i] != rest.global[i]) raw(int(i));
    }
    // Smallest adds no word; Full and Sparse are named because they cannot be inferred from the
    // bytes.
    if (row.globalEncoding.blocks == Blocks::Full) words.push_back("global:full");
    if (row.globalEncoding.blocks == Blocks::Sparse) words.push_back("global:sparse");
    return words;
}

// The grid cells of a row's tracks, up to the last track that holds something.
std::vector<std::string> Printer::cells(const MachineEntry& m, const Row& row, int tracks) const {
    std::vector<std::string> out;
    // A Listed track block has no grid; trackFormWords prints its entries instead.
    if (row.trackEncoding.blocks == Blocks::Listed) return out;
    const ParameterLayout* table = machineParameters(m.type);
    const int fields = rowBytesPerTrack(m.type);
    for (int t = 0; t < tracks; ++t) {
        std::string cell;
        // kept marks the end of the last field that is not "...", so trailing rest fields are cut:
        // "C-4:...:..." becomes "C-4", while "...:40" stays whole. An all-rest cell is "...".
        size_t kept = 0;
        for (int f = 0; f < fields; ++f) {
            const std::string text = fieldText(trackParameter(table, f), row.track[size_t(t * fields + f)]);
            cell += (f ? ":" : "") + text;
            if (text != "...") kept = cell.size();
        }
        out.push_back(kept ? cell.substr(0, kept) : "...");
    }
    while (!out.empty() && out.back() == "...") out.pop_back();
    return out;
}

std::vector<std::string> trackFormWords(const Row& row) {
    if (row.trackEncoding.blocks == Blocks::Listed) return {"tracks:sparse = " + listText(row.trackEncoding.entries)};
    if (row.trackEncoding.blocks == Blocks::Full) return {"tracks:full"};
    if (row.trackEncoding.blocks == Blocks::Sparse) return {"tracks:sparse"};
    return {};
}

// Initial track bytes of a machine with a table, as NAME.TRACK = VALUE.
std::vector<std::string> Printer::namedTrackWords(const MachineEntry& m, const Row& row) const {
    // This assumes the type has a table, which it dereferences; machine() calls it only when
    // machineParameters returned one. p.byte is the field's offset within one track's bytes,
    // giving words such as "vol.1 = 64".
    std::vector<std::string> words;
    if (row.trackEncoding.blocks == Blocks::Listed) return words;
    const ParameterLayout* table = machineParameters(m.type);
    const int fields = rowBytesPerTrack(m.type);
    for (int t = 0; t < m.tracks; ++t)
        for (const Parameter& p : table->track) {
            const std::string text = fieldText(&p, row.track[size_t(t * fields + p.byte)]);
            if (text != "...") words.push_back(std::string(p.name) + "." + std::to_string(t) + " = " + text);
        }
    return words;
}

void Printer::wrapped(const std::vector<std::string>& words) {
    // Each line starts with two spaces: one here and one before every word. If no words are given,
    // nothing is written.
    std::string line = " ";
    for (const std::string& word : words) {
        if (line.size() > 1 && line.size() + 1 + word.size() > lineWidth) {
            out_ += line + "\n";
            line = " ";
        }
        line += " " + word;
    }
    if (line.size() > 1) out_ += line + "\n";
}

void Printer::machine(size_t j) {
    const MachineEntry& m = song_.machines()[j];
    const ParameterLayout* table = machineParameters(m.type);
    // The track count is printed only when nonzero, so trackless machines get just a name and a
    // type.
    out_ += "\nmachine " + names_[j] + " " + (table ? table->typeName : "type" + std::to_string(m.type));
    if (m.tracks) out_ += " " + std::to_string(m.tracks);
    out_ += "\n";
    wrapped(globalWords(m, m.initial, false));
    if (table) {
        wrapped(namedTrackWords(m, m.initial));
    } else {
        std::string grid;  // one line: the grid may not continue on the next
        for (const std::string& cell : cells(m, m.initial, m.tracks)) grid += " " + cell;
        // grid starts with a space, so the grid line gets the same two-space indent as wrapped
        // lines.
        if (!grid.empty()) out_ += " " + grid + "\n";
    }
    wrapped(trackFormWords(m.initial));
    if (!m.data.empty()) out_ += "  data" + bytesText(m.data) + "\n";
    // Input count bytes are printed only when they are not all zero, which is the value SongWriter
    // gives them by default.
    if (m.inputCountBytes != std::array<uint8_t, 3>{0, 0, 0})
        out_ += "  inputcountbytes" + bytesText({m.inputCountBytes.begin(), m.inputCountBytes.end()}) + "\n";
}

void Printer::pattern(size_t j, size_t p) {
    const MachineEntry& m = song_.machines()[j];
    const std::vector<Row>& rows = m.patterns[p];
    // The master's track bytes are one per input, so its grid has one column per input.
    const int tracks = m.type == 0 ? int(m.inputs.size()) : m.tracks;
    out_ += "\npattern " + names_[j] + " pattern" + std::to_string(p) + " " + std::to_string(rows.size()) + "\n";
    const Row rest = emptyRow(m, tracks);
    std::vector<size_t> printed;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        // A row is left out only if it equals the rest row and, except on the master, both blocks
        // use Smallest. A row with an explicit form must be printed to keep that form.
        const bool plain = m.type == 0 || (row.globalEncoding.blocks == Blocks::Smallest &&
                                           row.trackEncoding.blocks == Blocks::Smallest);
        if (!(plain && row.global == rest.global && row.track == rest.track)) printed.push_back(r);
    }
    bool labels = false;
    // Labels are needed once any printed row is not at its own position. Printed rows 0, 1 and 3
    // need labels; printed rows 0 and 1 out of 4 do not, because the count in the header covers
    // the omitted end.
    for (size_t k = 0; k < printed.size(); ++k) labels = labels || printed[k] != k;
    size_t cellCount = 0;
    // Every column uses the widest cell among the printed rows, and is never narrower than "...".
    size_t width = 3;
    for (size_t r : printed) {
        const std::vector<std::string> grid = cells(m, rows[r], tracks);
        cellCount = std::max(cellCount, grid.size());
        for (const std::string& cell : grid) width = std::max(width, cell.size());
    }
    // The width is "@" plus the digits of the last row index: 120 rows give 119, so the width is
    // 4, and "@7" is padded by two spaces.
    const size_t labelWidth = 1 + std::to_string(rows.empty() ? 0 : rows.size() - 1).size();
    for (size_t r : printed) {
        const Row& row = rows[r];
        std::string line = " ";
        if (labels) {
            const std::string label = "@" + std::to_string(r);
            line += " " + label + std::string(labelWidth - label.size(), ' ');
        }
        if (row.trackEncoding.blocks != Blocks::Listed) {
            std::vector<std::string> grid = cells(m, row, tracks);
            // Short grids are padded with "..." so every printed row has the same number of
            // aligned columns.
            grid.resize(cellCount, "...");
            for (const std::string& cell : grid) line += " " + cell + std::string(width - cell.size(), ' ');
        }
        std::vector<std::string> words = globalWords(m, row, false);
        for (const std::string& word : trackFormWords(row)) words.push_back(word);
        for (const std::string& word : words) line += " " + word;
        while (line.back() == ' ') line.pop_back();
        out_ += line + "\n";
    }
}

std::string Printer::print() {
    // Sections follow a fixed order: song header lines, master, machines, connections, patterns,
    // then sequences.
    const MachineEntry& master = song_.machines()[0];
    out_ += "volume " + floatText(song_.masterVolume()) + "\n";
    out_ += "tempo " + std::to_string(song_.beatsPerMinute()) + " " + std::to_string(song_.ticksPerBeat()) + "\n";
    out_ += "end " + std::to_string(song_.endTick()) + "\n";
    out_ += "header " + std::to_string(song_.firstHeader()) + " " + std::to_string(song_.secondHeader()) + "\n";
    if (!song_.trailingBytes().empty()) out_ += "trailing" + bytesText(song_.trailingBytes()) + "\n";
    // The master section appears only if bytes 0 and 1 or its input count bytes are not zero.
    const std::vector<std::string> masterWords = globalWords(master, master.initial, true);
    if (!masterWords.empty() || master.inputCountBytes != std::array<uint8_t, 3>{0, 0, 0}) {
        out_ += "\nmaster\n";
        wrapped(masterWords);
        if (master.inputCountBytes != std::array<uint8_t, 3>{0, 0, 0})
            out_ +=
                "  inputcountbytes" + bytesText({master.inputCountBytes.begin(), master.inputCountBytes.end()}) + "\n";
    }
    for (size_t j = 1; j < song_.machines().size(); ++j) machine(j);

    std::string connections;
    for (size_t j = 1; j <= song_.machines().size(); ++j) {
        // j runs from 1 to the machine count, so the targets are 1..n-1 and then 0. With 3
        // machines the order is 1, 2, 0.
        const size_t to = j % song_.machines().size();  // the master's inputs last
        for (const SongWriter::Input& in : song_.machines()[to].inputs) {
            connections += names_[size_t(in.from)] + " -> " + names_[to] + " " + floatText(in.gain);
            // Master inputs carry left and right gains; other inputs carry a flag, printed only
            // when nonzero.
            if (to == 0) connections += " " + floatText(in.right);
            if (to != 0 && in.flag) connections += " flag " + std::to_string(in.flag);
            connections += "\n";
        }
    }
    if (!connections.empty()) out_ += "\n" + connections;

    for (size_t j = 0; j < song_.machines().size(); ++j)
        for (size_t p = 0; p < song_.machines()[j].patterns.size(); ++p) pattern(j, p);

    for (const SongWriter::Track& track : song_.tracks()) {
        out_ += "\nsequence " + names_[size_t(track.machine)] + "\n";
        for (auto [tick, code] : track.events) {
            out_ += "  " + std::to_string(tick);
            // Code 0 is mute and 1 is stop. Codes of 16 and up play pattern code-16, as
            // SongWriter::play stores them, so 18 prints "play pattern2". Any other code is
            // printed as a number.
            if (code == 0) out_ += " mute";
            else if (code == 1) out_ += " stop";
            else if (code >= 16) out_ += " play pattern" + std::to_string(code - 16);
            else out_ += " code " + std::to_string(code);
            // Events at or after the end tick are marked "late".
            if (uint32_t(tick) >= song_.endTick()) out_ += " late";
            out_ += "\n";
        }
    }
    return out_;
}

}  // namespace

SongTextResult dumpSong(const std::vector<uint8_t>& blob) {
    SongTextResult result;
    SynthError error;
    // The engine's loader checks the blob first and reports its error with a byte offset.
    // SongWriter::parse runs only after it accepts the blob.
    if (!SynthSong::load(blob.data(), blob.size(), allMachines, error)) {
        result.error = "the engine refuses this song: " + error.what + " (byte " + std::to_string(error.offset) + ")";
        return result;
    }
    result.text = Printer(SongWriter::parse(blob.data(), blob.size())).print();
    return result;
}

std::string parameterListing() {
    std::string out;
    char line[512];
    // Each layout gets a header line, then its global and per-track parameters. snprintf truncates
    // any line past 511 characters.
    for (const ParameterLayout* layout : allParameterLayouts()) {
        const ParameterLayout& table = *layout;
        const MachineKind* kind = machineKind(table.type);
        std::snprintf(line, sizeof line, "%s: type %d, %s", table.typeName, table.type, kind ? kind->className : "");
        out += line;
        // A maximum track count is shown only for types with per-track bytes, other than the
        // master, whose kind is known.
        if (machineTypeInfo[table.type].bytesPerTrack && table.type != 0 && kind)
            out += ", up to " + std::to_string(kind->maxTracks) + (kind->maxTracks == 1 ? " track" : " tracks");
        out += "\n";
        for (int part = 0; part < 2; ++part) {
            const std::span<const Parameter> parameters = part ? table.track : table.global;
            // The master's track parameters are its per-input row bytes, so that heading differs.
            if (part && !parameters.empty()) out += table.type == 0 ? "  per input in rows:\n" : "  per track:\n";
            for (const Parameter& p : parameters) {
                const std::string bytes =
                    p.width == 2 ? std::to_string(p.byte) + "-" + std::to_string(p.byte + 1) : std::to_string(p.byte);
                const std::string range = std::to_string(p.min) + " ... " + std::to_string(p.max);
                std::snprintf(line, sizeof line, "  %5s  %-14s %-11s %s\n", bytes.c_str(), p.name, range.c_str(),
                              p.meaning);
                out += line;
            }
        }
        out += "\n";
    }
    return out;
}
