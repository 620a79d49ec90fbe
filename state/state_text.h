// Bounded copies into the fixed NUL-terminated text fields.
#pragma once
#include <cstddef>

// Copies at most size - 1 bytes of text into field and terminates it, never ending in the
// middle of a UTF-8 character. size may be 0 (nothing is written). Can't fail.
void TextFieldSet(char* field, size_t size, const char* text);
// Like TextFieldSet for the first length bytes of text (stops early at a NUL).
void TextFieldSetN(char* field, size_t size, const char* text, size_t length);
// Length of the bytes of text that fit into size - 1 bytes without splitting a character.
size_t Utf8FitLength(const char* text, size_t length, size_t limit);
