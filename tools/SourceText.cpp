/*
 * Splits source text into lines of words, each with its 1-based line and column, and tests and
 * reads words as digits, names or bounded whole numbers. Every failure throws a SourceError at the
 * position of the word at fault.
 */
#include "SourceText.h"

#include <cctype>

namespace source {

void fail(const Token& at, const std::string& message) { throw SourceError{at.line, at.column, message}; }

std::string quoted(const std::string& text) { return "`" + text + "`"; }

std::vector<Line> tokenize(std::string_view source) {
    std::vector<Line> lines;
    int number = 0;
    size_t start = 0;
    // <= lets text after the last newline, or an empty source, be read as a line. Line numbers
    // count every line, including the ones dropped.
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        const std::string_view text = source.substr(start, end - start);
        ++number;
        Line line;
        size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            // # ends the line only where a word would start; within a word it is kept.
            if (c == '#') break;
            size_t j = i + 1;
            // = is always one character; any other word runs to the next space or =, so a=b gives
            // three words.
            if (c != '=')
                while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '=') ++j;
            line.push_back({std::string(text.substr(i, j - i)), number, int(i) + 1});
            i = j;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isName(std::string_view text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

long long integer(const Token& token, long long min, long long max, const std::string& what) {
    const std::string& text = token.text;
    const bool negative = !text.empty() && text[0] == '-';
    // Words over 12 characters are refused before stoll, so its value always fits. A bare - fails
    // the digit test.
    if (!isDigits(negative ? text.substr(1) : text) || text.size() > 12)
        fail(token, quoted(text) + " is not a whole number (" + what + ")");
    const long long value = std::stoll(text);
    if (value < min || value > max)
        fail(token, what + " must be " + std::to_string(min) + " ... " + std::to_string(max) + ", not " + text);
    return value;
}

}  // namespace source
