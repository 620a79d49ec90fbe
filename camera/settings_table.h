// Lookups in the settings table of the ControlState. The names are written only while the
// control starts (before any worker runs); the values are changed by the image dialog and
// the snapshot writers on other threads, so every value is read and written atomically.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "control/control_state.h"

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
    return entry ? std::atomic_ref<int32_t>(entry->value).load(std::memory_order_relaxed) : 0;
}

inline void SettingsValueSet(SettingsEntry* entry, int32_t value) {
    if (entry) std::atomic_ref<int32_t>(entry->value).store(value, std::memory_order_relaxed);
}
