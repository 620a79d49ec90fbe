/*
 * Reads a registration script whole into a tree of Items and then applies it to a Registry. Parser
 * tokenises with one token of lookahead (current), replacing %NAME% variables as each token is
 * read. It builds nested Items through ParseScript and ParseItems and keeps the first fault
 * together with its line. Only after the whole script parses does RegistrarApply walk the tree
 * with Register or Unregister, so a bad script changes nothing.
 */
#include "platform/com/registrar.h"

#include <cctype>
#include <cstring>
#include <memory>

namespace {

// strnlen in RegistrarApply reads at most one byte past this limit, which is enough to tell that a
// script is too large.
constexpr size_t kMaxScriptBytes = 1 << 20;
// Top-level items are parsed at depth 1, so 32 nested key levels are accepted and a 33rd level
// fails.
constexpr int kMaxDepth = 32;

struct Token {
    enum Kind { Word, Text, Equals, Open, Close, End } kind;
    std::string text;
    // The line where the token begins, used in error messages.
    int line;
};

struct Item {
    // The flag word given before a key name; val items never carry one.
    enum Flag { Plain, NoRemove, ForceRemove, Delete } flag = Plain;
    bool namedValue = false;  // "val NAME = s 'TEXT'"
    std::string name;
    bool hasValue = false;
    std::string value;
    std::vector<Item> children;
};

struct Parser {
    const char* text;
    size_t size;
    size_t pos = 0;
    int line = 1;
    const std::vector<RegistrarVariable>* variables;
    std::string error;
    Token current{Token::End, {}, 1};

    // Keeps only the first error and always returns false, so callers can return its result
    // directly.
    bool Fail(int at, const std::string& what) {
        if (error.empty()) error = "line " + std::to_string(at) + ": " + what;
        return false;
    }

    // Copies in to out, replacing %NAME% with the value of the first variable of that name and %%
    // with one %. Substituted values are not scanned again, so a % inside a value stays literal;
    // for example, "%APP%.1" with APP = Demo gives "Demo.1".
    bool Substitute(const std::string& in, int at, std::string* out) {
        out->clear();
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '%') {
                out->push_back(in[i]);
                continue;
            }
            size_t end = in.find('%', i + 1);
            if (end == std::string::npos) return Fail(at, "a % without its closing %");
            std::string name = in.substr(i + 1, end - i - 1);
            i = end;
            if (name.empty()) {
                out->push_back('%');
                continue;
            }
            bool found = false;
            for (const auto& v : *variables) {
                if (v.name == name) {
                    *out += v.value;
                    found = true;
                    break;
                }
            }
            if (!found) return Fail(at, "unknown variable %" + name + "%");
        }
        return true;
    }

    // Moves to the next token; false (with the error) on a lexical fault.
    bool Next() {
        for (;;) {
            while (pos < size && std::isspace(static_cast<unsigned char>(text[pos]))) {
                if (text[pos] == '\n') ++line;
                ++pos;
            }
            if (pos + 1 < size && text[pos] == '/' && text[pos + 1] == '/') {
                while (pos < size && text[pos] != '\n') ++pos;
                continue;
            }
            break;
        }
        current = {Token::End, {}, line};
        if (pos >= size) return true;
        char c = text[pos];
        // Braces count as block tokens only when followed by whitespace or the end of the script,
        // so a bare {GUID} stays one word.
        bool alone = pos + 1 >= size || std::isspace(static_cast<unsigned char>(text[pos + 1]));
        if ((c == '{' || c == '}') && alone) {
            current.kind = c == '{' ? Token::Open : Token::Close;
            ++pos;
            return true;
        }
        if (c == '=') {
            current.kind = Token::Equals;
            ++pos;
            return true;
        }
        std::string raw;
        // Quoted text must close on its own line, and two quotes inside stand for one, so 'it''s'
        // reads as it's.
        if (c == '\'') {
            for (++pos;; ++pos) {
                if (pos >= size || text[pos] == '\n') return Fail(current.line, "quoted text does not end on its line");
                if (text[pos] == '\'') {
                    if (pos + 1 < size && text[pos + 1] == '\'') {
                        raw.push_back('\'');
                        ++pos;
                        continue;
                    }
                    ++pos;
                    break;
                }
                raw.push_back(text[pos]);
            }
            current.kind = Token::Text;
        } else {
            // A bare word runs up to whitespace, '=' or a quote, so NAME=s needs no spaces.
            while (pos < size && !std::isspace(static_cast<unsigned char>(text[pos])) && text[pos] != '=' &&
                   text[pos] != '\'')
                raw.push_back(text[pos++]);
            current.kind = Token::Word;
        }
        // Substitution runs on every token's text, bare or quoted, including keywords.
        return Substitute(raw, current.line, &current.text);
    }

    bool IsWord(const char* word) const { return current.kind == Token::Word && current.text == word; }

    // "= s 'TEXT'" after a name.
    bool ParseValue(Item* item) {
        if (!Next()) return false;
        // Only the s type is accepted; the text may be quoted or a bare word, and parsing ends on
        // the token after it.
        if (!IsWord("s")) return Fail(current.line, "only string values (s 'TEXT') are supported");
        if (!Next()) return false;
        if (current.kind != Token::Text && current.kind != Token::Word) return Fail(current.line, "expected the value's text");
        item->hasValue = true;
        item->value = current.text;
        return Next();
    }

    // Items up to the closing brace of the enclosing block (the current token starts one).
    bool ParseItems(std::vector<Item>* items, int depth) {
        if (depth > kMaxDepth) return Fail(current.line, "keys nested too deep");
        for (;;) {
            // A closing brace ends this block and is consumed; reaching End first means the block
            // was never closed.
            if (current.kind == Token::Close) return Next();
            if (current.kind == Token::End) return Fail(current.line, "a block does not end (missing })");
            Item item;
            // Only a bare val starts a named value; a quoted 'val', like a quoted 'NoRemove', is
            // an ordinary key name.
            if (IsWord("val")) {
                item.namedValue = true;
                if (!Next()) return false;
                if (current.kind != Token::Word && current.kind != Token::Text) return Fail(current.line, "expected a value name");
                item.name = current.text;
                if (!Next()) return false;
                if (current.kind != Token::Equals) return Fail(current.line, "expected = after the value name");
                if (!ParseValue(&item)) return false;
                if (item.name.empty()) return Fail(current.line, "empty value name");
                items->push_back(std::move(item));
                continue;
            }
            if (IsWord("NoRemove") || IsWord("ForceRemove") || IsWord("Delete")) {
                item.flag = IsWord("NoRemove") ? Item::NoRemove : IsWord("ForceRemove") ? Item::ForceRemove : Item::Delete;
                if (!Next()) return false;
            }
            if (current.kind != Token::Word && current.kind != Token::Text) return Fail(current.line, "expected a key name");
            item.name = current.text;
            // Key names are single path segments, because Register joins them with '\' itself.
            if (item.name.empty() || item.name.find('\\') != std::string::npos)
                return Fail(current.line, "a key name must be one non-empty name without '\\'");
            if (!Next()) return false;
            // Both the default value and the block are optional, and when both appear the value
            // comes first.
            if (current.kind == Token::Equals && !ParseValue(&item)) return false;
            if (current.kind == Token::Open) {
                if (!Next() || !ParseItems(&item.children, depth + 1)) return false;
            }
            items->push_back(std::move(item));
        }
    }

    bool ParseScript(std::vector<Item>* roots) {
        if (!Next()) return false;
        while (current.kind != Token::End) {
            // Several HKCR blocks are allowed, and their items join one list of roots.
            if (!IsWord("HKCR") && !IsWord("HKEY_CLASSES_ROOT"))
                return Fail(current.line, "only the classes root (HKCR) can be written");
            if (!Next()) return false;
            if (current.kind != Token::Open) return Fail(current.line, "expected { after HKCR");
            if (!Next() || !ParseItems(roots, 1)) return false;
        }
        return true;
    }
};

// Creates keys depth first under parent; named values go on parent, and a key's own value is its
// default (empty name). ForceRemove drops the key and everything under it before recreating it,
// Delete only drops it, and NoRemove acts like a plain key here.
void Register(const std::vector<Item>& items, const std::string& parent, Registry* registry) {
    for (const Item& item : items) {
        if (item.namedValue) {
            RegistrySetValue(registry, parent, item.name, item.value);
            continue;
        }
        std::string path = parent.empty() ? item.name : parent + "\\" + item.name;
        if (item.flag == Item::ForceRemove || item.flag == Item::Delete) RegistryDeleteKey(registry, path);
        if (item.flag == Item::Delete) continue;
        RegistryCreateKey(registry, path);
        if (item.hasValue) RegistrySetValue(registry, path, "", item.value);
        Register(item.children, path, registry);
    }
}

// Deletes each Plain or ForceRemove key with its subtree and leaves Delete keys alone. It descends
// only into NoRemove keys, so their contents are removed while the key itself stays.
void Unregister(const std::vector<Item>& items, const std::string& parent, Registry* registry) {
    for (const Item& item : items) {
        if (item.namedValue) {
            // Only reached inside a NoRemove key: the key stays, the value goes.
            auto it = registry->keys.find(parent);
            if (it != registry->keys.end()) it->second.named.erase(item.name);
            continue;
        }
        std::string path = parent.empty() ? item.name : parent + "\\" + item.name;
        if (item.flag == Item::NoRemove) Unregister(item.children, path, registry);
        else if (item.flag != Item::Delete) RegistryDeleteKey(registry, path);
    }
}

}  // namespace

bool RegistrarApply(const char* script, const std::vector<RegistrarVariable>& variables, bool registering,
                    Registry* registry, std::string* error) {
    if (!script) {
        *error = "line 0: no script";
        return false;
    }
    size_t size = strnlen(script, kMaxScriptBytes + 1);
    if (size > kMaxScriptBytes) {
        *error = "line 0: script larger than 1 MiB";
        return false;
    }
    // The fields are listed in declaration order: text, size, position, line, variables, error and
    // current token.
    Parser parser{script, size, 0, 1, &variables, {}, {Token::End, {}, 1}};
    std::vector<Item> roots;
    if (!parser.ParseScript(&roots)) {
        *error = parser.error;
        return false;
    }
    // This is reached only after a clean parse, so *registry is changed only by a whole valid
    // script.
    if (registering) Register(roots, "", registry);
    else Unregister(roots, "", registry);
    return true;
}
