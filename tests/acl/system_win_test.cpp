// The Win32 glue of the check under Wine, where a file's owner and DACL come from its Unix mode
// and owner: world_writable_layout.sh makes a file and a directory that others may write
// (chmod o+w) beside ordinary ones, in C:\quarnel-acl-layout.
#include "acl/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "acl/check.h"
#include "acl/plan.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"
// After windows.h:
#include <sddl.h>

namespace quarnel::acl {
namespace {

// Must exist before these tests run: they read the layout and do not create it.
constexpr char kLayout[] = R"(C:\quarnel-acl-layout)";

std::string In(const char* name) { return std::string(kLayout) + "\\" + name; }

// The SID of the user this test runs as.
std::string OwnUserSid() {
  // Each failing step returns an empty string, so a caller has to check for that before comparing
  // SIDs.
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const win::Handle token(raw);
  // TOKEN_USER is followed in the same buffer by the SID that it points to. A SID has at most 68
  // bytes, so 256 is enough for both. The alignment is needed for the cast below.
  alignas(TOKEN_USER) BYTE buffer[256];
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return {};
  // ConvertSidToStringSidW allocates the text, and its caller has to free it with LocalFree. The
  // owner keeps it alive until Narrow has built the returned string.
  const win::LocalMemory owned(text);
  return win::Narrow(text);
}

std::vector<std::string> Paths(const std::vector<Finding>& findings) {
  std::vector<std::string> paths;
  for (const Finding& f : findings) paths.push_back(f.path);
  return paths;
}

TEST(AclSystem, AWorldWritableFileOrDirectoryGivesEveryoneWrite) {
  for (const char* name : {"open.bat", "open"}) {
    SCOPED_TRACE(name);
    const Result<std::optional<SecurityDescriptor>> sd = ReadSecurity(In(name));
    ASSERT_TRUE(sd.ok()) << sd.error().text();
    ASSERT_TRUE(sd.value().has_value());
    ASSERT_TRUE(sd.value()->dacl.has_value());
    const std::vector<Ace>& dacl = *sd.value()->dacl;
    // The entry has to apply to the object itself. An inherit-only entry would only concern what a
    // directory will hold, so it does not count here.
    EXPECT_TRUE(std::any_of(dacl.begin(), dacl.end(), [](const Ace& ace) {
      return ace.type == AceType::kAllow && ace.sid == kEveryone && (ace.mask & kWriteData) != 0 &&
             (ace.flags & kInheritOnly) == 0;
    }));
  }
  Checker checker(SystemCheck());
  const CheckReport report = checker.Check({{In("plain.bat"), Role::kProgram},
                                            {In("open.bat"), Role::kProgram},
                                            {In("plain"), Role::kDirectory},
                                            {In("open"), Role::kDirectory},
                                            {In(R"(open\inside.bat)"), Role::kProgram}});
  EXPECT_TRUE(report.failures.empty());
  // The findings keep the order of the plan, and the plain file and directory give none.
  // open\inside.bat is not reported just because the directory around it can be written: each path
  // is judged by its own descriptor.
  ASSERT_EQ(Paths(report.findings), (std::vector{In("open.bat"), In("open")}));
  EXPECT_EQ(report.findings[0].line,
            R"(warning: C:\quarnel-acl-layout\open.bat can be changed by Everyone (modify): it )"
            "runs as LocalSystem");
  EXPECT_EQ(report.findings[1].changed_by, "Everyone (modify)");
}

TEST(AclSystem, TheTestsOwnLayoutGivesNoWarning) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "daemon");
  std::filesystem::create_directories(dir.path() / "bin" / "windows");
  for (const char* file : {"quarnel.exe", "daemon/kafka_cfg.json", "bin/windows/start.bat",
                           "bin/windows/run-class.bat"}) {
    ASSERT_TRUE(test::WriteFile(dir.file(file), "x"));
  }
  // The listing ignores the directory it is asked about, since the plan has a single script and so
  // a single directory to list.
  const std::vector<PlannedPath> plan =
      CheckPlan(dir.file("quarnel.exe"), dir.file("daemon"),
                {{dir.file("daemon/kafka_cfg.json"), dir.file("bin/windows/start.bat"), {}}},
                [&](const std::string&) {
                  return std::vector{dir.file("bin/windows/start.bat"),
                                     dir.file("bin/windows/run-class.bat")};
                });
  // The executable, its directory, the daemon directory, the definition, start.bat, its directory
  // and run-class.bat; the listed start.bat is a duplicate. Without this check, a plan that came
  // out too short could also pass as "no findings".
  ASSERT_EQ(plan.size(), 7u);
  Checker checker(SystemCheck());
  const CheckReport report = checker.Check(plan);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(Paths(report.findings), std::vector<std::string>{});
}

TEST(AclSystem, WinesOwnerIsThePrefixsUserAMemberOfAdministrators) {
  const std::string user = OwnUserSid();
  ASSERT_FALSE(user.empty());
  const Result<std::optional<SecurityDescriptor>> sd = ReadSecurity(In("plain.bat"));
  ASSERT_TRUE(sd.ok()) << sd.error().text();
  ASSERT_TRUE(sd.value().has_value());
  // The link that keeps ordinary files under Wine free of warnings: the file's owner is the user
  // running the test, and the lines below show that this user is a member of Administrators.
  EXPECT_EQ(sd.value()->owner, user);
  const Result<std::vector<std::string>> members = AdministratorsMembers();
  ASSERT_TRUE(members.ok()) << members.error().text();
  EXPECT_NE(std::find(members.value().begin(), members.value().end(), user), members.value().end());
  EXPECT_TRUE(SystemCheck().is_admin_member(user).value());
  // Authenticated Users is not a member, so the callback does not simply say yes to everyone.
  EXPECT_FALSE(SystemCheck().is_admin_member("S-1-5-11").value());
}

TEST(AclSystem, NamesOfAccountsAndGroups) {
  EXPECT_EQ(AccountName(kEveryone), "Everyone");
  EXPECT_EQ(AccountName("S-1-5-11"), "Authenticated Users");
  // Built-in groups are named without a domain in front, unlike the user's own account further
  // down.
  EXPECT_EQ(AccountName(kAdministrators), "Administrators");
  EXPECT_EQ(AccountName("S-1-5-32-545"), "Users");
  EXPECT_EQ(AccountName("S-1-5-21-1-2-3-4242"), "S-1-5-21-1-2-3-4242");  // no such account
  // Text that is not a SID at all is handed back as it came, just like a SID without an account,
  // so a finding has something to print either way.
  EXPECT_EQ(AccountName("not a SID"), "not a SID");
  const std::string user = AccountName(OwnUserSid());
  EXPECT_NE(user.find('\\'), std::string::npos) << user;  // DOMAIN\user
}

TEST(AclSystem, WhatDoesNotExistIsNoneAndWhatCannotBeReadIsAnError) {
  // Two ways of not existing: the file is missing from a directory that is there, or the directory
  // itself is missing. Windows has a separate error code for each, and both must come out as
  // "none".
  for (const std::string& missing : {In("missing.bat"), In(R"(missing\x.bat)")}) {
    const Result<std::optional<SecurityDescriptor>> sd = ReadSecurity(missing);
    ASSERT_TRUE(sd.ok()) << missing << ": " << sd.error().text();
    EXPECT_FALSE(sd.value().has_value()) << missing;
  }
  // Windows does not allow "|" in a file name, so this is a malformed name and not a missing file.
  // It has to surface as an error, with the system's code kept.
  const Result<std::optional<SecurityDescriptor>> bad = ReadSecurity(In("bad|name"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), static_cast<std::uint32_t>(ERROR_INVALID_NAME));
}

TEST(AclSystem, ADirectorysFilesAreItsFilesWithoutItsDirectories) {
  std::vector<std::string> files = DirectoryFiles(kLayout);
  // Sorted because the listing promises no order.
  std::sort(files.begin(), files.end());
  // The directories "open" and "plain" of the same layout are left out, and the files come back as
  // full paths, ready to go into a plan.
  EXPECT_EQ(files, (std::vector{In("open.bat"), In("plain.bat")}));
  // A directory that does not exist gives an empty list, not an error.
  EXPECT_EQ(DirectoryFiles(In("missing")), std::vector<std::string>{});
}

TEST(AclSystem, APathPastMaxPathIsRead) {
  test::TempDir dir;
  // The loop adds 41 characters at a time until the directory alone has at least 260 + 20 = 280,
  // so the path is past MAX_PATH however short the temporary directory's own path is.
  std::string deep = dir.str();
  while (deep.size() < MAX_PATH + 20) deep += "/" + std::string(40, 'd');
  std::filesystem::create_directories(deep);
  ASSERT_TRUE(test::WriteFile(deep + "/f.bat", "x"));
  const Result<std::optional<SecurityDescriptor>> sd = ReadSecurity(PlanPath(deep + "/f.bat"));
  ASSERT_TRUE(sd.ok()) << sd.error().text();
  // ok() alone would not do: a path taken for missing also succeeds, but without a descriptor.
  EXPECT_TRUE(sd.value().has_value());
}

}  // namespace
}  // namespace quarnel::acl
