// Gives a test program a files root of its own (KV2_ROOT), made empty at the start and
// removed at the end, so that its controls never meet another program's files.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class FilesRootEnvironment : public ::testing::Environment {
public:
    explicit FilesRootEnvironment(std::string name) : name_(std::move(name)) {}
    void SetUp() override {
        root_ = std::filesystem::path(::testing::TempDir()) / (name_ + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        ::setenv("KV2_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    const std::filesystem::path& Root() const { return root_; }

private:
    std::string name_;
    std::filesystem::path root_;
};
