// The check of who can change what runs as LocalSystem, over a layout like the default one:
// quarnel.exe and daemon\ with two definitions whose programs are scripts of one bin\windows
// of 40 .bat files (as Kafka's), each stop command one of them. Figures:
//   - the whole check that install makes (the definitions loaded, the programs found, the
//     directory listed, every path read; the members of Administrators read once), as the start
//     of the supervision will make it (target: at most 50 ms under Wine);
//   - one read of the members of Administrators;
//   - the baseline, measured in the same run: GetNamedSecurityInfoW alone over the same paths.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "acl/plan.h"
#include "acl/system.h"
#include "common/path.h"
#include "harness.h"
#include "layout_check.h"
#include "log/discard.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"
// After windows.h:
#include <aclapi.h>

namespace {

using namespace quarnel;

constexpr char kRoot[] = R"(C:\quarnel-acl-bench)";
constexpr int kScripts = 40;
constexpr int kRounds = 30;

std::string In(const std::string& rel) { return std::string(kRoot) + "\\" + rel; }

bool MakeLayout() {
  for (const char* dir : {"", "\\daemon", "\\kafka", "\\kafka\\bin", "\\kafka\\bin\\windows"}) {
    ::CreateDirectoryW(win::Widen(std::string(kRoot) + dir).c_str(), nullptr);
  }
  bool ok = test::WriteFile(In("quarnel.exe"), "MZ");
  for (int i = 0; i < kScripts - 4; ++i) {
    ok &= test::WriteFile(In("kafka\\bin\\windows\\script-" + std::to_string(i) + ".bat"),
                          "@rem\r\n");
  }
  for (const char* name : {"zookeeper", "kafka"}) {
    for (const char* what : {"-server-start.bat", "-server-stop.bat"}) {
      ok &= test::WriteFile(In("kafka\\bin\\windows\\") + name + what, "@rem\r\n");
    }
    ok &= test::WriteFile(
        In("daemon\\") + name + "_cfg.json",
        std::string("{\"work_dir\": \"C:\\\\quarnel-acl-bench\\\\kafka\",\n") +
            " \"exe_path\": \"bin\\\\windows\\\\" + name + "-server-start.bat\",\n" +
            " \"custom_stop_cmds\": [\"C:\\\\quarnel-acl-bench\\\\kafka\\\\bin\\\\" +
            "windows\\\\" + name + "-server-stop.bat\"]}\n");
  }
  return ok;
}

void RemoveLayout() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(win::Widen(kRoot)), ec);
}

// Every path the check reads: the plan it makes.
std::vector<std::string> PlanPaths() {
  const std::string bin = In("kafka\\bin\\windows");
  std::vector<acl::DefinitionPaths> definitions;
  for (const char* name : {"zookeeper", "kafka"}) {
    definitions.push_back({In("daemon\\") + name + "_cfg.json",
                           bin + "\\" + name + "-server-start.bat",
                           {bin + "\\" + name + "-server-stop.bat"}});
  }
  std::vector<std::string> paths;
  for (const acl::PlannedPath& p : acl::CheckPlan(In("quarnel.exe"), In("daemon"), definitions,
                                                  startup::SystemLayoutCheck().list_files)) {
    paths.push_back(p.path);
  }
  return paths;
}

}  // namespace

int main() {
  if (!MakeLayout()) {
    std::fprintf(stderr, "cannot make the layout in %s\n", kRoot);
    RemoveLayout();
    return 1;
  }
  const std::vector<std::string> paths = PlanPaths();
  std::printf("the layout's plan: %zu paths\n", paths.size());

  int warnings = 0;
  std::vector<double> check_ms, members_ms, bare_ms;
  for (int round = 0; round < kRounds; ++round) {
    startup::LayoutCheckDependencies deps = startup::SystemLayoutCheck();  // members read anew
    deps.executable_path = [] { return Result<std::string>(In("quarnel.exe")); };
    check_ms.push_back(bench::TimeMs([&] {
      startup::CheckLayout(
          *log::DiscardLogger(), [&](std::string_view) { ++warnings; }, deps);
    }));
    members_ms.push_back(bench::TimeMs([] { acl::AdministratorsMembers().IgnoreError(); }));
    bare_ms.push_back(bench::TimeMs([&] {
      for (const std::string& p : paths) {
        std::wstring wide = win::Widen(p);
        PSECURITY_DESCRIPTOR sd = nullptr;
        PSID owner = nullptr;
        PACL dacl = nullptr;
        ::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &sd);
        const win::LocalMemory owned(sd);
      }
    }));
  }
  RemoveLayout();
  if (warnings != 0) std::printf("the layout gave %d warnings (expected none)\n", warnings);

  const bench::Summary check = bench::Summarize(check_ms);
  bench::Print("the layout's check (install, a start)", check);
  bench::Print("the members of Administrators, once", bench::Summarize(members_ms));
  const bench::Summary bare = bench::Summarize(bare_ms);
  bench::Print("baseline: GetNamedSecurityInfoW of each path", bare);
  bench::PrintRoundRatios("check / baseline", check_ms, bare_ms);
  std::printf("%-44s median %.3f ms (target <= 50 ms: %s)\n", "the layout's check", check.median_ms,
              check.median_ms <= 50 ? "met" : "NOT met");
  return warnings == 0 ? 0 : 1;
}
