#include "state/page_address_fields.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "state/control_state.h"
#include "state/state_text.h"

namespace {

// Decimal digits at the start of text, saturating instead of overflowing; 0 without digits
// (the way atoi reads "x" or an empty text).
uint32_t LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        if (value > 0xFFFFFF) value = 0xFFFFFF;  // far past any port; keeps the sum bounded
    }
    return value;
}

// The text starting offset characters after the key's start, or an empty view when that lies
// past the end of the address.
std::string_view After(std::string_view address, size_t keyStart, size_t offset) {
    if (keyStart + offset >= address.size()) return {};
    return address.substr(keyStart + offset);
}

std::string_view UpToAmpersand(std::string_view text) {
    size_t amp = text.find('&');
    return amp == std::string_view::npos ? text : text.substr(0, amp);
}

void Store(char* field, size_t size, std::string_view value, size_t limit) {
    std::memset(field, 0, size);
    TextFieldSetN(field, size, value.data(), value.size() < limit ? value.size() : limit);
}

}  // namespace

void PageAddressRead(ControlState* state, const char* text, size_t length) {
    if (!text) length = 0;
    if (length > kPageAddressLimit) length = kPageAddressLimit;
    std::string_view address(text ? text : "", strnlen(text ? text : "", length));
    // The rest: the address after its scheme prefix ("http://" is seven characters).
    std::string_view rest = address.size() > 7 ? address.substr(7) : std::string_view{};

    // The link threads read these fields under the host lock; a site may be attached while
    // the control runs.
    EnterCriticalSection(&state->hostLock);
    size_t colon = rest.find(':');
    state->httpPort = colon == std::string_view::npos
                          ? 80
                          : static_cast<uint16_t>(LeadingNumber(rest.substr(colon + 1)));
    state->videoOn = address.find("Video=y") != std::string_view::npos ? 1 : 0;
    state->audioOn = address.find("Audio=y") != std::string_view::npos ? 1 : 0;

    // Host: up to the first ':', or else the first '/', or else the whole rest.
    size_t hostEnd = colon != std::string_view::npos ? colon : rest.find('/');
    std::string_view host = rest.substr(0, hostEnd == std::string_view::npos ? rest.size() : hostEnd);
    Store(state->host, sizeof state->host, host, sizeof state->host - 1);

    // Cookie and camera ID are fixed-length cuts, not cut at '&'.
    size_t at = address.find("Cookie");
    std::memset(state->cookie, 0, sizeof state->cookie);
    if (at != std::string_view::npos) Store(state->cookie, sizeof state->cookie, After(address, at, 7), 15);
    at = address.find("webcamID");
    std::memset(state->cameraId, 0, sizeof state->cameraId);
    if (at != std::string_view::npos) Store(state->cameraId, sizeof state->cameraId, After(address, at, 9), 13);

    at = address.find("MDPC");
    if (at != std::string_view::npos && at + 5 < address.size()) state->mdpc = address[at + 5];

    // RecordFormat=iyuv|dib|mjpg; anything else keeps the default, iyuv.
    at = address.find("RecordFormat=");
    uint8_t format = kRecordIyuv;
    if (at != std::string_view::npos) {
        std::string_view v = UpToAmpersand(After(address, at, 13));
        auto is = [&](const char* word) {
            const size_t n = std::strlen(word);
            if (v.size() != n) return false;
            for (size_t i = 0; i < n; ++i)
                if ((v[i] | 0x20) != word[i]) return false;
            return true;
        };
        if (is("dib")) format = kRecordDib;
        else if (is("mjpg")) format = kRecordMjpg;
    }
    state->recorder.format = format;

    at = address.find("AudioPort");
    state->audioPort = at == std::string_view::npos
                           ? 1500
                           : static_cast<uint16_t>(LeadingNumber(After(address, at, 10)));

    std::memset(state->account, 0, sizeof state->account);
    at = address.find("Acc");
    if (at != std::string_view::npos)
        Store(state->account, sizeof state->account, UpToAmpersand(After(address, at, 4)), 15);
    std::memset(state->password, 0, sizeof state->password);
    at = address.find("Pwd");
    if (at != std::string_view::npos)
        Store(state->password, sizeof state->password, UpToAmpersand(After(address, at, 4)), 15);

    at = address.find("Auth");
    if (at != std::string_view::npos)
        Store(state->authorization, sizeof state->authorization, UpToAmpersand(After(address, at, 5)), 127);
    LeaveCriticalSection(&state->hostLock);
}
