/*
 * Implements a small COM-style runtime: GUID text conversion, length-prefixed BSTR strings with
 * UTF-8/UTF-16 conversion, task-memory allocation, and VARIANT lifetime and type conversion. Every
 * string helper that makes a BSTR goes through SysAllocStringLen. Such strings must be released
 * with SysFreeString, because the pointer sits just past a hidden length prefix. VariantClear
 * frees what a variant owns according to its vt tag. VariantCopy and VariantChangeType build their
 * result in a local variant and clear the destination only on success, so a failed call leaves the
 * destination as it was.
 */
#include "platform/com/com.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Interface identifiers that the QueryInterface implementations compare against, written in the
// data1/data2/data3/data4 layout that GuidToString prints.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleInPlaceObject = {0x00000113, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleClientSite = {0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleControl = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IOleInPlaceActiveObject = {0x00000117, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleWindow = {0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IViewObjectEx = {0x3AF24292, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
const IID IID_IViewObject2 = {0x00000127, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IViewObject = {0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleInPlaceObjectWindowless = {0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
const IID IID_IPersistStorage = {0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ISpecifyPropertyPages = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IQuickActivate = {0xCF51ED10, 0x62FE, 0x11CF, {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IObjectSafety = {0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x00, 0xAA, 0x00, 0x3E, 0x7F, 0x4E}};

std::string GuidToString(const GUID& g) {
    // The braced form is 38 characters plus the terminating NUL, which fits in 40, so it is never
    // truncated.
    char text[40];
    // Prints data1, data2 and data3 as big-endian uppercase hex groups and the data4 bytes in
    // order; for example, data1 0x12345678 begins the text with "{12345678-".
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                  g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// Accepts the 36-character form with or without surrounding braces, in either letter case. On any
// bad length, dash or digit it returns false, and *guid is written only after the whole text has
// been checked.
bool GuidFromString(const std::string& text, GUID* guid) {
    std::string t = text;
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36) return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < 36; ++i) {
        // Dashes must sit at offsets 8, 13, 18 and 23, and every other position starts a two-digit
        // pair. Each hex segment has an even length, so pairs never straddle a dash and exactly 16
        // bytes are filled.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            if (t[i] != '-') return false;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = hex(t[i]), lo = i + 1 < 36 ? hex(t[i + 1]) : -1;
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
        // Skips the low digit just consumed; together with the loop's own increment, the index
        // moves two places per byte.
        ++i;
    }
    GUID g;
    // The first eight bytes are read back big-endian, matching GuidToString: text
    // "12345678-9ABC-DEF0-..." gives data1 0x12345678, data2 0x9ABC and data3 0xDEF0, and the last
    // eight bytes go into data4 in the order written.
    g.data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    g.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::copy(bytes + 8, bytes + 16, g.data4);
    *guid = g;
    return true;
}

// ---- BSTR -------------------------------------------------------------------------------

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    // Refuses lengths whose byte count would not fit in 32 bits, so length * 2 stored in the
    // prefix cannot wrap.
    if (length > (std::numeric_limits<uint32_t>::max() / 2) - 8) return nullptr;
    // The block holds a 32-bit byte count, then the characters, then one zero character; for
    // example, length 3 takes 4 + 8 = 12 bytes and stores 6 in the prefix. The caller gets a
    // pointer to the characters, which is why SysFreeString and SysStringLen step back one
    // uint32_t.
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (length + 1) * 2));
    if (!block) return nullptr;
    block[0] = length * 2;
    auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
    // A null text yields a zero-filled string of the requested length.
    if (text) std::memcpy(chars, text, length * 2);
    else std::memset(chars, 0, length * 2);
    chars[length] = 0;
    return chars;
}

// Counts characters up to the first zero; a null text gives null rather than an empty string.
BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

// Null counts as the empty string; the prefix holds bytes, so halving it gives characters.
uint32_t SysStringLen(BSTR text) {
    return text ? reinterpret_cast<uint32_t*>(text)[-1] / 2 : 0;
}

// Decodes UTF-8 into UTF-16, replacing each malformed, truncated, overlong, surrogate or
// above-U+10FFFF sequence with U+FFFD. After a bad lead byte only that one byte is consumed, so
// each of its stray continuation bytes becomes its own U+FFFD.
std::u16string WideFromUtf8(const char* text) {
    std::u16string out;
    if (!text) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        // extra is the number of continuation bytes the lead byte announces; continuation bytes
        // (10xxxxxx) and bytes from 0xF8 up get -1.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + extra >= n) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits with mask 0x1F, 0x0F or 0x07 for the two-, three- or
        // four-byte forms; for example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The smallest code point each length may encode; anything below it is an overlong form
        // and is rejected.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

// Encodes exactly length UTF-16 units as UTF-8 and does not stop at a zero unit. A high surrogate
// followed by a low one is joined into one code point, and any other surrogate becomes U+FFFD.
std::string Utf8FromWide(const OLECHAR* text, size_t length) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A null text gives an empty BSTR, not null; null comes back only when allocation fails.
BSTR BstrFromUtf8(const char* text) {
    std::u16string wide = WideFromUtf8(text ? text : "");
    return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

// A zero-byte request still gets a block, so a successful call never returns null.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

// ---- VARIANT ----------------------------------------------------------------------------

void VariantInit(VARIANT* v) {
    // Zeroing the whole union means a fresh variant owns nothing, so VariantClear on it frees
    // nothing.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // Only BSTR and interface variants own anything; every other type is reset without cleanup.
    switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (v->punkVal) v->punkVal->Release();
        break;
    default: break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (!dest || !source) return E_INVALIDARG;
    // The copy is taken before dest is cleared so that dest and source may be the same variant. A
    // BSTR is duplicated first, and an interface gets its AddRef before VariantClear releases the
    // old reference, leaving the count unchanged.
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        // Returns before dest is touched, so on failure dest keeps its old value.
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
        source->punkVal->AddRef();
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

namespace {

// A variant's value as a double for range checks; false when it is not a number.
bool NumberOf(const VARIANT& v, double* out, bool* integral) {
    *integral = true;
    // VT_BOOL maps true to -1, so converting true to an unsigned type fails the range check. Only
    // R4 and R8 clear integral, which tells callers to round.
    switch (v.vt) {
    case VT_EMPTY: *out = 0; return true;
    case VT_I1: *out = v.cVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_I4: case VT_INT: *out = v.lVal; return true;
    case VT_UI4: case VT_UINT: *out = v.ulVal; return true;
    case VT_I8: *out = static_cast<double>(v.llVal); return true;
    case VT_UI8: *out = static_cast<double>(v.ullVal); return true;
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return true;
    case VT_R4: *out = v.fltVal; *integral = false; return true;
    case VT_R8: *out = v.dblVal; *integral = false; return true;
    default: return false;
    }
}

// Trims spaces and tabs, maps the boolean words to -1 and 0, and otherwise requires strtod to
// consume the whole text. A null or blank BSTR, trailing characters, or a result that is not
// finite (such as "inf") gives DISP_E_TYPEMISMATCH.
HRESULT ParseNumber(BSTR text, double* out) {
    std::string s = Utf8FromWide(text, SysStringLen(text));
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
    s = s.substr(b, e - b + 1);
    if (s == "true" || s == "True" || s == "TRUE" || s == "#TRUE#") { *out = -1; return S_OK; }
    if (s == "false" || s == "False" || s == "FALSE" || s == "#FALSE#") { *out = 0; return S_OK; }
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(value)) return DISP_E_TYPEMISMATCH;
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    *out = value;
    return S_OK;
}

template <typename T>
bool Fits(double value) {
    return value >= static_cast<double>(std::numeric_limits<T>::min()) &&
           value <= static_cast<double>(std::numeric_limits<T>::max());
}

}  // namespace

// Converts source to vt in a local result and writes dest, clearing it first, only on success; a
// same-type request is a plain copy.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, VARTYPE vt) {
    if (!dest || !source) return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    result.vt = vt;
    if (source->vt == vt) return VariantCopy(dest, source);
    // Numbers reach text only through NumberOf, so a variant type it does not know gives
    // DISP_E_TYPEMISMATCH. VT_EMPTY becomes the empty string, and VT_BOOL becomes "True" or
    // "False".
    if (vt == VT_BSTR) {
        double value;
        bool integral;
        if (!NumberOf(*source, &value, &integral)) return DISP_E_TYPEMISMATCH;
        char text[64];
        if (source->vt == VT_EMPTY) text[0] = '\0';
        else if (source->vt == VT_BOOL) std::snprintf(text, sizeof text, "%s", value ? "True" : "False");
        else if (integral) std::snprintf(text, sizeof text, "%.0f", value);
        else std::snprintf(text, sizeof text, "%.15g", value);
        result.bstrVal = BstrFromUtf8(text);
        if (!result.bstrVal) return E_OUTOFMEMORY;
    } else {
        double value;
        bool integral = true;
        // Parsed text is always treated as non-integral so that it gets rounded; for example,
        // "2.5" becomes 2 and "3.5" becomes 4 under the default rounding mode.
        if (source->vt == VT_BSTR) {
            HRESULT hr = ParseNumber(source->bstrVal, &value);
            if (FAILED(hr)) return hr;
            integral = false;
        } else if (!NumberOf(*source, &value, &integral)) {
            return DISP_E_TYPEMISMATCH;
        }
        // Integer targets round halves to even, as the automation conversions do.
        double rounded = integral ? value : std::nearbyint(value);
        // Integer range checks use the rounded value, but VT_BOOL tests the unrounded one, so 0.4
        // converts to VARIANT_TRUE. VT_R4 checks only magnitude, VT_R8 takes the value unchecked,
        // and any target not listed gives DISP_E_TYPEMISMATCH.
        switch (vt) {
        case VT_I1: if (!Fits<int8_t>(rounded)) return DISP_E_OVERFLOW; result.cVal = static_cast<int8_t>(rounded); break;
        case VT_UI1: if (!Fits<uint8_t>(rounded)) return DISP_E_OVERFLOW; result.bVal = static_cast<uint8_t>(rounded); break;
        case VT_I2: if (!Fits<int16_t>(rounded)) return DISP_E_OVERFLOW; result.iVal = static_cast<int16_t>(rounded); break;
        case VT_UI2: if (!Fits<uint16_t>(rounded)) return DISP_E_OVERFLOW; result.uiVal = static_cast<uint16_t>(rounded); break;
        case VT_I4: case VT_INT: if (!Fits<int32_t>(rounded)) return DISP_E_OVERFLOW; result.lVal = static_cast<int32_t>(rounded); break;
        case VT_UI4: case VT_UINT: if (!Fits<uint32_t>(rounded)) return DISP_E_OVERFLOW; result.ulVal = static_cast<uint32_t>(rounded); break;
        case VT_BOOL: result.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_R4: if (std::fabs(value) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW; result.fltVal = static_cast<float>(value); break;
        case VT_R8: result.dblVal = value; break;
        default: return DISP_E_TYPEMISMATCH;
        }
    }
    VariantClear(dest);
    *dest = result;
    return S_OK;
}
