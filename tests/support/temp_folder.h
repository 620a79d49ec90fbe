// A fresh folder under the test temporary folder, removed with everything in it at the end.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "kv2reg_XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path = made;
        EXPECT_FALSE(path.empty()) << "mkdtemp failed";
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const char* name) const { return (path / name).string(); }
};
