// The check of the installed layout at install, over a layout of stand-ins.
#include "layout_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "acl/rule.h"
#include "recording_logger.h"

namespace quarnel::startup {
namespace {

using Strings = std::vector<std::string>;

// Administrators own the file and hold the only grant, so the check has nobody to report.
const acl::SecurityDescriptor kLocked{
    acl::kAdministrators,
    std::vector<acl::Ace>{{acl::AceType::kAllow, 0, acl::kFileAllAccess, acl::kAdministrators}}};
// The same owner, but with a grant to Everyone that the check is expected to report as "modify".
const acl::SecurityDescriptor kWorldWritable{
    acl::kAdministrators,
    std::vector<acl::Ace>{{acl::AceType::kAllow, 0, 0x1301ff, acl::kEveryone}}};

// An installed layout held in memory, which also records what the check asks for. The functions it
// hands out refer back to this object, so it must stay in place and outlive the check.
struct Layout {
  // A path that is not in the map counts as a missing file, not as an error. One entry,
  // kafka-run-class.bat, is open to everyone.
  std::map<std::string, acl::SecurityDescriptor> files = {
      {R"(C:\Q\quarnel.exe)", kLocked},
      {R"(C:\Q)", kLocked},
      {R"(C:\Q\daemon\zookeeper_cfg.json)", kLocked},
      {R"(C:\kafka\bin\windows\zookeeper-server-start.bat)", kLocked},
      {R"(C:\kafka\bin\windows)", kLocked},
      {R"(C:\kafka\bin\windows\kafka-run-class.bat)", kWorldWritable},
      {R"(C:\stand-ins\stop.bat)", kLocked},
      {R"(C:\stand-ins)", kLocked},
  };
  // Reading this path fails whatever the map says, because the read function compares it before
  // looking the path up.
  std::string unreadable = R"(C:\Q\daemon)";
  Strings loads;
  Strings resolves;
  Strings read;

  LayoutCheckDependencies Dependencies() {
    // The path has forward slashes on purpose for the expectations below: definitions are loaded
    // from "C:/Q" as given, while descriptors are read under the backslash form.
    return {
        .executable_path = [] { return Result<std::string>("C:/Q/quarnel.exe"); },
        .load_definition = [this](std::string_view dir,
                                  std::string_view name) -> Result<definitions::ProcessDefinition> {
          loads.push_back(std::string(dir) + " " + std::string(name));
          // One definition fails to load, to show that the check carries on with the other.
          if (name == "kafka_cfg") return Error("json: syntax error at offset 3");
          definitions::ProcessDefinition cfg;
          cfg.work_dir = R"(C:\kafka)";
          cfg.exe_path = R"(bin\windows\zookeeper-server-start.bat)";
          // One stop command resolves and one does not, so a single definition covers both
          // outcomes.
          cfg.custom_stop_cmds = {R"(C:\stand-ins\stop.bat)", "missing.bat"};
          return cfg;
        },
        .resolve_program = [this](const std::string& program,
                                  const std::string& work_dir) -> Result<std::string> {
          resolves.push_back(program + " in '" + work_dir + "'");
          if (program == "missing.bat") return Error("exec: file does not exist");
          // A program without a working directory is returned as it stands; otherwise the two are
          // joined, giving C:\kafka\bin\windows\zookeeper-server-start.bat for the start.
          return work_dir.empty() ? program : work_dir + "\\" + program;
        },
        .list_files =
            [](const std::string& dir) {
              if (dir != R"(C:\kafka\bin\windows)") return Strings{};
              // The start script is listed here although it is also the resolved program, so a
              // check that did not skip repeats would read it twice.
              return Strings{R"(C:\kafka\bin\windows\kafka-run-class.bat)",
                             R"(C:\kafka\bin\windows\zookeeper-server-start.bat)"};
            },
        .system =
            {
                .read = [this](const std::string& path)
                    -> Result<std::optional<acl::SecurityDescriptor>> {
                  // Recorded before the outcome is known, so a failed read shows up in the list as
                  // well.
                  read.push_back(path);
                  if (path == unreadable) return Error("Access is denied.", 5);
                  const auto it = files.find(path);
                  if (it == files.end()) return std::optional<acl::SecurityDescriptor>();
                  return std::optional<acl::SecurityDescriptor>(it->second);
                },
                .name =
                    [](const std::string& sid) {
                      // Only Everyone gets a readable name; any other identifier comes back
                      // unchanged.
                      return sid == acl::kEveryone ? std::string("Everyone") : sid;
                    },
                .is_admin_member = [](std::string_view) -> Result<bool> { return false; },
            },
    };
  }
};

// The layout holds one exposed file and one unreadable directory, and each must appear both in the
// log and on standard error.
TEST(LayoutCheck, EachExposedPathIsARecordAndALineOnStandardErrorAndEachFailureToo) {
  Layout layout;
  test::RecordingLogger logger;
  Strings errors;
  CheckLayout(
      logger, [&](std::string_view text) { errors.emplace_back(text); }, layout.Dependencies());

  // Loaded as the supervision loads them, each program found as its start finds it.
  EXPECT_EQ(layout.loads, (Strings{"C:/Q zookeeper_cfg", "C:/Q kafka_cfg"}));
  // The start program is looked up in the definition's working directory, the stop commands with
  // an empty one.
  EXPECT_EQ(layout.resolves, (Strings{R"(bin\windows\zookeeper-server-start.bat in 'C:\kafka')",
                                      R"(C:\stand-ins\stop.bat in '')", "missing.bat in ''"}));
  // The definition that did not load is left out, and so are the stop command that is missing
  // and the definition's file that is: nothing is logged of them.
  EXPECT_EQ(layout.read,
            (Strings{R"(C:\Q\quarnel.exe)", R"(C:\Q)", R"(C:\Q\daemon)",
                     R"(C:\Q\daemon\zookeeper_cfg.json)",
                     R"(C:\kafka\bin\windows\zookeeper-server-start.bat)",
                     R"(C:\kafka\bin\windows)", R"(C:\kafka\bin\windows\kafka-run-class.bat)",
                     R"(C:\stand-ins\stop.bat)", R"(C:\stand-ins)"}));

  const std::vector<test::LoggedRecord> records = logger.records();
  // Must stop the test on a mismatch, since both records are indexed below.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::kWarn);
  EXPECT_EQ(records[0].msg, "acl");
  EXPECT_EQ(records[0].strings, (std::vector<std::pair<std::string, std::string>>{
                                    {"path", R"(C:\kafka\bin\windows\kafka-run-class.bat)"},
                                    {"changedBy", "Everyone (modify)"}}));
  // The failure comes second although C:\Q\daemon is read before the exposed script: exposed paths
  // are reported first, then failures.
  EXPECT_EQ(records[1].level, log::Level::kError);
  EXPECT_EQ(records[1].msg, "acl");
  EXPECT_EQ(records[1].error,
            R"(cannot read the security descriptor of C:\Q\daemon: Access is denied.)");
  // Each message is one call that brings its own line end, and the two follow the order of the log
  // records.
  EXPECT_EQ(errors,
            (Strings{R"(warning: C:\kafka\bin\windows\kafka-run-class.bat can be changed by )"
                     "Everyone (modify): it runs as LocalSystem\n",
                     R"(acl: cannot read the security descriptor of C:\Q\daemon: Access is denied.)"
                     "\n"}));
}

TEST(LayoutCheck, ALockedLayoutSaysNothing) {
  Layout layout;
  // Closes the one exposed file, which leaves the unreadable directory as the last thing to
  // report.
  layout.files[R"(C:\kafka\bin\windows\kafka-run-class.bat)"] = kLocked;
  layout.files[R"(C:\Q\daemon)"] = kLocked;
  LayoutCheckDependencies deps = layout.Dependencies();
  // Keeps the original function before it is replaced. The new one falls back on this copy;
  // calling deps.system.read there would make it call itself without end. It is captured by
  // reference, so it must live until CheckLayout returns.
  const auto read = deps.system.read;
  deps.system.read = [&](const std::string& path) {
    // The map entry for this directory is not enough, since the original read refuses the path
    // first. The descriptor is wrapped so that both branches have the same type.
    return path == R"(C:\Q\daemon)" ? Result<std::optional<acl::SecurityDescriptor>>(kLocked)
                                    : read(path);
  };
  test::RecordingLogger logger;
  Strings errors;
  CheckLayout(
      logger, [&](std::string_view text) { errors.emplace_back(text); }, deps);
  // Silence is the result wanted here: neither a record nor a line when all is locked and
  // readable, even though kafka_cfg still does not load and missing.bat is still not found.
  EXPECT_TRUE(logger.records().empty());
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace quarnel::startup
