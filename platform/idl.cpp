/*
 * Reads interface definition text into an IdlLibrary by recursive descent. A Cursor walks the
 * bytes, skipping whitespace and both comment forms while counting lines, and each Parse function
 * consumes one construct and appends its result to the library. A bracketed attribute list before
 * a construct is read by the caller and handed to the function that interprets it. The parse
 * functions return false at the first problem, and Cursor::Fail keeps only that first message with
 * its line, so callers just pass false upward. IdlParse drives the top level and, once the text is
 * read, checks that each coclass names a defined interface.
 */
#include "platform/idl.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Limits that bound work and memory for any input; crossing one is reported as an error rather
// than truncated.
constexpr size_t kMaxText = 256 * 1024;
constexpr size_t kMaxName = 256;
constexpr size_t kMaxString = 1024;
constexpr size_t kMaxMembers = 1024;
constexpr size_t kMaxParams = 32;
constexpr size_t kMaxAttributes = 32;

struct Attribute {
    std::string name;
    std::string argument;  // raw text between the parentheses, trimmed; unquoted when a string
    // Separates "name()" from a bare "name", since both leave argument empty.
    bool hasArgument = false;
};

// An explicit cursor over the text: every read checks the size first.
struct Cursor {
    const char* data;
    size_t size;
    size_t pos = 0;
    // One-based and advanced only inside SkipSpace, so it counts newlines in whitespace and
    // comments; a newline inside a string or a raw argument is an error.
    int line = 1;
    // Empty until the first Fail.
    std::string error;

    // Keeps only the first message and returns false, so it fits both "return c.Fail(...)" and
    // boolean chains such as Expect and the second-library check in IdlParse.
    bool Fail(const std::string& what) {
        if (error.empty()) error = "line " + std::to_string(line) + ": " + what;
        return false;
    }
    // Skips first, so trailing whitespace or comments count as the end.
    bool AtEnd() {
        SkipSpace();
        return pos >= size;
    }
    // Consumes the whitespace and comments before the character but not the character itself; '\0'
    // at the end cannot be mistaken for text because IdlParse cuts the text at its first NUL.
    char Peek() {
        SkipSpace();
        return pos < size ? data[pos] : '\0';
    }
    void SkipSpace() {
        while (pos < size) {
            char c = data[pos];
            if (c == '\n') {
                ++line;
                ++pos;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos;
            } else if (c == '/' && pos + 1 < size && data[pos + 1] == '/') {
                while (pos < size && data[pos] != '\n') ++pos;
            } else if (c == '/' && pos + 1 < size && data[pos + 1] == '*') {
                pos += 2;
                while (pos < size && !(data[pos] == '*' && pos + 1 < size && data[pos + 1] == '/')) {
                    if (data[pos] == '\n') ++line;
                    ++pos;
                }
                pos = pos < size ? pos + 2 : size;
            } else {
                break;
            }
        }
    }
    bool Accept(char c) {
        if (Peek() != c) return false;
        ++pos;
        return true;
    }
    bool Expect(char c) { return Accept(c) || Fail(std::string("expected '") + c + "'"); }
    // A letter or underscore, then letters, digits and underscores; the length is checked after
    // the whole word is scanned, so an over-long name is consumed before it fails.
    bool Identifier(std::string* out) {
        SkipSpace();
        size_t start = pos;
        if (pos >= size || !(std::isalpha(static_cast<unsigned char>(data[pos])) || data[pos] == '_'))
            return Fail("expected a name");
        while (pos < size && (std::isalnum(static_cast<unsigned char>(data[pos])) || data[pos] == '_')) ++pos;
        if (pos - start > kMaxName) return Fail("name too long");
        out->assign(data + start, pos - start);
        return true;
    }
    // Whole-word test that consumes nothing: "void" matches before ")" but not in "voidp".
    bool PeekIdentifier(const char* word) {
        SkipSpace();
        size_t n = std::strlen(word);
        return pos + n <= size && std::memcmp(data + pos, word, n) == 0 &&
               (pos + n == size || !(std::isalnum(static_cast<unsigned char>(data[pos + n])) || data[pos + n] == '_'));
    }
    bool String(std::string* out) {
        if (!Expect('"')) return false;
        out->clear();
        while (pos < size && data[pos] != '"') {
            char c = data[pos++];
            if (c == '\n') return Fail("text does not end on its line");
            if (c == '\\') {
                if (pos >= size) break;
                c = data[pos++];
                if (c != '\\' && c != '"') return Fail("unknown escape in text");
            }
            if (out->size() >= kMaxString) return Fail("text too long");
            out->push_back(c);
        }
        if (pos >= size) return Fail("text does not end");
        ++pos;
        return true;
    }

    // "[name, name(argument), ...]"
    bool Attributes(std::vector<Attribute>* out) {
        out->clear();
        if (!Expect('[')) return false;
        if (Accept(']')) return true;
        do {
            if (out->size() >= kMaxAttributes) return Fail("too many attributes");
            Attribute a;
            if (!Identifier(&a.name)) return false;
            if (Accept('(')) {
                a.hasArgument = true;
                SkipSpace();
                if (pos < size && data[pos] == '"') {
                    if (!String(&a.argument) || !Expect(')')) return false;
                } else {
                    size_t start = pos;
                    while (pos < size && data[pos] != ')' && data[pos] != '\n' && pos - start <= kMaxString) ++pos;
                    if (pos >= size || data[pos] != ')') return Fail("attribute argument does not end");
                    a.argument.assign(data + start, pos - start);
                    while (!a.argument.empty() && std::isspace(static_cast<unsigned char>(a.argument.back())))
                        a.argument.pop_back();
                    ++pos;
                }
            }
            out->push_back(std::move(a));
        } while (Accept(','));
        return Expect(']');
    }
};

// Returns the first attribute with the name; later ones with the same name are ignored.
const Attribute* Find(const std::vector<Attribute>& attributes, const char* name) {
    for (const auto& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

bool Uuid(Cursor& c, const std::vector<Attribute>& attributes, GUID* out) {
    const Attribute* a = Find(attributes, "uuid");
    if (!a) return c.Fail("uuid() attribute missing");
    // The raw argument goes into the message so the bad text is shown.
    if (!GuidFromString(a->argument, out)) return c.Fail("not a GUID: " + a->argument);
    return true;
}

// Plain decimal digits only, at most ten, with no sign or spaces, so "-1" fails here and callers
// handle the sign. With max 0xFFFF, "65535" passes and "65536" fails.
bool Number(const std::string& text, long max, long* out) {
    if (text.empty() || text.size() > 10) return false;
    for (char ch : text)
        if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > max) return false;
    *out = v;
    return true;
}

// The caller strips any "0x"; at most eight hex digits.
bool HexNumber(const std::string& text, long max, long* out) {
    if (text.empty() || text.size() > 8) return false;
    for (char ch : text)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    long v = std::strtol(text.c_str(), nullptr, 16);
    if (v > max) return false;
    *out = v;
    return true;
}

// An automation type from its words ("unsigned short") and the number of '*' after it.
bool TypeOf(Cursor& c, const std::string& words, int stars, VARTYPE* out) {
    struct Known {
        const char* words;
        VARTYPE type;
        bool interface;
    };
    // The words must match an entry exactly, so "unsigned int" and "long long" are refused.
    static const Known kTypes[] = {
        {"long", VT_I4, false}, {"LONG", VT_I4, false}, {"int", VT_I4, false}, {"short", VT_I2, false},
        {"unsigned short", VT_UI2, false}, {"USHORT", VT_UI2, false}, {"unsigned long", VT_UI4, false},
        {"ULONG", VT_UI4, false}, {"BYTE", VT_UI1, false}, {"unsigned char", VT_UI1, false},
        {"char", VT_I1, false}, {"BSTR", VT_BSTR, false}, {"VARIANT_BOOL", VT_BOOL, false},
        {"double", VT_R8, false}, {"float", VT_R4, false}, {"VARIANT", VT_VARIANT, false},
        {"IDispatch", VT_DISPATCH, true}, {"IUnknown", VT_UNKNOWN, true},
    };
    for (const Known& k : kTypes) {
        if (words != k.words) continue;
        // Interface types need one star just to be a reference, and a second star adds VT_BYREF.
        // "IDispatch**" gives VT_DISPATCH|VT_BYREF, "long*" gives VT_I4|VT_BYREF and "BSTR" gives
        // VT_BSTR.
        int extra = stars - (k.interface ? 1 : 0);
        if (extra < 0 || extra > 1) return c.Fail("unsupported pointer depth for " + words);
        *out = static_cast<VARTYPE>(k.type | (extra ? VT_BYREF : 0));
        return true;
    }
    return c.Fail("unsupported parameter type " + words);
}

// Both "()" and "(void)" give no parameters.
bool ParseParams(Cursor& c, IdlMember* member) {
    if (!c.Expect('(')) return false;
    if (c.Accept(')')) return true;
    if (c.PeekIdentifier("void")) {
        std::string ignored;
        c.Identifier(&ignored);
        return c.Expect(')');
    }
    do {
        if (member->params.size() >= kMaxParams) return c.Fail("too many parameters");
        IdlParam p;
        if (c.Peek() == '[') {
            std::vector<Attribute> attributes;
            if (!c.Attributes(&attributes)) return false;
            p.in = Find(attributes, "in") != nullptr;
            p.out = Find(attributes, "out") != nullptr;
            p.retval = Find(attributes, "retval") != nullptr;
        } else {
            // A parameter without an attribute list is [in].
            p.in = true;
        }
        std::vector<std::string> words;
        int stars = 0;
        // Words and stars may come in any order and "const" is dropped, so "long* const p" gives
        // words {long, p} with one star.
        while (c.Peek() != ',' && c.Peek() != ')') {
            if (c.Accept('*')) {
                ++stars;
                if (stars > 2) return c.Fail("unsupported pointer depth");
                continue;
            }
            if (words.size() >= 4) return c.Fail("parameter declaration too long");
            std::string w;
            if (!c.Identifier(&w)) return false;
            if (w == "const") continue;
            words.push_back(w);
        }
        // The last word is the name and the rest form the type.
        if (words.size() < 2) return c.Fail("a parameter needs a type and a name");
        p.name = words.back();
        words.pop_back();
        std::string type = words[0];
        for (size_t i = 1; i < words.size(); ++i) type += " " + words[i];
        if (!TypeOf(c, type, stars, &p.type)) return false;
        // With this rule a retval interface must be written "IDispatch** p": one star leaves it
        // without VT_BYREF.
        if (p.retval && (!p.out || !(p.type & VT_BYREF))) return c.Fail("a retval parameter must be [out] and a pointer");
        member->params.push_back(std::move(p));
    } while (c.Accept(','));
    if (!c.Expect(')')) return false;
    // Checked only after the whole list is read, so a retval anywhere but last fails at the
    // closing parenthesis.
    for (size_t i = 0; i + 1 < member->params.size(); ++i)
        if (member->params[i].retval) return c.Fail("the retval parameter must be the last");
    return true;
}

// A member must open with an attribute list, and that list must hold id().
bool ParseMember(Cursor& c, IdlInterface* interface) {
    if (interface->members.size() >= kMaxMembers) return c.Fail("too many members");
    std::vector<Attribute> attributes;
    if (!c.Attributes(&attributes)) return false;
    IdlMember m;
    const Attribute* id = Find(attributes, "id");
    long value = 0;
    if (!id) return c.Fail("a member needs an id()");
    // The sign is handled here and the magnitude may reach 0x7FFFFFFF, so "-4" gives -4.
    bool negative = !id->argument.empty() && id->argument[0] == '-';
    if (!Number(negative ? id->argument.substr(1) : id->argument, 0x7FFFFFFF, &value))
        return c.Fail("id() is not a number: " + id->argument);
    m.id = static_cast<DISPID>(negative ? -value : value);
    // Tested in order, so when several are present propputref wins over propput, and propput over
    // propget.
    if (Find(attributes, "propget")) m.invokeKind = IDL_PROPERTYGET;
    if (Find(attributes, "propput")) m.invokeKind = IDL_PROPERTYPUT;
    if (Find(attributes, "propputref")) m.invokeKind = IDL_PROPERTYPUTREF;
    if (const Attribute* help = Find(attributes, "helpstring")) m.help = help->argument;
    std::string result;
    if (!c.Identifier(&result)) return false;
    // The result type must be the literal word HRESULT.
    if (result != "HRESULT") return c.Fail("members of a dual interface return HRESULT");
    if (!c.Identifier(&m.name) || !ParseParams(c, &m) || !c.Expect(';')) return false;
    bool hasRetval = !m.params.empty() && m.params.back().retval;
    // A property getter returns its value through the trailing retval parameter.
    if (m.invokeKind == IDL_PROPERTYGET && !hasRetval) return c.Fail("a propget member needs a retval parameter");
    if ((m.invokeKind & (IDL_PROPERTYPUT | IDL_PROPERTYPUTREF)) && (m.params.empty() || hasRetval))
        return c.Fail("a propput member takes the value as its last parameter");
    // Only the same id with the same invoke kind is refused, so a propget and a propput may share
    // an id.
    for (const IdlMember& other : interface->members)
        if (other.id == m.id && other.invokeKind == m.invokeKind) return c.Fail("duplicate id for " + m.name);
    interface->members.push_back(std::move(m));
    return true;
}

// After "interface": a full definition or, inside a library, a reference ("interface X;").
bool ParseInterface(Cursor& c, const std::vector<Attribute>& attributes, IdlLibrary* library) {
    IdlInterface i;
    if (!c.Identifier(&i.name)) return false;
    if (c.Accept(';')) return true;
    if (!Uuid(c, attributes, &i.iid)) return false;
    i.dual = Find(attributes, "dual") != nullptr;
    i.oleAutomation = i.dual || Find(attributes, "oleautomation") != nullptr;
    if (const Attribute* help = Find(attributes, "helpstring")) i.help = help->argument;
    // The base name after ':' is optional.
    if (c.Accept(':') && !c.Identifier(&i.base)) return false;
    if (!c.Expect('{')) return false;
    while (!c.Accept('}')) {
        // Without this check a missing '}' would surface as a confusing error from ParseMember.
        if (c.AtEnd()) return c.Fail("interface " + i.name + " does not end");
        if (!ParseMember(c, &i)) return false;
    }
    // The ';' after the body is optional.
    c.Accept(';');
    // Checked after the body, so the error line is at the closing brace; interfaces from the top
    // level and from the library share this list.
    for (const IdlInterface& other : library->interfaces)
        if (other.name == i.name) return c.Fail("interface " + i.name + " defined twice");
    library->interfaces.push_back(std::move(i));
    return true;
}

bool ParseCoclass(Cursor& c, const std::vector<Attribute>& attributes, IdlLibrary* library) {
    IdlCoclass k;
    if (!c.Identifier(&k.name) || !Uuid(c, attributes, &k.clsid) || !c.Expect('{')) return false;
    k.control = Find(attributes, "control") != nullptr;
    if (const Attribute* help = Find(attributes, "helpstring")) k.help = help->argument;
    while (!c.Accept('}')) {
        if (c.AtEnd()) return c.Fail("coclass " + k.name + " does not end");
        // The cap reuses kMaxAttributes, 32 interfaces.
        if (k.interfaces.size() >= kMaxAttributes) return c.Fail("too many interfaces in a coclass");
        std::vector<Attribute> flags;
        if (c.Peek() == '[' && !c.Attributes(&flags)) return false;
        std::string keyword, name;
        if (!c.Identifier(&keyword)) return false;
        if (keyword != "interface" && keyword != "dispinterface") return c.Fail("expected interface in coclass");
        if (!c.Identifier(&name) || !c.Expect(';')) return false;
        int index = static_cast<int>(k.interfaces.size());
        bool source = Find(flags, "source") != nullptr;
        // [default, source] sets defaultSource and plain [default] sets defaultInterface; a later
        // [default] overwrites an earlier one.
        if (Find(flags, "default")) (source ? k.defaultSource : k.defaultInterface) = index;
        k.interfaces.push_back(name);
    }
    c.Accept(';');
    library->coclasses.push_back(std::move(k));
    return true;
}

bool ParseLibrary(Cursor& c, const std::vector<Attribute>& attributes, IdlLibrary* library) {
    if (!c.Identifier(&library->name) || !Uuid(c, attributes, &library->libid)) return false;
    if (const Attribute* help = Find(attributes, "helpstring")) library->help = help->argument;
    const Attribute* version = Find(attributes, "version");
    if (!version) return c.Fail("version() attribute missing");
    // "1.0" gives 1 and 0, and "2" gives 2 and 0 because substr(0, npos) takes the whole text.
    // "1.2.3" fails because "2.3" is not all digits.
    size_t dot = version->argument.find('.');
    long major = 0, minor = 0;
    if (!Number(version->argument.substr(0, dot), 0xFFFF, &major) ||
        (dot != std::string::npos && !Number(version->argument.substr(dot + 1), 0xFFFF, &minor)))
        return c.Fail("version() is not MAJOR.MINOR: " + version->argument);
    library->majorVersion = static_cast<WORD>(major);
    library->minorVersion = static_cast<WORD>(minor);
    if (const Attribute* lcid = Find(attributes, "lcid")) {
        const std::string& a = lcid->argument;
        // "0x409" is read as hex, giving 1033, the same as "1033". A bare "0x" is too short for
        // the hex path and fails as decimal.
        const bool hex = a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X');
        long value = 0;
        if (hex ? !HexNumber(a.substr(2), 0xFFFF, &value) : !Number(a, 0xFFFF, &value))
            return c.Fail("lcid() is not a locale number: " + a);
        library->lcid = static_cast<uint32_t>(value);
    }
    if (!c.Expect('{')) return false;
    while (!c.Accept('}')) {
        if (c.AtEnd()) return c.Fail("library does not end");
        std::vector<Attribute> inner;
        if (c.Peek() == '[' && !c.Attributes(&inner)) return false;
        std::string keyword;
        if (!c.Identifier(&keyword)) return false;
        // The imported file name is parsed and discarded.
        if (keyword == "importlib") {
            std::string ignored;
            if (!c.Expect('(') || !c.String(&ignored) || !c.Expect(')') || !c.Expect(';')) return false;
        } else if (keyword == "coclass") {
            if (!ParseCoclass(c, inner, library)) return false;
        } else if (keyword == "interface") {
            if (!ParseInterface(c, inner, library)) return false;
        } else {
            return c.Fail("unsupported in a library: " + keyword);
        }
    }
    c.Accept(';');
    return true;
}

}  // namespace

bool IdlParse(const char* text, size_t size, IdlLibrary* out, std::string* error) {
    *out = IdlLibrary{};
    if (!text) {
        *error = "line 0: no text";
        return false;
    }
    // The text is cut at its first NUL within size, and the 256 KiB limit applies to that length.
    size = strnlen(text, size);
    if (size > kMaxText) {
        *error = "line 0: larger than 256 KiB";
        return false;
    }
    Cursor c{text, size, 0, 1, {}};
    bool sawLibrary = false;
    bool ok = true;
    while (ok && !c.AtEnd()) {
        std::vector<Attribute> attributes;
        if (c.Peek() == '[' && !c.Attributes(&attributes)) {
            ok = false;
            break;
        }
        std::string keyword;
        if (!c.Identifier(&keyword)) {
            ok = false;
        } else if (keyword == "import") {
            std::string ignored;
            ok = c.String(&ignored) && c.Expect(';');
        } else if (keyword == "interface") {
            ok = ParseInterface(c, attributes, out);
        } else if (keyword == "library") {
            // A second library fails through Fail's false.
            ok = !sawLibrary || c.Fail("a second library block");
            ok = ok && ParseLibrary(c, attributes, out);
            // Set even when parsing failed; the loop stops anyway because ok is false.
            sawLibrary = true;
        } else {
            ok = c.Fail("unsupported: " + keyword);
        }
    }
    if (ok && !sawLibrary) ok = c.Fail("no library block");
    // Checked after all the text is read, so a coclass may name an interface defined later. A bare
    // "interface X;" does not count, since it is not recorded. The line reported is where the
    // cursor stopped.
    for (const IdlCoclass& k : out->coclasses) {
        for (const std::string& name : k.interfaces) {
            bool found = false;
            for (const IdlInterface& i : out->interfaces) found = found || i.name == name;
            if (ok && !found) ok = c.Fail("coclass " + k.name + " names an undefined interface " + name);
        }
    }
    // *error is written only on failure.
    if (!ok) *error = c.error;
    return ok;
}
