// The check over a plan: findings with their texts, failures, each path once.
#include "acl/check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quarnel::acl {
namespace {

constexpr char kAuthenticatedUsers[] = "S-1-5-11";
// The one SID that FakeSystem calls a member of Administrators. Whether its entry in Owned()
// exposes a path therefore hangs on the membership answer alone.
constexpr char kMember[] = "S-1-5-21-1-2-3-500";

// The first two entries expose nothing while kMember counts as an administrator, so a finding then
// comes from `extra`, which is appended after them.
std::vector<Ace> Owned(std::vector<Ace> extra = {}) {
  std::vector<Ace> dacl = {{AceType::kAllow, 0, kFileAllAccess, kAdministrators},
                           {AceType::kAllow, 0, kFileAllAccess, kMember}};
  dacl.insert(dacl.end(), extra.begin(), extra.end());
  return dacl;
}

// A file system of descriptors by path; missing paths do not exist, and the paths of `broken`
// cannot be read. Counts the reads and the membership questions.
struct FakeSystem {
  std::map<std::string, SecurityDescriptor> files;
  std::map<std::string, Error> broken;
  std::optional<Error> membership_error;
  int reads = 0;
  int questions = 0;

  // The callbacks hold `this`, so the FakeSystem must stay in place for as long as a Checker uses
  // them. They read its fields at each call and see later changes to them.
  CheckSystem system() {
    return {
        .read = [this](const std::string& path) -> Result<std::optional<SecurityDescriptor>> {
          ++reads;
          // Looked up before `files`, so a path that is in both maps fails.
          if (const auto it = broken.find(path); it != broken.end()) return it->second;
          const auto it = files.find(path);
          // A missing path is a success that holds no descriptor, which keeps it apart from a
          // failed read.
          if (it == files.end()) return std::optional<SecurityDescriptor>();
          return std::optional<SecurityDescriptor>(it->second);
        },
        .name =
            [](const std::string& sid) {
              return sid == kAuthenticatedUsers ? std::string("Authenticated Users") : sid;
            },
        .is_admin_member = [this](std::string_view sid) -> Result<bool> {
          ++questions;
          // The question is already counted here, so one that fails counts too.
          if (membership_error) return *membership_error;
          return sid == kMember;
        },
    };
  }
};

// The added entry is inherited but not inherit-only, so it applies to the path itself; its mask
// comes out as "modify" in the findings.
const SecurityDescriptor kModifiable{
    kAdministrators, Owned({{AceType::kAllow, kInherited, 0x1301bf, kAuthenticatedUsers}})};
const SecurityDescriptor kLocked{kAdministrators, Owned()};

TEST(Check, EachExposedPathIsOneFindingWithTheWordsOfItsRole) {
  FakeSystem fake;
  for (const char* p : {R"(C:\kafka\bin\windows\kafka-server-start.bat)", R"(C:\kafka\bin\windows)",
                        R"(C:\Q\daemon\kafka_cfg.json)"}) {
    fake.files[p] = kModifiable;
  }
  fake.files[R"(C:\Q\quarnel.exe)"] = kLocked;
  Checker checker(fake.system());
  const CheckReport report = checker.Check({
      {R"(C:\Q\quarnel.exe)", Role::kProgram},
      {R"(C:\Q\daemon\kafka_cfg.json)", Role::kDefinition},
      {R"(C:\kafka\bin\windows\kafka-server-start.bat)", Role::kProgram},
      {R"(C:\kafka\bin\windows)", Role::kDirectory},
      {R"(C:\kafka\bin\windows\missing.bat)", Role::kProgram},
  });
  EXPECT_TRUE(report.failures.empty());
  // Five paths are planned and three reported, in the order of the plan: quarnel.exe is locked and
  // missing.bat does not exist. The end of each line follows the role: a definition names what
  // runs, a program runs, a directory holds what runs.
  const std::vector<Finding> want = {
      {R"(C:\Q\daemon\kafka_cfg.json)", "Authenticated Users (modify)",
       R"(warning: C:\Q\daemon\kafka_cfg.json can be changed by Authenticated Users (modify): )"
       "what it names runs as LocalSystem"},
      {R"(C:\kafka\bin\windows\kafka-server-start.bat)", "Authenticated Users (modify)",
       R"(warning: C:\kafka\bin\windows\kafka-server-start.bat can be changed by Authenticated )"
       "Users (modify): it runs as LocalSystem"},
      {R"(C:\kafka\bin\windows)", "Authenticated Users (modify)",
       R"(warning: C:\kafka\bin\windows can be changed by Authenticated Users (modify): what it )"
       "holds runs as LocalSystem"},
  };
  EXPECT_EQ(report.findings, want);
}

TEST(Check, ACheckerChecksEachPathOnceOverItsPlans) {
  FakeSystem fake;
  fake.files[R"(C:\kafka\bin\windows)"] = kModifiable;
  Checker checker(fake.system());
  EXPECT_EQ(checker.Check({{R"(C:\kafka\bin\windows)", Role::kDirectory}}).findings.size(), 1u);
  // The directory from the first call in another case: it counts as the same path, so it gives no
  // second finding.
  const CheckReport again = checker.Check({{R"(c:\KAFKA\bin\windows)", Role::kDirectory},
                                           {R"(C:\kafka\bin\windows\x.bat)", Role::kProgram}});
  EXPECT_TRUE(again.findings.empty());
  // One read for the directory in the first call and one for x.bat in the second. A path that does
  // not exist costs a read as well; the respelled directory does not.
  EXPECT_EQ(fake.reads, 2);
}

TEST(Check, AnUnreadableDescriptorIsAFailureAndTheCheckGoesOn) {
  FakeSystem fake;
  fake.broken.emplace(R"(C:\kafka\bin)", Error("Access is denied.", 5));
  fake.files[R"(C:\kafka\bin\windows)"] = kModifiable;
  Checker checker(fake.system());
  const CheckReport report = checker.Check(
      {{R"(C:\kafka\bin)", Role::kDirectory}, {R"(C:\kafka\bin\windows)", Role::kDirectory}});
  ASSERT_EQ(report.failures.size(), 1u);
  // The text gains a prefix that names the path, while the system's code 5 is kept.
  EXPECT_EQ(report.failures[0],
            Error(R"(cannot read the security descriptor of C:\kafka\bin: Access is denied.)", 5));
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].path, R"(C:\kafka\bin\windows)");
}

TEST(Check, MembershipIsAskedOnlyOfWhoIsNotTrustedOtherwiseAndItsFailureIsReportedOnce) {
  FakeSystem fake;
  fake.files[R"(C:\a)"] = kLocked;  // the member's entry asks
  fake.files[R"(C:\b)"] = {kAdministrators,
                           std::vector<Ace>{{AceType::kAllow, 0, kFileAllAccess, kLocalSystem}}};
  Checker asked(fake.system());
  EXPECT_TRUE(
      asked.Check({{R"(C:\a)", Role::kProgram}, {R"(C:\b)", Role::kProgram}}).findings.empty());
  // The one question is for kMember in C:\a. Administrators, as owner and in an entry, and
  // LocalSystem in C:\b are trusted by their SIDs without asking.
  EXPECT_EQ(fake.questions, 1);

  fake.membership_error = Error("NetLocalGroupGetMembers: Access is denied.", 5);
  fake.files[R"(C:\c)"] = kLocked;
  // A new Checker is needed: `asked` has already checked C:\a and would skip it.
  Checker failing(fake.system());
  const CheckReport report =
      failing.Check({{R"(C:\a)", Role::kProgram}, {R"(C:\c)", Role::kProgram}});
  // Both paths have an entry of kMember and so depend on the failing lookup, yet the failure
  // appears once for the whole check.
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(
      report.failures[0].text(),
      "cannot read the members of Administrators: NetLocalGroupGetMembers: Access is denied.");
  ASSERT_EQ(report.findings.size(), 2u);  // the member is then not trusted
  EXPECT_EQ(report.findings[1].changed_by, std::string(kMember) + " (full control)");
}

}  // namespace
}  // namespace quarnel::acl
