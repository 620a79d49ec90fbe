// Typed controls on the headless back-end (the same cases run on GTK in tests/gui).
#include "platform/ui_controls_cases.h"

namespace {

TEST(UiControls, ButtonsSendClicksAndAutoStylesKeepTheirState) { ui_cases::ButtonsSendClicksAndAutoStylesKeepTheirState(); }
TEST(UiControls, ScrollBarReportsCodesAndMovesOnlyWhenToldTo) { ui_cases::ScrollBarReportsCodesAndMovesOnlyWhenToldTo(); }
TEST(UiControls, ScrollBarGesturesEndWithEndScroll) { ui_cases::ScrollBarGesturesEndWithEndScroll(); }
TEST(UiControls, TextsAreReadBackAndOnlyTypingNotifies) { ui_cases::TextsAreReadBackAndOnlyTypingNotifies(); }

}  // namespace
