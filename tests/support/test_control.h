// A control as a container holds it: created through its class, with its window made in a
// headless parent. Stopped and released when the test lets go of it.
#pragma once
#include <gtest/gtest.h>

#include "control/ckv2.h"

struct TestControl {
    CKV2* control = nullptr;
    explicit TestControl(int width = 320, int height = 240) {
        IKV2* k = nullptr;
        EXPECT_EQ(CKV2::Create(IID_IKV2, reinterpret_cast<void**>(&k)), S_OK);
        control = static_cast<CKV2*>(k);
        RECT r{0, 0, width, height};
        control->InPlaceActivate(nullptr, &r);
    }
    ~TestControl() {
        control->Stop();
        control->InPlaceDeactivate();
        control->Release();
    }
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;
    ControlState& S() { return control->State(); }
};
