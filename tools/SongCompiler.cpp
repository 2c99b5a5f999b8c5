// Compiles song source text (songs/README.md) to a song blob: three passes over
// the lines (machines, connections, everything else), then the blob is built
// with SongWriter and checked with the engine's loader.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "AllMachines.h"
#include "MachineParameters.h"
#include "MachineTypeInfo.h"
#include "SongText.h"
#include "SongWriter.h"
#include "SourceText.h"
#include "SynthEngine.h"

namespace {

using Row = SongWriter::Row;
using Blocks = SongWriter::Blocks;

using source::fail;
using source::integer;
using source::isDigits;
using source::isName;
using source::Line;
using source::quoted;
using source::SourceError;
using source::Token;
using source::tokenize;

// Joins a count and a noun, adding "s" unless the count is 1: counted(1, "track") gives "1 track"
// and counted(3, "input") gives "3 inputs".
std::string counted(int n, const std::string& thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

// A decimal number, or "raw:" and the 8 hex digits of the float's bits.
float decimal(const Token& token, const std::string& what) {
    const std::string& text = token.text;
    // rfind at position 0 only matches a prefix, so "raw:" must open the word; the rest must be
    // exactly 8 hex digits.
    if (text.rfind("raw:", 0) == 0) {
        const std::string hex = text.substr(4);
        bool valid = hex.size() == 8;
        for (char c : hex) valid = valid && std::isxdigit(static_cast<unsigned char>(c));
        if (!valid) fail(token, quoted(text) + " needs 8 hex digits after raw:");
        // Eight checked hex digits always fit in 32 bits, so stoul cannot throw here; memcpy then
        // copies the bit pattern into the float unchanged, so any float value can be written
        // exactly.
        const uint32_t word = uint32_t(std::stoul(hex, nullptr, 16));
        float value;
        std::memcpy(&value, &word, 4);
        return value;
    }
    char* end = nullptr;
    // strtof must consume the whole word, so "1.5x" fails on *end; an empty word leaves end at the
    // terminator, which is why emptiness is tested separately. Words containing x or X are
    // refused, which keeps out the hex float forms strtof would otherwise accept.
    const float value = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0' || text.find_first_of("xX") != std::string::npos)
        fail(token, quoted(text) + " is not a number (" + what + ")");
    return value;
}

// The words that open a statement line. declare also refuses them as machine names, so a machine
// can never be mistaken for a statement.
constexpr const char* statements[] = {"volume",  "tempo",  "end",     "header",  "trailing",
                                      "machine", "master", "pattern", "sequence"};

// A second token "->" makes a connection; a second token "=" makes an assignment even when the
// first word is a statement word, so a parameter called "tempo" can still be set as "tempo = 3".
// line[0] is read without a size check, so each line given here needs at least one token.
bool isStatement(const Line& line) {
    if (line.size() >= 2 && line[1].text == "->") return true;
    if (line.size() >= 2 && line[1].text == "=") return false;
    for (const char* word : statements)
        if (line[0].text == word) return true;
    return false;
}

// Same "=" rule as isStatement: "data = 4" is an assignment, not the data keyword.
bool isKeyword(const Line& line, const char* word) {
    return line[0].text == word && !(line.size() >= 2 && line[1].text == "=");
}

// When there are too many tokens the error points at the first extra one, otherwise at the last
// token; with min 3, max 4 and 6 tokens it points at line[4].
void expectCount(const Line& line, size_t min, size_t max, const char* form) {
    if (line.size() < min || line.size() > max)
        fail(line.size() > max ? line[max] : line.back(), std::string("expected ") + form);
}

// Rows are stored in row order, so a row's number is its position in rows.
struct Pattern {
    std::string name;
    std::vector<Row> rows;
};

struct Machine {
    std::string name;
    // Line of the declaration, quoted when the same name is declared again.
    int line = 0;
    // Type 0 is the master; declared machines use 1 and up.
    int type = 0;
    // For other machines, the track count from the declaration, or 0 when it is left out.
    int tracks = 0;  // the master: its input count
    // Null for machines declared as typeN, which have no parameter layout; then only pN bytes and
    // numeric track fields can be written.
    const ParameterLayout* table = nullptr;
    Row initial;
    // Bytes from the machine's data line, passed through unchanged.
    std::vector<uint8_t> data;
    std::array<uint8_t, 3> inputCountBytes = {0, 0, 0};
    std::vector<Pattern> patterns;
    // Sequence tracks opened for this machine so far, limited to 8.
    int sequenceTracks = 0;
    // Falls back to "type" plus the number when there is no layout, matching how such machines are
    // declared.
    std::string typeName() const { return table ? table->typeName : "type" + std::to_string(type); }
};

// The bytes of one row (or of a machine's initial parameters) as its words are read.
class RowBuilder {
public:
    // masterInitial: the master's initial bytes; the source writes only bytes 0
    // and 1 there, and both start at 0.
    explicit RowBuilder(const Machine& machine, bool masterInitial = false);

    // Reads the words of `line` from `first` on; a machine's initial parameters may span lines.
    void read(const Line& line, size_t first);
    // Checks each block given an explicit form by encoding it, then returns a copy of the row;
    // const, so it can be called more than once.
    Row finish() const;

private:
    void assign(const Token& name, const Token& value);
    void cell(const Token& token);
    void form(const Token& token);
    void list(const Token& name, const Token& value);
    int field(const Parameter* parameter, const Token& token, const std::string& text) const;
    void mark(bool global, size_t index, const Token& at);
    void notListed(bool global, const Token& at) const;

    // Held by reference. The Compiler makes every builder after all machines are declared, so
    // machines_ no longer grows and the reference stays valid.
    const Machine& machine_;
    bool masterInitial_;
    // Zero for types without track bytes; cell guards its division by this.
    int fields_;  // bytes per track
    std::span<const Parameter> global_;
    std::span<const Parameter> track_;
    Row row_;
    // For each byte, the token that set it, used to report duplicate settings and to refuse
    // listing a block that already has set bytes.
    std::vector<std::optional<Token>> globalSet_;
    std::vector<std::optional<Token>> trackSet_;
    // The token that chose the block's form; when absent the block keeps its default encoding and
    // finish skips the check.
    std::optional<Token> globalForm_;
    std::optional<Token> trackForm_;
    // Grid cells read so far, which is also the track the next cell fills.
    int cells_ = 0;
    // Set once any line contributed cells; later lines may then only hold assignments.
    bool gridDone_ = false;
};

// restRow fills every byte with its rest value first, so unset bytes stay at rest. The master's
// initial row gets 0 tracks, so it has no track block, and its bytes 0 and 1 start at 0.
RowBuilder::RowBuilder(const Machine& machine, bool masterInitial)
    : machine_(machine), masterInitial_(masterInitial), fields_(rowBytesPerTrack(machine.type)) {
    if (machine.table) {
        global_ = machine.table->global;
        track_ = machine.table->track;
    }
    restRow(machine.type, masterInitial ? 0 : machine.tracks, row_.global, row_.track);
    if (masterInitial) row_.global[0] = row_.global[1] = 0;
    // One optional per byte, sized after restRow so the indices match the row's blocks.
    globalSet_.resize(row_.global.size());
    trackSet_.resize(row_.track.size());
}

// A second write to the same byte fails and names where the first was; for "vol = 3 vol = 4" it
// points back at the first vol.
void RowBuilder::mark(bool global, size_t index, const Token& at) {
    std::optional<Token>& set = (global ? globalSet_ : trackSet_)[index];
    if (set)
        fail(at, "this byte is already set at line " + std::to_string(set->line) + ", column " +
                     std::to_string(set->column));
    set = at;
}

// Once a block is listed, single bytes in it cannot be set; list checks earlier sets and this
// checks later ones, so either order is refused.
void RowBuilder::notListed(bool global, const Token& at) const {
    const SongWriter::Encoding& encoding = global ? row_.globalEncoding : row_.trackEncoding;
    if (encoding.blocks == Blocks::Listed)
        fail(at, std::string("the ") + (global ? "global" : "track") + " block of this row is listed entry by entry");
}

// Cells are allowed only before the first assignment or form word on a line and only if no earlier
// line held cells: "C-4 vol = 3" reads, but "vol = 3 C-4" fails.
void RowBuilder::read(const Line& line, size_t first) {
    bool cellsAllowed = !gridDone_;
    for (size_t i = first; i < line.size(); ++i) {
        const Token& token = line[i];
        if (token.text == "=") fail(token, "`=` needs a name before it");
        // NAME = VALUE is spotted by looking one token ahead; a trailing "NAME =" with no value
        // fails.
        if (i + 1 < line.size() && line[i + 1].text == "=") {
            if (i + 2 >= line.size()) fail(line[i + 1], quoted(token.text) + " = needs a value");
            if (token.text == "global:sparse" || token.text == "tracks:sparse") list(token, line[i + 2]);
            else assign(token, line[i + 2]);
            // Skips the name, the "=" and the value together.
            i += 2;
            cellsAllowed = false;
        } else if (token.text.rfind("global:", 0) == 0 || token.text.rfind("tracks:", 0) == 0) {
            form(token);
            cellsAllowed = false;
        } else {
            if (!cellsAllowed)
                fail(token, quoted(token.text) + (gridDone_ ? ": the track grid was given on an earlier line"
                                                            : " is not NAME = VALUE; the track grid comes first"));
            cell(token);
        }
    }
    // cells_ counts across lines, so lines holding only assignments do not close the grid; the
    // first line with cells does.
    if (cells_ > 0) gridDone_ = true;
}

void RowBuilder::form(const Token& token) {
    const bool global = token.text.rfind("global:", 0) == 0;
    // "global:" and "tracks:" are both 7 characters, so substr(7) leaves the form: "tracks:full"
    // gives "full".
    const std::string name = token.text.substr(7);
    if (name != "full" && name != "sparse")
        fail(token, quoted(token.text) + " is not a block form (global:full, global:sparse, tracks:full, "
                                         "tracks:sparse)");
    // Master rows have no selectable encoding, so forms are refused for type 0.
    if (machine_.type == 0) fail(token, "master rows are stored as they are, without block forms");
    if ((global ? row_.global : row_.track).empty())
        fail(token, machine_.name + " has no " + (global ? "global" : "track") + " block");
    std::optional<Token>& seen = global ? globalForm_ : trackForm_;
    if (seen) fail(token, "the form of this block is already given at column " + std::to_string(seen->column));
    seen = token;
    (global ? row_.globalEncoding : row_.trackEncoding).blocks = name == "full" ? Blocks::Full : Blocks::Sparse;
}

// `global:sparse = 3:40,0:255`: the stored entries of a sparse block, in order.
void RowBuilder::list(const Token& name, const Token& value) {
    const bool global = name.text == "global:sparse";
    if (machine_.type == 0) fail(name, "master rows are stored as they are, without block forms");
    std::vector<uint8_t>& bytes = global ? row_.global : row_.track;
    if (bytes.empty()) fail(name, machine_.name + " has no " + (global ? "global" : "track") + " block");
    std::optional<Token>& seen = global ? globalForm_ : trackForm_;
    if (seen) fail(name, "the form of this block is already given at column " + std::to_string(seen->column));
    // A listed block is given in full by its entries, so any byte already set by name, position or
    // cell makes listing fail.
    for (const std::optional<Token>& set : global ? globalSet_ : trackSet_)
        if (set)
            fail(name,
                 "a listed block holds all its bytes, but column " + std::to_string(set->column) + " sets one of them");
    seen = name;
    SongWriter::Encoding& encoding = global ? row_.globalEncoding : row_.trackEncoding;
    encoding.blocks = Blocks::Listed;
    // Every byte starts at 255 and each entry then overwrites its index, so bytes no entry names
    // read as 255.
    bytes.assign(bytes.size(), 255);
    const std::string& text = value.text;
    // start <= size lets a final empty piece through, so a trailing comma or an empty value
    // produces an empty entry that fails the colon check. "3:40,0:255" gives entries (3,40) then
    // (0,255).
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        const size_t colon = entry.find(':');
        // The 7-character cap keeps both numbers short, at most "255:255", so stoi below cannot
        // overflow.
        if (colon == std::string::npos || !isDigits(entry.substr(0, colon)) || !isDigits(entry.substr(colon + 1)) ||
            entry.size() > 7)
            fail(value, quoted(entry) + " is not an entry INDEX:VALUE");
        const int index = std::stoi(entry.substr(0, colon));
        const int byte = std::stoi(entry.substr(colon + 1));
        // Entries store their index in one byte, so indices past 255 are refused even in longer
        // blocks.
        if (index >= int(bytes.size()) || index > 255)
            fail(value,
                 "index " + std::to_string(index) + " is past the block's " + std::to_string(bytes.size()) + " bytes");
        if (byte > 255) fail(value, std::to_string(byte) + " is not a byte");
        bytes[size_t(index)] = uint8_t(byte);
        // The same index may appear twice; both entries are kept and count toward the limits, and
        // the later value is the one left in bytes.
        encoding.entries.push_back({uint8_t(index), uint8_t(byte)});
        start = end + 1;
    }
    // Counts are checked only after every entry is read.
    if (encoding.entries.size() == 8) fail(value, "a sparse block cannot list exactly 8 entries");
    if (encoding.entries.size() > 255) fail(value, "a sparse block lists at most 255 entries");
}

// One field of a track: a note, off, ... (as it is), or a number.
int RowBuilder::field(const Parameter* parameter, const Token& token, const std::string& text) const {
    // A token for just this field, so range errors from integer point at the cell's position.
    const Token part{text, token.line, token.column};
    // With no parameter any byte 0 ... 255 is taken, and "..." or an empty field gives 255. Empty
    // fields come from adjacent colons, as in the middle of "C-4::5".
    if (!parameter) return text == "..." || text.empty() ? 255 : int(integer(part, 0, 255, "a track byte"));
    // With a parameter, "..." or an empty field gives that parameter's rest value.
    if (text == "..." || text.empty()) return parameter->rest;
    if (parameter->kind == ParameterKind::value)
        return int(integer(part, parameter->min, parameter->max, parameter->name));
    // For note fields "off" gives noteOff and plain digits give that byte directly, without the
    // note's min and max check.
    if (text == "off") return noteOff;
    if (isDigits(text)) return int(integer(part, 0, 255, "a note byte"));
    const int byte = noteByte(parameter->kind, text);
    // The shape check comes after noteByte and decides the error by itself: a letter A to G
    // followed by '-' or '#' and at least one more character.
    const bool noteLike = text.size() >= 3 && std::strchr("ABCDEFG", text[0]) && (text[1] == '-' || text[1] == '#');
    if (!noteLike) fail(token, quoted(text) + " is not a note (C-4, F#2, off, ...)");
    // The lower bound shown is at least 12, whatever the parameter's min.
    if (byte < parameter->min || byte > parameter->max)
        fail(token, machine_.typeName() + " cannot play " + text + " (its notes are " +
                        noteName(parameter->kind, std::max(parameter->min, 12)) + " ... " +
                        noteName(parameter->kind, parameter->max) + ")");
    return byte;
}

// One track's cell of the grid: its fields separated by `:`.
void RowBuilder::cell(const Token& token) {
    // Tracks are the track block's size divided by bytes per track; with no track bytes there are
    // 0 tracks and every cell fails.
    const int tracks = fields_ ? int(row_.track.size()) / fields_ : 0;
    if (cells_ >= tracks)
        fail(token, quoted(token.text) + ": " + machine_.name + " has " +
                        counted(tracks, machine_.type == 0 ? "input" : "track"));
    notListed(false, token);
    std::vector<std::string> parts;
    // Splits on ':': "C-4:40" gives "C-4" and "40", while "C-4" alone fills only the first field
    // and the rest keep their rest values.
    for (size_t start = 0;;) {
        const size_t end = token.text.find(':', start);
        parts.push_back(token.text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (int(parts.size()) > fields_)
        fail(token, quoted(token.text) + " has " + std::to_string(parts.size()) + " fields; a " + machine_.typeName() +
                        " track has " + std::to_string(fields_));
    for (size_t f = 0; f < parts.size(); ++f) {
        // Fields of track t start at t * fields_: the third cell with 3 fields per track writes
        // field 1 to byte 2 * 3 + 1 = 7.
        const size_t index = size_t(cells_ * fields_) + f;
        mark(false, index, token);
        row_.track[index] = uint8_t(field(trackParameter(machine_.table, int(f)), token, parts[f]));
    }
    ++cells_;
}

void RowBuilder::assign(const Token& name, const Token& value) {
    const std::string& text = name.text;
    // Names are tried in order: NAME.TRACK for a track parameter, then a global parameter name,
    // then pN for a global byte by position.
    if (const size_t dot = text.find('.'); dot != std::string::npos) {  // a track parameter: NAME.TRACK
        const std::string base = text.substr(0, dot);
        const std::string number = text.substr(dot + 1);
        const Parameter* parameter = findParameter(track_, base);
        if (!parameter) fail(name, machine_.typeName() + " has no track parameter " + quoted(base));
        const int tracks = int(row_.track.size()) / fields_;
        // Up to 5 digits are checked before stoi, so the conversion cannot overflow; "vol.2"
        // writes byte 2 * fields_ + the parameter's byte.
        if (!isDigits(number) || number.size() > 5 || std::stoi(number) >= tracks)
            fail(name, quoted(text) + ": " + machine_.name + " has " + counted(tracks, "track"));
        notListed(false, name);
        const size_t index = size_t(std::stoi(number) * fields_ + parameter->byte);
        mark(false, index, name);
        row_.track[index] = uint8_t(field(parameter, value, value.text));
        return;
    }
    if (const Parameter* parameter = findParameter(global_, text)) {
        // For the master's initial row only bytes 0 and 1 come from the source; the tempo line
        // covers the bytes from 2 on.
        if (masterInitial_ && parameter->byte >= 2) fail(name, "the tempo line sets " + text);
        notListed(true, name);
        // Values are read up to 65535 first, then held to the parameter's own range; the message
        // points to pN, which skips that range.
        const int v = int(integer(value, 0, 65535, text));
        if (v < parameter->min || v > parameter->max)
            fail(value, text + " must be " + std::to_string(parameter->min) + " ... " + std::to_string(parameter->max) +
                            ", not " + value.text + " (p" + std::to_string(parameter->byte) +
                            " = BYTE stores any byte)");
        // Wide parameters are stored low byte first: 300 with width 2 writes 44 then 1, and each
        // byte is marked separately.
        for (int b = 0; b < parameter->width; ++b) {
            mark(true, size_t(parameter->byte + b), name);
            row_.global[size_t(parameter->byte + b)] = uint8_t(v >> (8 * b));
        }
        return;
    }
    // pN sets one global byte to any value 0 ... 255; the 4-character cap limits N to three digits
    // before stoi.
    if (text.size() > 1 && text[0] == 'p' && isDigits(text.substr(1))) {  // a global byte by position
        const int bytes = int(row_.global.size());
        if (text.size() > 4 || std::stoi(text.substr(1)) >= bytes)
            fail(name, machine_.typeName() + " has " + std::to_string(bytes) + " global bytes" +
                           (bytes ? " (p0 ... p" + std::to_string(bytes - 1) + ")" : ""));
        const int index = std::stoi(text.substr(1));
        if (masterInitial_ && index >= 2) fail(name, "the tempo line sets the master's bytes 2 ... 4");
        notListed(true, name);
        mark(true, size_t(index), name);
        row_.global[size_t(index)] = uint8_t(integer(value, 0, 255, "a byte"));
        return;
    }
    fail(name, machine_.typeName() + " has no parameter " + quoted(text));
}

// Each block given a form is encoded into a scratch vector only to see whether encodeBlock throws;
// the encoded bytes are dropped and the row is returned with its encoding settings.
Row RowBuilder::finish() const {
    for (const bool global : {true, false}) {
        const std::optional<Token>& form = global ? globalForm_ : trackForm_;
        if (!form) continue;
        std::vector<uint8_t> encoded;
        try {
            SongWriter::encodeBlock(encoded, global ? row_.global : row_.track,
                                    global ? row_.globalEncoding : row_.trackEncoding);
        } catch (const std::invalid_argument&) {
            fail(*form, "these bytes cannot be stored sparse (a sparse block holds up to 255 entries but never 8, "
                        "all within the first 256 bytes)");
        }
    }
    return row_;
}

// For connections to the master, gain is the left gain and right the right gain; for others right
// stays 0 and flag is the input flag.
struct Connection {
    int from;
    int to;
    float gain;
    float right;
    uint8_t flag;
};

// Tokens are kept rather than numbers so code can report positions later, once the end tick and
// every pattern are known.
struct Event {
    Token tick;
    Token what;                     // play, stop, mute or code
    std::optional<Token> argument;  // the pattern's name or the code
    // The "late" token itself, present only when the event was marked.
    std::optional<Token> late;
};

struct SequenceTrack {
    int machine;
    std::vector<Event> events;
};

class Compiler {
public:
    // The whole source is tokenized once, so the three passes in run walk the same lines.
    explicit Compiler(std::string_view source) : lines_(tokenize(source)) {}
    std::vector<uint8_t> run();

private:
    void declare(const Line& line);
    void connect(const Line& line);
    void statement(const Line& line);
    void body(const Line& line);
    void patternRow(const Line& line);
    void event(const Line& line);
    void finishSection();
    int machineIndex(const Token& name) const;
    void once(const Token& at, std::optional<int>& seen);
    std::vector<uint8_t> bytes(const Line& line, size_t first, const char* what) const;
    int code(const SequenceTrack& track, const Event& event) const;

    std::vector<Line> lines_;
    // A machine's index here is its index in the song; names_ maps each name to that index, with
    // "master" at 0.
    std::vector<Machine> machines_;  // the master first
    std::map<std::string, int> names_;
    std::vector<Connection> connections_;
    std::vector<SequenceTrack> sequence_;

    // Used when the song has no volume line.
    float volume_ = 0.8f;
    int beatsPerMinute_ = 0;
    int ticksPerBeat_ = 0;
    uint32_t end_ = 0;
    int32_t headers_[2] = {0, 0};
    std::vector<uint8_t> trailing_;
    // The line of each once-only statement, so a repeat can name where the first appeared.
    std::optional<int> volumeLine_, tempoLine_, endLine_, headerLine_, trailingLine_, masterLine_;

    // The section that body lines belong to, and its machine.
    enum class Section { None, Machine, Pattern, Sequence } section_ = Section::None;
    // Index of the machine that the open section belongs to.
    int current_ = 0;
    // Present only while a machine or master section is open; finishSection stores its row and
    // resets it.
    std::optional<RowBuilder> initial_;
    // Per machine, the line of its data and inputcountbytes lines; sized in run after the first
    // pass, when the machine count is final.
    std::vector<std::optional<int>> dataLines_, countLines_;
    // Row count from the pattern line; when absent the pattern ends after its last written row.
    std::optional<int> declaredRows_;
    // The row number a line without @ fills next.
    int nextRow_ = 0;
};

int Compiler::machineIndex(const Token& name) const {
    const auto found = names_.find(name.text);
    if (found == names_.end()) fail(name, "no machine is called " + quoted(name.text));
    return found->second;
}

void Compiler::once(const Token& at, std::optional<int>& seen) {
    // seen holds the line of the first occurrence; the second fails with it.
    if (seen) fail(at, quoted(at.text) + " is already given on line " + std::to_string(*seen));
    seen = at.line;
}

std::vector<uint8_t> Compiler::bytes(const Line& line, size_t first, const char* what) const {
    std::vector<uint8_t> out;
    // Every token after first must be a byte 0 ... 255.
    for (size_t i = first; i < line.size(); ++i) out.push_back(uint8_t(integer(line[i], 0, 255, what)));
    return out;
}

// Runs in the first pass, so machines can be used on lines above their declaration.
void Compiler::declare(const Line& line) {
    expectCount(line, 3, 4, "machine NAME TYPE [TRACKS]");
    const Token& name = line[1];
    if (!isName(name.text)) fail(name, quoted(name.text) + " is not a name (letters, digits and _)");
    for (const char* word : statements)
        if (name.text == word) fail(name, quoted(name.text) + " is a statement word");
    if (const auto found = names_.find(name.text); found != names_.end())
        fail(name, "a machine called " + quoted(name.text) + " is already declared on line " +
                       std::to_string(machines_[size_t(found->second)].line));
    // The master is already in machines_, so 255 counts it.
    if (machines_.size() == 255) fail(line[0], "a song has at most 255 machines, the master included");
    Machine machine;
    machine.name = name.text;
    machine.line = name.line;
    const Token& type = line[2];
    machine.table = machineParametersByName(type.text);
    if (machine.table) {
        machine.type = machine.table->type;
        if (machine.type == 0) fail(type, "a song has one master");
    } else if (type.text.rfind("type", 0) == 0 && isDigits(type.text.substr(4)) && type.text.size() <= 6) {
        machine.type = std::stoi(type.text.substr(4));
        if (machine.type < 1 || machine.type >= machineTypeCount) fail(type, "machine types are 1 ... 24");
        if (const ParameterLayout* table = machineParameters(machine.type))
            fail(type, "type " + std::to_string(machine.type) + " is called " + table->typeName);
    } else {
        // Lists every named type except the master for the error message.
        std::string known;
        for (const ParameterLayout* table : allParameterLayouts())
            if (table->type != 0) known += std::string(known.empty() ? "" : ", ") + table->typeName;
        fail(type, "unknown machine type " + quoted(type.text) + " (" + known + ", or type1 ... type24)");
    }
    if (line.size() == 4) {
        const bool trackBytes = machineTypeInfo[machine.type].bytesPerTrack != 0;
        // The track count is limited by the type's maxTracks when the type has track bytes and
        // machineKind knows it, otherwise by 65535; without a fourth token it stays 0.
        machine.tracks = int(
            integer(line[3], 0, trackBytes && machineKind(machine.type) ? machineKind(machine.type)->maxTracks : 65535,
                    "the tracks of a " + machine.typeName()));
    }
    // The index is taken before push_back, so it equals the machine's position.
    names_[machine.name] = int(machines_.size());
    machines_.push_back(std::move(machine));
}

// Runs in the second pass, after every machine is declared.
void Compiler::connect(const Line& line) {
    if (line.size() < 3) fail(line[1], "expected SOURCE -> DESTINATION GAIN");
    const int from = machineIndex(line[0]);
    const int to = machineIndex(line[2]);
    Connection connection{from, to, 0, 0, 0};
    // A connection to the master takes left and right gains and no flag.
    if (to == 0) {
        expectCount(line, 5, 5, "SOURCE -> master LEFT RIGHT");
        connection.gain = decimal(line[3], "left gain");
        connection.right = decimal(line[4], "right gain");
    } else {
        // Exactly six tokens with "flag" fourth give the flagged form; anything else must be
        // exactly four tokens, as in "a -> b 0.5" or "a -> b 0.5 flag 2".
        if (line.size() != 6 || line[4].text != "flag")
            expectCount(line, 4, 4, "SOURCE -> DESTINATION GAIN [flag BYTE]");
        connection.gain = decimal(line[3], "gain");
        if (line.size() == 6) connection.flag = uint8_t(integer(line[5], 0, 255, "the input flag"));
    }
    int inputs = 0;
    // Counts the destination's existing inputs; the 65th is refused.
    for (const Connection& c : connections_) inputs += c.to == to;
    if (inputs == 64) fail(line[2], line[2].text + " already has 64 inputs");
    // The master's inputs are the song's outputs; any other connection must not
    // let the destination feed its own source.
    if (to != 0) {
        // Depth-first search from the destination along existing edges, skipping edges into the
        // master; reaching the source means a cycle. With a -> b present, adding b -> a starts at
        // a, pushes b and fails.
        std::vector<int> stack{to};
        std::vector<bool> seen(machines_.size(), false);
        while (!stack.empty()) {
            const int m = stack.back();
            stack.pop_back();
            if (m == from)
                fail(line[1], "this connection closes a cycle: " + line[2].text + " already feeds " + line[0].text);
            if (seen[size_t(m)]) continue;
            seen[size_t(m)] = true;
            for (const Connection& c : connections_)
                if (c.from == m && c.to != 0) stack.push_back(c.to);
        }
    }
    connections_.push_back(connection);
}

void Compiler::finishSection() {
    // Stores the machine's initial row, or pads a pattern with a declared row count out to that
    // count with rest rows; patternRow keeps rows below the count, so resize only grows.
    if (section_ == Section::Machine) machines_[size_t(current_)].initial = initial_->finish();
    if (section_ == Section::Pattern && declaredRows_) {
        std::vector<Row>& rows = machines_[size_t(current_)].patterns.back().rows;
        rows.resize(size_t(*declaredRows_), RowBuilder(machines_[size_t(current_)]).finish());
    }
    initial_.reset();
    section_ = Section::None;
}

void Compiler::statement(const Line& line) {
    // Every statement closes the open section, connection lines included, so a body line after a
    // connection has no section.
    finishSection();
    const Token& word = line[0];
    // Connection lines were read in the second pass; here they only close the section.
    if (line.size() >= 2 && line[1].text == "->") return;  // read in the second pass
    if (word.text == "machine" || word.text == "master") {
        if (word.text == "master") {
            expectCount(line, 1, 1, "master");
            once(word, masterLine_);
        }
        section_ = Section::Machine;
        // The machine was declared in the first pass, so its line here only opens its initial
        // section; duplicates were already refused there.
        current_ = word.text == "master" ? 0 : machineIndex(line[1]);
        initial_.emplace(machines_[size_t(current_)], current_ == 0);
    } else if (word.text == "pattern") {
        expectCount(line, 3, 4, "pattern MACHINE NAME [ROWS]");
        current_ = machineIndex(line[1]);
        Machine& machine = machines_[size_t(current_)];
        const Token& name = line[2];
        if (!isName(name.text)) fail(name, quoted(name.text) + " is not a name (letters, digits and _)");
        for (const Pattern& p : machine.patterns)
            if (p.name == name.text) fail(name, machine.name + " already has a pattern called " + quoted(name.text));
        declaredRows_.reset();
        // A declared count of 0 is allowed; code refuses to play a pattern with no rows.
        if (line.size() == 4) declaredRows_ = int(integer(line[3], 0, 65535, "the rows of a pattern"));
        if (machine.patterns.size() == 65535) fail(line[0], machine.name + " already has 65535 patterns");
        machine.patterns.push_back({name.text, {}});
        nextRow_ = 0;
        section_ = Section::Pattern;
    } else if (word.text == "sequence") {
        expectCount(line, 2, 2, "sequence MACHINE");
        current_ = machineIndex(line[1]);
        Machine& machine = machines_[size_t(current_)];
        // Each sequence line adds one more track for the machine, up to 8.
        if (machine.sequenceTracks == 8) fail(line[1], machine.name + " already has 8 sequence tracks");
        ++machine.sequenceTracks;
        sequence_.push_back({current_, {}});
        section_ = Section::Sequence;
    } else if (word.text == "volume") {
        expectCount(line, 2, 2, "volume NUMBER");
        once(word, volumeLine_);
        volume_ = decimal(line[1], "the master volume");
    } else if (word.text == "tempo") {
        expectCount(line, 3, 3, "tempo BEATS_PER_MINUTE TICKS_PER_BEAT");
        once(word, tempoLine_);
        beatsPerMinute_ = int(integer(line[1], 1, 65535, "beats per minute"));
        ticksPerBeat_ = int(integer(line[2], 1, 255, "ticks per beat"));
        // More ticks per minute than frames per minute at 44100 frames per second is refused: 600
        // * 255 = 153000 passes, 65535 * 255 does not.
        if (int64_t(beatsPerMinute_) * ticksPerBeat_ > 44100 * 60)
            fail(line[1], "at this tempo a tick is shorter than one frame");
    } else if (word.text == "end") {
        expectCount(line, 2, 2, "end TICK");
        once(word, endLine_);
        end_ = uint32_t(integer(line[1], 0, 4294967295LL, "the end tick"));
    } else if (word.text == "header") {
        expectCount(line, 3, 3, "header FIRST SECOND");
        once(word, headerLine_);
        for (int k = 0; k < 2; ++k)
            headers_[k] = int32_t(integer(line[size_t(1 + k)], INT32_MIN, INT32_MAX, "a header value"));
    } else if (word.text == "trailing") {
        // The upper bound only caps the number of trailing bytes at about a million.
        expectCount(line, 2, 1u << 20, "trailing BYTE ...");
        once(word, trailingLine_);
        trailing_ = bytes(line, 1, "a trailing byte");
    }
}

void Compiler::body(const Line& line) {
    switch (section_) {
    case Section::None:
        fail(line[0], quoted(line[0].text) +
                          " is not a statement (volume, tempo, end, header, machine, master, pattern, sequence, "
                          "SOURCE -> DESTINATION)");
    case Section::Machine: {
        Machine& machine = machines_[size_t(current_)];
        // The master takes no data line: for it "data" falls through to the row reader as a
        // parameter name.
        if (isKeyword(line, "data") && current_ != 0) {
            once(line[0], dataLines_[size_t(current_)]);
            // More than 65536 tokens means more than 65535 bytes after the keyword; the error
            // points at the first byte too many.
            if (line.size() > 65536) fail(line[65536], "machine data holds at most 65535 bytes");
            machine.data = bytes(line, 1, "a data byte");
        } else if (isKeyword(line, "inputcountbytes")) {
            expectCount(line, 4, 4, "inputcountbytes BYTE BYTE BYTE");
            once(line[0], countLines_[size_t(current_)]);
            const std::vector<uint8_t> three = bytes(line, 1, "an input count byte");
            std::copy(three.begin(), three.end(), machine.inputCountBytes.begin());
        } else {
            // Any other line adds words to the machine's initial row.
            initial_->read(line, 0);
        }
        return;
    }
    case Section::Pattern: patternRow(line); return;
    case Section::Sequence: event(line); return;
    }
}

void Compiler::patternRow(const Line& line) {
    const Machine& machine = machines_[size_t(current_)];
    std::vector<Row>& rows = machines_[size_t(current_)].patterns.back().rows;
    size_t first = 0;
    int index = nextRow_;
    // "@N" sets the row explicitly; the number token starts one column later so errors point at
    // the digits.
    if (line[0].text[0] == '@') {
        const Token number{line[0].text.substr(1), line[0].line, line[0].column + 1};
        index = int(integer(number, 0, 65534, "a row number"));
        // Row numbers must increase; jumping back or repeating a row fails.
        if (index < nextRow_)
            fail(line[0], "row " + std::to_string(index) + " comes after row " + std::to_string(nextRow_ - 1));
        first = 1;
    }
    // Without a declared count rows may run up to 65535.
    const int count = declaredRows_ ? *declaredRows_ : 65536;
    if (index >= count)
        fail(line[0], "row " + std::to_string(index) + " is past the pattern's " + std::to_string(count) + " rows");
    // Skipped rows are filled with rest rows: after row 1, "@5" adds rest rows 2 to 4 and then row
    // 5.
    if (index > nextRow_) rows.resize(size_t(index), RowBuilder(machine).finish());
    // A fresh builder per line, so nothing set in one row carries to the next.
    RowBuilder row(machine);
    row.read(line, first);
    rows.push_back(row.finish());
    nextRow_ = index + 1;
}

void Compiler::event(const Line& line) {
    // When the line has one token the second field is a placeholder; the size check below fails
    // before it is used.
    Event event{line[0], line.size() > 1 ? line[1] : line[0], {}, {}};
    if (!isDigits(line[0].text))
        fail(line[0], quoted(line[0].text) + " is not a statement, nor an event (TICK play PATTERN, TICK stop, "
                                             "TICK mute, TICK code BYTE)");
    // Checks the tick's range only; the value is read again with stoi in code and run.
    integer(line[0], 0, 65535, "an event tick");
    if (line.size() < 2) fail(line[0], "expected TICK play PATTERN, TICK stop, TICK mute or TICK code BYTE");
    size_t next = 2;
    const std::string& what = line[1].text;
    if (what == "play" || what == "code") {
        if (line.size() < 3) fail(line[1], what == "play" ? "play needs a pattern's name" : "code needs a byte");
        event.argument = line[2];
        if (what == "code") integer(line[2], 0, 255, "an event code");
        next = 3;
    } else if (what != "stop" && what != "mute") {
        fail(line[1], quoted(what) + " is not an event (play, stop, mute, code)");
    }
    // "late" may follow any event, and nothing may follow it.
    if (next < line.size() && line[next].text == "late") event.late = line[next++];
    if (next < line.size()) fail(line[next], "unexpected " + quoted(line[next].text));
    if (sequence_.back().events.size() == 65535) fail(line[0], "a sequence track holds at most 65535 events");
    sequence_.back().events.push_back(event);
}

// Called from run, after all lines are read, so end_ and every pattern of the machine are known.
// Events at or past the end tick must be marked late and only those may be.
int Compiler::code(const SequenceTrack& track, const Event& event) const {
    const int tick = std::stoi(event.tick.text);
    if (tick >= int64_t(end_) && !event.late)
        fail(event.tick, "an event at tick " + event.tick.text + " is past the end tick " + std::to_string(end_) +
                             " (mark it `late` to keep it)");
    if (event.late && tick < int64_t(end_))
        fail(*event.late, "`late` marks events at or past the end tick " + std::to_string(end_));
    const std::string& what = event.what.text;
    // Event bytes: mute is 0, stop is 1, code passes its byte through and play of the machine's
    // pattern p gives 16 + p.
    if (what == "mute") return 0;
    if (what == "stop") return 1;
    if (what == "code") return std::stoi(event.argument->text);
    const Machine& machine = machines_[size_t(track.machine)];
    for (size_t p = 0; p < machine.patterns.size(); ++p) {
        if (machine.patterns[p].name != event.argument->text) continue;
        // 16 + 239 = 255 is the largest byte, so only the first 240 patterns can be played.
        if (p > 239) fail(*event.argument, "events can start only the first 240 patterns of a machine");
        if (machine.patterns[p].rows.empty())
            fail(*event.argument, "pattern " + quoted(event.argument->text) + " has no rows");
        return 16 + int(p);
    }
    fail(*event.argument, machine.name + " has no pattern called " + quoted(event.argument->text));
}

std::vector<uint8_t> Compiler::run() {
    // The master is entry 0 before any declaration, which is why names_ and connections use 0 for
    // it.
    Machine master;
    master.name = "master";
    master.table = machineParameters(0);
    machines_.push_back(master);
    names_["master"] = 0;
    for (const Line& line : lines_)
        if (isStatement(line) && isKeyword(line, "machine")) declare(line);
    for (const Line& line : lines_)
        if (line.size() >= 2 && line[1].text == "->") connect(line);
    // The master's track count is its number of inputs, counted before its initial row is built.
    for (const Connection& c : connections_) machines_[0].tracks += c.to == 0;
    machines_[0].initial = RowBuilder(machines_[0], true).finish();
    // Sized once machines are final, with one slot per machine.
    dataLines_.resize(machines_.size());
    countLines_.resize(machines_.size());
    for (const Line& line : lines_) {
        if (isStatement(line)) statement(line);
        else body(line);
    }
    // Closes the last section, which no following statement would close.
    finishSection();
    // Position 1:1 stands for errors about the song as a whole.
    const Token start{"", 1, 1};
    if (!tempoLine_) fail(start, "the song has no `tempo` line");
    if (!endLine_) fail(start, "the song has no `end` line");

    SongWriter song(beatsPerMinute_, ticksPerBeat_, volume_);
    const Machine& masterMachine = machines_[0];
    song.setMasterUnusedBytes(masterMachine.initial.global[0], masterMachine.initial.global[1]);
    song.setInputCountBytes(0, masterMachine.inputCountBytes);
    // Machines are added in index order from 1, so SongWriter's indices match machines_.
    for (size_t j = 1; j < machines_.size(); ++j) {
        const Machine& machine = machines_[j];
        song.addMachine(machine.type, machine.tracks);
        song.setInitial(int(j), machine.initial);
        song.setData(int(j), machine.data);
        song.setInputCountBytes(int(j), machine.inputCountBytes);
    }
    for (const Connection& c : connections_) {
        if (c.to == 0) song.connectMaster(c.from, c.gain, c.right);
        else song.connect(c.from, c.to, c.gain, c.flag);
    }
    for (size_t j = 0; j < machines_.size(); ++j)
        for (const Pattern& pattern : machines_[j].patterns) song.addPattern(int(j), pattern.rows);
    for (const SequenceTrack& track : sequence_) {
        // Each sequence track is added and gets its events in source order, with t as its index in
        // SongWriter.
        const int t = song.addTrack(track.machine);
        for (const Event& event : track.events) song.addEvent(t, std::stoi(event.tick.text), code(track, event));
    }
    song.setEnd(end_, headers_[0], headers_[1]);
    song.setTrailingBytes(trailing_);
    return song.build();
}

}  // namespace

SongTextResult compileSong(std::string_view source, const std::string& fileName) {
    SongTextResult result;
    try {
        result.blob = Compiler(source).run();
    } catch (const SourceError& error) {
        result.error =
            fileName + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
        return result;
    }
    // The engine's own checks are the last word on what a song may hold.
    SynthError error;
    // Loading the built blob with every machine is the final check; on refusal the blob is cleared
    // and the error gives the byte offset the engine reports.
    if (!SynthSong::load(result.blob.data(), result.blob.size(), allMachines, error)) {
        result.error = fileName + ": the engine refuses the compiled song: " + error.what + " (byte " +
                       std::to_string(error.offset) + ")";
        result.blob.clear();
    }
    return result;
}
