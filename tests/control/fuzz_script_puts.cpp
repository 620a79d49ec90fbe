// libFuzzer target: a page address and then the property puts a script could make, through
// IDispatch::Invoke, with any VARIANT: text of any UTF-16 (lone surrogates, NULs), numbers
// of every type out of range. Every text field stays NUL-terminated within its size; a text
// put stores the longest whole-character prefix that fits; a port put either stores the
// number, when it is one in 0..65535, or fails and leaves the port alone.
// Input: one byte N, N UTF-16 code units of page address, then puts of
// {member, type, length, payload}.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "control/ckv2.h"
#include "control/page_address.h"
#include "state/control_state.h"
#include "support/fuzz_support.h"

namespace {

// The members a script may put (the background picture, which reads a file, left out).
const DISPID kPuts[] = {4, 17, 5, 8, 9, 12, 13, 16, 6, 7, 10, 11, 18, 14, 15};

template <size_t N>
void CheckTerminated(const char (&field)[N]) {
    FUZZ_CHECK(std::memchr(field, 0, N) != nullptr);
}

void CheckFields(ControlState& s) {
    CheckTerminated(s.host);
    CheckTerminated(s.cookie);
    CheckTerminated(s.cameraId);
    CheckTerminated(s.authorization);
    CheckTerminated(s.account);
    CheckTerminated(s.password);
    CheckTerminated(s.backgroundPath);
}

// The field a text member stores into, with its size.
char* TextField(ControlState& s, DISPID id, size_t* size) {
    switch (id) {
    case 5: *size = sizeof s.host; return s.host;
    case 8: *size = sizeof s.cookie; return s.cookie;
    case 9: *size = sizeof s.cameraId; return s.cameraId;
    case 12: *size = sizeof s.account; return s.account;
    case 13: *size = sizeof s.password; return s.password;
    case 16: *size = sizeof s.authorization; return s.authorization;
    default: return nullptr;
    }
}

// What a text put must have stored: the UTF-8 of the text up to its first NUL, cut to the
// longest prefix of whole characters within size - 1 bytes.
void CheckStoredText(const char* field, size_t size, BSTR value) {
    std::string full = Utf8FromWide(value, SysStringLen(value));
    full = full.substr(0, full.find('\0'));
    const std::string stored(field);
    FUZZ_CHECK(stored.size() <= size - 1);
    FUZZ_CHECK(full.compare(0, stored.size(), stored) == 0);
    if (stored.size() < full.size()) {
        FUZZ_CHECK((static_cast<uint8_t>(full[stored.size()]) & 0xC0) != 0x80);  // a whole character
        FUZZ_CHECK(stored.size() + 4 > size - 1);  // and the next one did not fit
    }
}

uint64_t Bytes(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n && i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
    auto wide = [](const std::string& ascii) {
        std::string out(1, static_cast<char>(ascii.size()));
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    std::string a = wide("http://127.0.0.1:8080/index.htm?Video=y&Audio=y&webcamID=cam1&Port=81&AudioPort=1501");
    a += std::string("\x02\x00\x08", 3) + std::string("\x3d\xd8\x00\xde\x41\x00\x00\xd8", 8);  // IP: a pair, 'A', a lone half
    a += std::string("\x00\x01\x04", 3) + std::string("\x00\x00\x01\x00", 4);                     // Port = 65536
    a += std::string("\x03\x02\x06", 3) + std::string("\x68\xc3\xa9\xe2\x82\xac", 6);             // cookies in UTF-8
    return {a, wide("?webcamID=a/b\\c&Port=99999999999&AudioPort=-1&Video=n&mdpc=y&Acc=x")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static IDispatch* dispatch = [] {
        IDispatch* d = nullptr;
        FUZZ_CHECK(CKV2::Create(IID_IDispatch, reinterpret_cast<void**>(&d)) == S_OK);
        return d;
    }();
    ControlState& s = static_cast<CKV2*>(static_cast<IKV2*>(dispatch))->State();
    if (size == 0) return 0;
    size_t units = data[0];
    size_t at = 1;
    if (at + 2 * units > size) units = (size - at) / 2;
    std::u16string address;
    for (size_t i = 0; i < units; ++i) address += static_cast<char16_t>(data[at + 2 * i] | data[at + 2 * i + 1] << 8);
    at += 2 * units;
    ReadPageAddress(&s, address.c_str());
    CheckFields(s);

    while (at + 3 <= size) {
        const DISPID id = kPuts[data[at] % (sizeof kPuts / sizeof kPuts[0])];
        const uint8_t type = data[at + 1];
        size_t length = data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        const uint8_t* payload = data + at;
        at += length;

        VARIANT v;
        VariantInit(&v);
        const uint64_t bits = Bytes(payload, length);
        switch (type % 8) {
        case 0: {  // UTF-16 code units as they come
            std::u16string text;
            for (size_t i = 0; i + 1 < length; i += 2) text += static_cast<char16_t>(payload[i] | payload[i + 1] << 8);
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
            break;
        }
        case 1: v.vt = VT_I4; v.lVal = static_cast<int32_t>(bits); break;
        case 2: {  // bytes as UTF-8, valid or not
            std::string text(reinterpret_cast<const char*>(payload), length);
            v.vt = VT_BSTR;
            v.bstrVal = BstrFromUtf8(text.c_str());
            break;
        }
        case 3: v.vt = VT_R8; std::memcpy(&v.dblVal, &bits, sizeof v.dblVal); break;
        case 4: v.vt = VT_I2; v.iVal = static_cast<int16_t>(bits); break;
        case 5: v.vt = VT_UI1; v.bVal = static_cast<uint8_t>(bits); break;
        case 6: v.vt = VT_BOOL; v.boolVal = (bits & 1) ? VARIANT_TRUE : VARIANT_FALSE; break;
        default: v.vt = (bits & 1) ? VT_NULL : VT_EMPTY; break;
        }
        const uint16_t portBefore = id == 4 ? s.httpPort : s.audioPort;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS p{&v, &named, 1, 1};
        const HRESULT hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
        CheckFields(s);
        if (id == 4 || id == 17) {
            const uint16_t port = id == 4 ? s.httpPort : s.audioPort;
            if (FAILED(hr)) FUZZ_CHECK(port == portBefore);
            if (v.vt == VT_I4) FUZZ_CHECK(SUCCEEDED(hr) == (v.lVal >= 0 && v.lVal <= 65535));
            if (v.vt == VT_I4 && SUCCEEDED(hr)) FUZZ_CHECK(port == v.lVal);
        }
        size_t fieldSize = 0;
        if (char* field = TextField(s, id, &fieldSize); field && v.vt == VT_BSTR && SUCCEEDED(hr))
            CheckStoredText(field, fieldSize, v.bstrVal);
        VariantClear(&v);
    }
    return 0;
}
