// libFuzzer target: any text as the camera's reply to getTargetY.cgi. The level is 0 without
// "vga=", unchanged when no digit follows it (after blanks), and otherwise the low eight
// bits of the number the digits spell, however long the run.
#include <string>
#include <vector>

#include "camera/command_request.h"
#include "support/fuzz_support.h"

std::vector<std::string> FuzzSeeds() {
    return {"vga=128", "HTTP/1.0 200 OK\r\n\r\nvga=  77\r\n", "vga=", "vga=x12", "vga=99999999999999999999999",
            "no level"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);  // a reply ends at its NUL
    const std::string text = reply.substr(0, reply.find('\0'));
    const uint8_t before = size > 0 ? data[0] : 0;
    uint8_t level = before;
    TargetLevelParse(reply.c_str(), &level);

    const size_t at = text.find("vga=");
    if (at == std::string::npos) {
        FUZZ_CHECK(level == 0);
        return 0;
    }
    size_t i = text.find_first_not_of(' ', at + 4);
    unsigned expected = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true)
        expected = (expected * 10 + static_cast<unsigned>(text[i] - '0')) % 256;
    FUZZ_CHECK(level == (digits ? expected : before));
    return 0;
}
