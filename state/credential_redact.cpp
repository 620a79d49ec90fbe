/*
 * Copies text left to right and, at each position, tests the credential keys without regard to
 * case; a key followed by a separator has its value replaced by "***". IsCredentialMember
 * separately classifies scripting member names after stripping get_/put_.
 */
#include "state/credential_redact.h"

#include <array>
#include <cctype>

namespace {

constexpr std::array<std::string_view, 4> kCredentialKeys{"pwd", "auth", "cookie", "token"};

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

// A value runs to '&' as the control reads it; a blank does not end it ("Auth=Basic xyz").
bool ValueEnd(char c) { return c == '&' || c == '#' || c == '\r' || c == '\n'; }

}  // namespace

std::string RedactCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t keyLength = 0;
        for (std::string_view key : kCredentialKeys)
            if (StartsWithNoCase(text, i, key)) keyLength = key.size();
        if (keyLength == 0) {
            out += text[i++];
            continue;
        }
        size_t nameEnd = i + keyLength;
        while (nameEnd < text.size() && NameChar(text[nameEnd])) ++nameEnd;
        // "Key: text" is a line about the key, not a value in an address.
        const bool separator = nameEnd < text.size() && (text[nameEnd] == '=' ||
                               (text[nameEnd] == ':' && nameEnd + 1 < text.size() && text[nameEnd + 1] != ' '));
        // Without a separator the whole name is copied and scanning resumes after it, so
        // "Authorization: Basic x" is left unchanged.
        if (!separator) {
            out.append(text.substr(i, nameEnd - i));
            i = nameEnd;
            continue;
        }
        size_t valueEnd = nameEnd + 1;
        while (valueEnd < text.size() && !ValueEnd(text[valueEnd])) ++valueEnd;
        out.append(text.substr(i, nameEnd + 1 - i));
        // For "Acc=admin&Pwd=hunter2", "Pwd=" is copied, "***" replaces "hunter2", and scanning
        // resumes at the end; "Pwd=&x" keeps its empty value.
        if (valueEnd > nameEnd + 1) out += "***";
        i = valueEnd;
    }
    return out;
}

bool IsCredentialMember(std::string_view member) {
    std::string lower;
    for (char c : member) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "GET_Password" becomes "password" before the comparison.
    if (lower.rfind("get_", 0) == 0 || lower.rfind("put_", 0) == 0) lower.erase(0, 4);
    return lower == "cookies" || lower == "password" || lower == "authorization";
}
