/*
 * Takes each planned path through the read of its descriptor, the exposure rule and the wording of
 * its warning. The rule's membership questions come back through IsAdminMember, which may add a
 * failure to the same report. The checked paths and the membership flag outlast a call, so a later
 * Check repeats neither.
 */
#include "acl/check.h"

#include <utility>

namespace quarnel::acl {

Checker::Checker(CheckSystem system) : system_(std::move(system)) {}

bool Checker::IsAdminMember(std::string_view sid, CheckReport& report) {
  // Calling an empty std::function would throw; without one, no SID counts as a member.
  if (!system_.is_admin_member) return false;
  Result<bool> member = system_.is_admin_member(sid);
  if (member.ok()) return member.value();
  if (!membership_failed_) {
    membership_failed_ = true;
    report.failures.emplace_back(
        "cannot read the members of Administrators: " + member.error().text(),
        member.error().code());
  }
  return false;
}

CheckReport Checker::Check(const std::vector<PlannedPath>& plan) {
  CheckReport report;
  const AdminMembership is_admin_member = [&](std::string_view sid) {
    return IsAdminMember(sid, report);
  };
  for (const PlannedPath& planned : plan) {
    // Marked before the read, so a path whose read fails is not retried; C:\A and c:\a share one
    // key.
    if (!checked_.insert(PlanKey(planned.path)).second) continue;
    Result<std::optional<SecurityDescriptor>> sd = system_.read(planned.path);
    if (!sd.ok()) {
      report.failures.emplace_back(
          "cannot read the security descriptor of " + planned.path + ": " + sd.error().text(),
          sd.error().code());
      continue;
    }
    if (!sd.value()) continue;
    const std::optional<Exposure> exposure = FindExposure(*sd.value(), is_admin_member);
    if (!exposure) continue;
    std::string changed_by = ChangedByText(*exposure, system_.name);
    // Must come before the push_back below, which moves changed_by away.
    std::string line = WarningLine(planned.path, changed_by, planned.role);
    report.findings.push_back({planned.path, std::move(changed_by), std::move(line)});
  }
  return report;
}

std::string WarningLine(std::string_view path, std::string_view changed_by, Role role) {
  // Holds for kProgram, which no test below names.
  std::string_view what = "it runs";
  if (role == Role::kDirectory) what = "what it holds runs";
  if (role == Role::kDefinition) what = "what it names runs";
  std::string line = "warning: ";
  line += path;
  line += " can be changed by ";
  line += changed_by;
  line += ": ";
  line += what;
  line += " as LocalSystem";
  return line;
}

}  // namespace quarnel::acl
