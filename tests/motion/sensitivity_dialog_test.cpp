// The motion-detection settings dialog, headless: what OK stores and queues, what Cancel
// leaves alone.
#include "motion/sensitivity_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "resources/resource_ids.h"
#include "state/frame_queue.h"
#include "state/state_text.h"
#include "support/dialog_script.h"

namespace {

// Gives each case a fresh state with a 10-entry command queue, which is destroyed with the Record.
struct Record {
    ControlLifetime life;
    std::unique_ptr<ControlState> state{new ControlState{}};
    Record() {
        life.addReference = life.releaseReference = [](void*) {};
        ControlStateConstruct(state.get(), &life);
        state->command.queue = FrameQueueCreate(10);
        state->md1Sensitivity = state->md2Sensitivity = 15;  // as Start sets them
    }
    ~Record() { FrameQueueDestroy(&state->command.queue); }
    int Queued() const { return static_cast<int>(FrameQueueCount(state->command.queue)); }
};

TEST(SensitivityDialog, OkStoresLimitedValuesAndQueuesOneLinePerFreeSlot) {
    struct Case {
        const char* name;
        const char* md1;
        const char* md2;
        int busySlots;
        const char* authorization;
        uint8_t expect1, expect2;
        const char* line;
    } cases[] = {
        {"limited", "150", "-3", 0, "", 99, 0, "kv450-md-sensitivity9900 \r\n\r\n"},
        {"two digits", "5", "7", 3, "", 5, 7, "kv450-md-sensitivity0507 \r\n\r\n"},
        {"not numbers", "abc", "", 0, "dTpw", 0, 0, "kv450-md-sensitivity0000 Authorization: Basic dTpw \r\n\r\n"},
        {"saturating", "99999999999999999999", "+42x", 9, "", 99, 42, "kv450-md-sensitivity9942 \r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r;
        TextFieldSet(r.state->authorization, sizeof r.state->authorization, c.authorization);
        // Status 9 marks a slot busy, so only the free slots from busySlots on get the line, each
        // with status index + 1. With 3 busy, slot 3 gets status 4 and kCommandSlotCount - 3 lines
        // are queued.
        for (int i = 0; i < c.busySlots; ++i) r.state->command.slotStatus[i] = 9;
        DialogScript script;
        // The script first waits for both boxes to show 15, then types and presses OK.
        script.WaitText(IDC_MD1, "15").WaitText(IDC_MD2, "15").Type(IDC_MD1, c.md1).Type(IDC_MD2, c.md2).Click(IDOK);
        // The script drives the dialog during this call, so Finished is checked once it returns.
        SensitivityDialogOpen(r.state.get(), nullptr);
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(r.state->md1Sensitivity.load(), c.expect1);
        EXPECT_EQ(r.state->md2Sensitivity.load(), c.expect2);
        EXPECT_EQ(r.Queued(), kCommandSlotCount - c.busySlots);
        for (int i = c.busySlots; i < kCommandSlotCount; ++i) {
            EXPECT_STREQ(r.state->command.slots[i], c.line) << i;
            EXPECT_EQ(r.state->command.slotStatus[i].load(), i + 1);
        }
    }
}

TEST(SensitivityDialog, CancelKeepsEverythingAndReopeningShowsStoredValues) {
    Record r;
    {
        DialogScript script;
        script.Type(IDC_MD1, "150").Type(IDC_MD2, "7").Click(IDOK);
        SensitivityDialogOpen(r.state.get(), nullptr);
    }
    // The count after the first OK is the baseline that the Cancel must leave unchanged.
    const int queued = r.Queued();
    {
        // Reopened: the stored values, not the typed text; Esc changes nothing.
        DialogScript script;
        script.WaitText(IDC_MD1, "99").WaitText(IDC_MD2, "7").Type(IDC_MD1, "3").Click(IDCANCEL);
        SensitivityDialogOpen(r.state.get(), nullptr);
        EXPECT_TRUE(script.Finished());
    }
    EXPECT_EQ(r.state->md1Sensitivity.load(), 99);
    EXPECT_EQ(r.state->md2Sensitivity.load(), 7);
    EXPECT_EQ(r.Queued(), queued);
    // A stopping control opens no dialog.
    r.state->stopping = 1;
    DialogScript never;
    never.Click(IDOK);
    SensitivityDialogOpen(r.state.get(), nullptr);
    // next still at 0 means not one scripted step ran, so no dialog appeared.
    EXPECT_EQ(never.next, 0u);
}

}  // namespace
