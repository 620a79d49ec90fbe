/*
 * Fills the control's settings table from a settings text. Each of nine keys, taken in a fixed
 * order, fills the next entry when it is found with an '&' somewhere after it. Its value comes
 * from a saturating decimal read. Defaults use the same parse.
 */
#include "state/settings_table.h"

#include <climits>
#include <cstring>

namespace {

// In the order they are looked for and fill the table.
constexpr const char* kKeys[] = {"count",      "countmd",   "brightness", "contrast", "saturation",
                                 "sharpness",  "smooth",    "rotate",     "awb"};

}  // namespace

int32_t SettingsParseDecimal(const char* p) {
    if (!p) return 0;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capping at INT32_MAX + 1 keeps the int64 bounded and lets "-2147483648" come out exact;
        // positive values are capped again at return.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) return static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}


void SettingsSetDefaults(ControlState* s) {
    SettingsParse(s, kSettingsDefaultText);
}

void SettingsParse(ControlState* s, const char* text) {
    int filled = 0;
    for (const char* key : kKeys) {
        const char* at = std::strstr(text, key);
        // A skipped key takes no entry, so later keys move up: with "countmd" absent, "brightness"
        // fills entry 1.
        if (!at || !std::strchr(at, '&')) continue;
        SettingsEntry& entry = s->settings[filled++];
        std::memset(entry.name, 0, sizeof entry.name);
        std::strncpy(entry.name, key, sizeof entry.name - 1);
        size_t keyLength = std::strlen(key);
        // One separator character follows the key; the number starts after it.
        const char* number = at + keyLength;
        // Keeps a key that ends the text from stepping past its NUL.
        if (*number != '\0') ++number;
        SettingsValueSet(&entry, SettingsParseDecimal(number));
    }
    // Clearing the unfilled names makes SettingsFind stop at the first one.
    for (int i = filled; i < kSettingsEntries; ++i) {
        std::memset(s->settings[i].name, 0, sizeof s->settings[i].name);
        SettingsValueSet(&s->settings[i], 0);
    }
}

