#include "state/state_text.h"

#include <cstring>

size_t Utf8FitLength(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    size_t cut = limit;
    // Back up over continuation bytes so the cut lands on the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

void TextFieldSetN(char* field, size_t size, const char* text, size_t length) {
    if (size == 0) return;
    size_t n = text ? strnlen(text, length) : 0;
    n = Utf8FitLength(text, n, size - 1);
    if (n) std::memmove(field, text, n);
    field[n] = '\0';
}

void TextFieldSet(char* field, size_t size, const char* text) {
    TextFieldSetN(field, size, text, text ? std::strlen(text) : 0);
}
