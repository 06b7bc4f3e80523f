// scratch.h -- what the layer's tests share: a scratch folder per test and
// environment variables that are put back afterwards.
#ifndef JEX_AUTOMATION_TESTS_SCRATCH_H
#define JEX_AUTOMATION_TESTS_SCRATCH_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Sets (or, with null, unsets) an environment variable until destruction.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder per test, removed afterwards, and a registry file in it
// that JEX_AUTOMATION_REGISTRY names.
struct RegistryTest : ::testing::Test {
    std::filesystem::path dir;
    std::filesystem::path registry;
    std::optional<ScopedEnv> env;

    void SetUp() override {
        std::string name =
            (std::filesystem::temp_directory_path() / "jex-automation-XXXXXX").string();
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
        dir = buffer.data();
        registry = dir / "automation.reg";
        env.emplace("JEX_AUTOMATION_REGISTRY", registry.c_str());
    }
    void TearDown() override {
        env.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    static void Write(const std::filesystem::path &file, const std::string &text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good()) << file;
    }
};

#endif  // JEX_AUTOMATION_TESTS_SCRATCH_H
