// The check of a plan: for each path, who can change it, and the texts the callers write.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "acl/plan.h"
#include "acl/rule.h"
#include "common/error.h"

namespace quarnel::acl {

// What the check reads of the system; SystemCheck() (system.h) is the real one.
struct CheckSystem {
  // The owner and DACL of a path; std::nullopt when there is no such file or directory (nothing
  // to change there: its directory is checked for what may be put in its place).
  std::function<Result<std::optional<SecurityDescriptor>>(const std::string& path)> read;
  // A SID's name for operators.
  SidNamer name;
  // Whether a SID is a member of the local Administrators group; an error when that cannot be
  // told.
  std::function<Result<bool>(std::string_view sid)> is_admin_member;
};

// An exposed path.
struct Finding {
  std::string path;        // as the plan writes it: C:\kafka\bin\windows\kafka-server-start.bat
  std::string changed_by;  // "Authenticated Users (modify)" (ChangedByText)
  // The warning, for the definition's output file (which puts "[quarnel] <time> " before it) and
  // for standard error: "warning: <path> can be changed by <changed_by>: it runs as
  // LocalSystem"; a directory's ends "what it holds runs as LocalSystem", a definition's "what
  // it names runs as LocalSystem".
  std::string line;

  friend bool operator==(const Finding&, const Finding&) = default;
};

struct CheckReport {
  std::vector<Finding> findings;
  // Each one record (kStepAcl): "cannot read the security descriptor of <path>: <reason>", or
  // once per checker "cannot read the members of Administrators: <reason>" (its accounts are
  // then taken as not trusted).
  std::vector<Error> failures;
};

// Checks plans against one system. It checks each path once: a path that an earlier Check of
// this checker checked is left out, so the plans of a start can overlap. Not thread-safe.
class Checker {
 public:
  explicit Checker(CheckSystem system);

  // Checks the plan's paths in order. Never fails as a whole: what cannot be read is a failure
  // of the report, and the check goes on.
  CheckReport Check(const std::vector<PlannedPath>& plan);

 private:
  bool IsAdminMember(std::string_view sid, CheckReport& report);

  CheckSystem system_;
  std::unordered_set<std::string> checked_;  // PlanKey of each path checked
  bool membership_failed_ = false;           // and reported
};

// The warning's text for an exposed path.
std::string WarningLine(std::string_view path, std::string_view changed_by, Role role);

}  // namespace quarnel::acl
