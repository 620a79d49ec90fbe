// The settings table of the ControlState: lookups, defaults and the parse of a settings text.
// The names are written only while the control starts (before any worker runs); the values
// are changed by the image dialog and the snapshot writers on other threads, so every value
// is atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "state/control_state.h"

// The first entry whose name matches name on its first compareLength characters, searching
// from the start and stopping at the first empty name; null when there is none.
inline SettingsEntry* SettingsFind(ControlState* state, const char* name, size_t compareLength) {
    for (SettingsEntry& entry : state->settings) {
        if (entry.name[0] == '\0') break;
        if (std::strncmp(entry.name, name, compareLength) == 0) return &entry;
    }
    return nullptr;
}

// A missing entry (null) reads as 0 and takes no value.
inline int32_t SettingsValueGet(SettingsEntry* entry) {
    return entry ? entry->value.load(std::memory_order_relaxed) : 0;
}

inline void SettingsValueSet(SettingsEntry* entry, int32_t value) {
    if (entry) entry->value.store(value, std::memory_order_relaxed);
}

// The default text: every key with its default value, as a settings file's text ends.
inline constexpr char kSettingsDefaultText[] =
    "&count=0&countmd=0&brightness=45&contrast=60&saturation=65&sharpness=80&smooth=0&rotate=0&awb=0&";

// Fills the settings table with the nine default entries. Before workers. Can't fail.
void SettingsSetDefaults(ControlState* state);

// Parses a settings text (NUL-terminated) into the table the way a load does: the first
// occurrence of each key, then its decimal value one character after the key, saturated
// to 32 bits. The text must already end with the default text. Before workers. Can't fail.
void SettingsParse(ControlState* state, const char* text);

// atoi's reading of text (leading blanks, an optional sign, digits), saturated to 32 bits
// instead of overflowing; 0 for null or no digits. Can't fail.
int32_t SettingsParseDecimal(const char* text);
