// The parameter tables: every byte of every block named once, names the song
// format can use, and the note numbering.
#include <gtest/gtest.h>

#include <set>

#include "AllMachines.h"
#include "MachineParameters.h"
#include "MachineTypeInfo.h"

namespace {

bool isLowerIdentifier(const std::string& name) {
    if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

TEST(MachineParameters, EveryByteOfEveryBlockHasOneName) {
    std::set<std::string> typeNames;
    for (const ParameterLayout* layout : allParameterLayouts()) {
        const ParameterLayout& table = *layout;
        SCOPED_TRACE(table.typeName);
        EXPECT_TRUE(typeNames.insert(table.typeName).second);
        EXPECT_TRUE(isLowerIdentifier(table.typeName));
        EXPECT_EQ(machineParameters(table.type), layout);
        EXPECT_EQ(machineParametersByName(table.typeName), layout);
        const MachineTypeInfo& info = machineTypeInfo[table.type];
        const int globalBytes = table.type == 0 ? 5 : info.globalBytes;
        const int trackBytes = table.type == 0 ? 1 : info.bytesPerTrack;
        // Every table belongs to a machine class, whose track limit the compiler uses.
        ASSERT_NE(machineKind(table.type), nullptr);
        EXPECT_EQ(trackBytes != 0 && table.type != 0, machineKind(table.type)->maxTracks > 0);
        for (const auto& [parameters, bytes] :
             {std::pair{table.global, globalBytes}, std::pair{table.track, trackBytes}}) {
            std::vector<int> covered(size_t(bytes), 0);
            std::set<std::string> names;
            for (const Parameter& p : parameters) {
                SCOPED_TRACE(p.name);
                const std::string name = p.name;
                EXPECT_TRUE(isLowerIdentifier(name));
                EXPECT_FALSE(name.size() > 1 && name[0] == 'p' &&
                             name.find_first_not_of("0123456789", 1) == std::string::npos)
                    << "reads as a byte position";
                EXPECT_TRUE(names.insert(name).second) << "twice";
                EXPECT_TRUE(p.width == 1 || p.width == 2);
                const int top = p.width == 2 ? 65535 : 255;
                EXPECT_LE(0, p.min);
                EXPECT_LE(p.min, p.max);
                EXPECT_LE(p.max, top);
                EXPECT_TRUE(p.rest < p.min || p.rest > p.max) << "the no-change value carries meaning";
                EXPECT_NE(std::string(p.meaning), "");
                for (int b = p.byte; b < p.byte + p.width; ++b) {
                    ASSERT_LT(b, bytes);
                    ++covered[size_t(b)];
                }
                if (&parameters == &table.track && p.kind == ParameterKind::value) {
                    // The grid writes every track byte by name, so the range must leave out only the rest.
                    EXPECT_EQ(p.min, 0);
                    EXPECT_EQ(p.max, 254);
                }
                if (p.kind != ParameterKind::value) {
                    EXPECT_EQ(p.rest, noNote);
                }
            }
            EXPECT_EQ(covered, std::vector<int>(size_t(bytes), 1));
        }
    }
    EXPECT_EQ(size_t(allMachines.count), allParameterLayouts().size());
    EXPECT_EQ(machineKind(3), nullptr);
}

TEST(MachineParameters, NoteNames) {
    using enum ParameterKind;
    struct Case {
        ParameterKind kind;
        const char* name;
        int byte;
    };
    const Case cases[] = {
        {synthNote, "C-0", 0x01},    {synthNote, "A-4", 0x4A},   {synthNote, "C#4", 0x42},  {synthNote, "B-15", 0xFC},
        {synthNote, "C-16", -1},     {semitoneNote, "A-4", 69},  {semitoneNote, "C-3", 48}, {semitoneNote, "C-0", 12},
        {semitoneNote, "D-20", 254}, {semitoneNote, "D#20", -1}, {semitoneNote, "H-4", -1}, {semitoneNote, "Db4", -1},
        {semitoneNote, "C-04", -1},  {semitoneNote, "C4", -1},   {synthNote, "c-4", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(noteByte(c.kind, c.name), c.byte) << c.name;
    // Every name reads back to its byte.
    for (ParameterKind kind : {synthNote, semitoneNote}) {
        int named = 0;
        for (int byte = 0; byte < 256; ++byte) {
            const std::string name = noteName(kind, byte);
            if (name.empty()) continue;
            ++named;
            EXPECT_EQ(noteByte(kind, name), byte) << name;
        }
        EXPECT_EQ(named, kind == synthNote ? 16 * 12 : 254 - 12 + 1);
    }
    EXPECT_EQ(noteName(synthNote, 0x4D), "");  // semitone nibble 13
    EXPECT_EQ(noteName(synthNote, noteOff), "");
}

}  // namespace
