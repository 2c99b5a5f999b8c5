#pragma once
// The lexical layer shared by the song and module sources: lines of words
// with their line and column, comments, and the number readers that report a
// mistake by the word at fault.
#include <string>
#include <string_view>
#include <vector>

namespace source {

struct Token {
    std::string text;
    int line;
    int column;
};
using Line = std::vector<Token>;

// A mistake in the source, at a line and column.
struct SourceError {
    int line;
    int column;
    std::string message;
};

[[noreturn]] void fail(const Token& at, const std::string& message);

// `text` in backquotes, as messages show words of the source.
std::string quoted(const std::string& text);

// Splits the source into lines of words; empty lines are dropped. `=` is
// always a word of its own; a word starting with `#` starts a comment.
std::vector<Line> tokenize(std::string_view source);

bool isDigits(std::string_view text);
bool isName(std::string_view text);

// A decimal whole number within min ... max (an optional leading `-`).
long long integer(const Token& token, long long min, long long max, const std::string& what);

}  // namespace source
