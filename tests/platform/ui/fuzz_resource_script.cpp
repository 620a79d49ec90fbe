// libFuzzer target: any text as a resource script. The first byte picks the id looked for
// (the menu and the three dialogs); the rest is the script. A dialog that is not read leaves
// the template empty; one that is read types each item the way its class and style say. A
// menu read is a well-formed tree (each sub-menu knows its parent, bounded depth) that frees
// whole (the leak checker sees the rest).
#include <string>
#include <vector>

#include "platform/ui/ui_resource.h"
#include "support/fuzz_support.h"

namespace {

const int kIds[] = {210, 218, 221, 228};

void CheckMenu(const Menu* menu, const Menu* parent, int depth) {
    FUZZ_CHECK(depth < 256);
    FUZZ_CHECK(menu->parent == parent);
    for (const MenuItem& item : menu->items) {
        FUZZ_CHECK(!(item.separator && item.popup));
        if (item.popup) CheckMenu(item.popup, menu, depth + 1);
    }
}

}  // namespace

// The compiled-in scripts, looked at with each id.
std::vector<std::string> FuzzSeeds() {
    std::vector<std::string> seeds;
    for (int i = 0; i < 4; ++i) seeds.push_back(std::string(1, static_cast<char>(i)) + UiResourceScript());
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int id = kIds[data[0] % 4];
    const std::string script(reinterpret_cast<const char*>(data + 1), size - 1);

    DialogTemplate dialog;
    if (UiParseDialogResource(script.c_str(), id, &dialog)) {
        FUZZ_CHECK(dialog.id == id);
        for (const DialogItemTemplate& item : dialog.items)
            FUZZ_CHECK(item.kind == UiControlKindFor(item.className, item.style));
    } else {
        FUZZ_CHECK(dialog.items.empty() && dialog.caption.empty() && dialog.fontName.empty());
    }
    if (Menu* menu = UiParseMenuResource(script.c_str(), id)) {
        CheckMenu(menu, nullptr, 0);
        UiFreeMenu(menu);
    }
    return 0;
}
