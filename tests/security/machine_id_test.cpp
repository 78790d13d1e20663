#include "machine_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A private folder with executable scripts, removed afterwards.
class MachineIdTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("machine_id_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::string missing() const { return (dir_ / "absent.sh").string() + " 2>/dev/null"; }

  fs::path dir_;
};

TEST_F(MachineIdTest, OutputIsKeptByteForByte) {
  const std::string abc = script("abc.sh", "printf 'abc\\n'");
  EXPECT_EQ(getMachineId(missing().c_str(), abc.c_str()), "abc\n");
  EXPECT_EQ(getMachineId(abc.c_str(), missing().c_str()), "abc\n");
}

TEST_F(MachineIdTest, NoScriptGivesFallback) {
  const std::string id = getMachineId(missing().c_str(), missing().c_str());
  ASSERT_EQ(id.size(), 65u);
  EXPECT_EQ(id.substr(0, 64), fallbackMachineDigits());
  EXPECT_EQ(id.back(), '\n');
  EXPECT_EQ(fallbackMachineDigits().find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

TEST_F(MachineIdTest, DefaultCommandsFallBackWithoutScriptFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  const std::string id = getMachineId();
  fs::current_path(previous);
  EXPECT_EQ(id, std::string(fallbackMachineDigits()) + "\n");
}

TEST_F(MachineIdTest, LongOutputIsReadWhole) {
  const std::string big = script("big.sh", "head -c 10000 /dev/zero | tr '\\000' x; printf y");
  const std::string out = getCommandOutput(big.c_str());
  ASSERT_EQ(out.size(), 10001u);
  EXPECT_EQ(out.find_first_not_of('x'), 10000u);
}

TEST_F(MachineIdTest, SilentCommandGivesEmptyOutput) {
  EXPECT_EQ(getCommandOutput("true"), "");
}

}  // namespace
