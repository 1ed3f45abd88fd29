// Reading and loading a definition: its file, the expansion of its texts in order, work_dir,
// and each failure logged under its step.
#include "definitions/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "definitions/definition_file.h"
#include "definitions/executable_directory.h"
#include "log/discard.h"
#include "process/environment.h"
#include "recording_logger.h"
#include "test_files.h"

#ifdef _WIN32
#include "win/error_text.h"
#endif

namespace quarnel::definitions {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Gives each test a directory with a daemon folder and a recording logger. Write puts a file where
// LoadDefinitionIn(dir_, name, ...) will look for it, and PathOf gives the path as it appears in
// error texts.
class LoadDefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "daemon");
    dir_ = root_.str();
    // The tests compare dir_ with texts that contain forward slashes, and a native Windows path
    // would not match them.
    std::replace(dir_.begin(), dir_.end(), '\\', '/');
    logger_ = std::make_shared<test::RecordingLogger>();
  }
  void Write(const std::string& name, const std::string& bytes) {
    // Written without newline translation, so the file holds exactly the given bytes, and closed
    // when the statement ends.
    std::ofstream(root_.path() / "daemon" / (name + ".json"), std::ios::binary) << bytes;
  }
  std::string PathOf(const std::string& name) const { return dir_ + "/daemon/" + name + ".json"; }

  test::TempDir root_;
  std::string dir_;
  std::shared_ptr<test::RecordingLogger> logger_;
};

TEST_F(LoadDefinitionTest, EmptyWorkDirMakesWorkDirTheGivenDirectory) {
  Write("a", R"({"exe_path":"%work_dir%/bin/x.exe","args":["%work_dir%"],"stop_timeout_s":45})");
  Result<ProcessDefinition> cfg = LoadDefinitionIn(dir_, "a", *logger_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  // All six members are given by position. The last shows that "stop_timeout_s":45 arrives as 45
  // seconds, and work_dir remains "" although the variable is set to dir_.
  EXPECT_EQ(cfg.value(),
            (ProcessDefinition{
                "", dir_ + "/bin/x.exe", std::nullopt, {dir_}, {}, std::chrono::seconds(45)}));
  EXPECT_EQ(env::Get("work_dir"), dir_);
  EXPECT_TRUE(logger_->records().empty());
}

// Only the texts that refer to work_dir are expanded. With QRNL_WD set to "expanded", a result of
// "expanded/x" would show that work_dir had been expanded too.
TEST_F(LoadDefinitionTest, WorkDirIsUsedAsWritten) {
  ASSERT_TRUE(env::Set("QRNL_WD", "expanded"));
  Write("a", R"({"work_dir":"%QRNL_WD%/x","args":["%work_dir%"]})");
  Result<ProcessDefinition> cfg = LoadDefinitionIn(dir_, "a", *logger_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  EXPECT_EQ(cfg.value().work_dir, "%QRNL_WD%/x");
  EXPECT_EQ(env::Get("work_dir"), "%QRNL_WD%/x");
  // The value of work_dir is inserted as it is, not expanded once more.
  EXPECT_EQ(cfg.value().args, Strings{"%QRNL_WD%/x"});
}

// The order of effect is env, exe_path, args, custom_stop_cmds, whatever the order of the keys in
// the file. QRNL_O goes from 1 to 2 in env, so exe_path ends in "|2"; the first argument sets it
// to 3, which the later texts see.
TEST_F(LoadDefinitionTest, ExpansionOrderAndAssignments) {
  const std::optional<std::string> old_path = env::Get("PATH");
  const std::string path = old_path.value_or("");
  Write("a", R"({"custom_stop_cmds":["%QRNL_O%"],"args":["QRNL_O=3","-Dqrnl.k=v","%QRNL_O%"],)"
             R"("exe_path":"%PATH%|%QRNL_O%","env":["PATH=%PATH%;C:\\tools","QRNL_O=2"]})");
  ASSERT_TRUE(env::Set("QRNL_O", "1"));
  Result<ProcessDefinition> cfg = LoadDefinitionIn(dir_, "a", *logger_);
  const std::optional<std::string> new_path = env::Get("PATH");
  // Undoes the change to the process-wide PATH before any assertion can end the test.
  if (old_path) env::Set("PATH", *old_path);
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();

  EXPECT_EQ(new_path, path + ";C:\\tools");
  EXPECT_EQ(cfg.value().env, (Strings{"PATH=" + path + ";C:\\tools", "QRNL_O=2"}));
  EXPECT_EQ(cfg.value().exe_path, path + ";C:\\tools|2");
  EXPECT_EQ(cfg.value().args, (Strings{"QRNL_O=3", "-Dqrnl.k=v", "3"}));
  EXPECT_EQ(cfg.value().custom_stop_cmds, Strings{"3"});
  EXPECT_EQ(env::Get("-Dqrnl.k"), "v");
  EXPECT_EQ(env::Get("QRNL_O"), "3");
}

TEST_F(LoadDefinitionTest, FailuresAreLoggedUnderTheirStep) {
  Write("bad", "\xEF\xBB\xBF{}");
  Write("mismatch", R"({"args":[1]})");
  // The value is a number, as the key requires, but 601 itself is refused. Such a failure counts
  // as one of decoding, and its message names the number.
  Write("timeout", R"({"exe_path":"x","stop_timeout_s":601})");
  Write("huge", std::string(kMaxDefinitionBytes + 1, ' '));
  // Makes the path exist without being a file, so the failure has to come from the read and not
  // from the open.
  fs::create_directories(root_.path() / "daemon" / "dir.json");
  // Set beforehand to show that none of the failing loads gets as far as assigning work_dir.
  ASSERT_TRUE(env::Set("work_dir", "unchanged"));

  struct Row {
    std::string name, step, error;
  };
  const Row rows[] = {
      {"missing", "readFile", "open " + PathOf("missing") + ": "},
      {"dir", "readFile", "read " + PathOf("dir") + ": is a directory"},
      {"huge", "readFile",
       "read " + PathOf("huge") + ": file size 1048577 exceeds the limit of 1048576 bytes"},
      {"bad", "json.Unmarshal", "json: syntax error at offset 0"},
      {"mismatch", "json.Unmarshal", "json: cannot decode number into key \"args\""},
      {"timeout", "json.Unmarshal", "json: cannot decode number 601 into key \"stop_timeout_s\""},
  };
  std::map<std::string, std::set<std::uint_least32_t>> lines;  // by step
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the records of earlier rows would add up and the expected count of one would
    // fail.
    logger_->clear();
    Result<ProcessDefinition> cfg = LoadDefinitionIn(dir_, row.name, *logger_);
    ASSERT_FALSE(cfg.ok());
    EXPECT_TRUE(cfg.error().text().starts_with(row.error)) << cfg.error().text();
    const auto records = logger_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::kError);
    EXPECT_EQ(records[0].msg, row.step);
    EXPECT_EQ(records[0].error, cfg.error().text());
    // The record names the step that failed as its caller, not a helper that logs for it.
    EXPECT_TRUE(std::string_view(records[0].at.file_name()).ends_with("loader.cpp"));
    EXPECT_NE(std::string_view(records[0].at.function_name()).find("LoadDefinitionIn("),
              std::string_view::npos)
        << records[0].at.function_name();
    // Collects the places that log each step. The three readFile rows must share one line, and the
    // three json.Unmarshal rows another.
    lines[row.step].insert(records[0].at.line());
  }
  EXPECT_EQ(env::Get("work_dir"), "unchanged");
  // Each step logs from its own line.
  EXPECT_EQ(lines["readFile"].size(), 1u);
  EXPECT_EQ(lines["json.Unmarshal"].size(), 1u);
  EXPECT_NE(*lines["readFile"].begin(), *lines["json.Unmarshal"].begin());

  // With the discarding logger a failure is still returned.
  EXPECT_FALSE(LoadDefinitionIn(dir_, "missing", *log::DiscardLogger()).ok());
}

TEST_F(LoadDefinitionTest, MissingFileCarriesTheSystemsMessage) {
  Result<std::string> got = ReadDefinitionFile(PathOf("missing"));
  ASSERT_FALSE(got.ok());
#ifdef _WIN32
  EXPECT_EQ(got.error().text(), "open " + PathOf("missing") + ": " + win::ErrorText(2));
  // The numeric code is kept beside the text, so a caller can tell the cause without parsing the
  // message.
  EXPECT_EQ(got.error().code(), 2u);
#else
  EXPECT_EQ(got.error().text(), "open " + PathOf("missing") + ": No such file or directory");
#endif
  // A missing directory on the way is reported the same way.
  EXPECT_TRUE(ReadDefinitionFile(dir_ + "/nope/x.json").error().text().starts_with("open "));
}

TEST_F(LoadDefinitionTest, ReadDefinitionFileReturnsEveryByteUpToTheLimit) {
  std::string bytes;
  std::mt19937 gen(7);
  // Fills the file to exactly the limit, the largest size that is still accepted. The fixed seed
  // makes a failure repeatable.
  for (std::uint64_t i = 0; i < kMaxDefinitionBytes; ++i) bytes.push_back(static_cast<char>(gen()));
  Write("big", bytes);
  Result<std::string> got = ReadDefinitionFile(PathOf("big"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), bytes);
  // Reading has no lower limit: no bytes is a success with an empty text, and it's left to the
  // decoder to refuse it.
  Write("empty", "");
  EXPECT_EQ(ReadDefinitionFile(PathOf("empty")).value(), "");
}

TEST_F(LoadDefinitionTest, LoadDefinitionLooksBesideTheExecutable) {
  Result<std::string> dir = ExecutableDirectory();
  ASSERT_TRUE(dir.ok());
  // The load is meant to fail, since the path in the logged error is what shows where
  // LoadDefinition looked.
  const std::string name = "quarnel-test-missing-definition";
  ASSERT_FALSE(LoadDefinition(name, *logger_).ok());
  const auto records = logger_->with_msg("readFile");
  ASSERT_EQ(records.size(), 1u);
  // Adds the slash only if the directory doesn't end in one, which is the case for a root
  // directory.
  const std::string path =
      (dir.value().ends_with('/') ? dir.value() : dir.value() + "/") + "daemon/" + name + ".json";
  EXPECT_NE(records[0].error.find("open " + path + ": "), std::string::npos) << records[0].error;
}

}  // namespace
}  // namespace quarnel::definitions
