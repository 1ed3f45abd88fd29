// Native builds check nothing real: the security descriptors are Windows ones, and tests give
// the check a system of their own.
#include "acl/system.h"

namespace quarnel::acl {
namespace {

Error Unsupported() { return Error("security descriptors are not read on this system"); }

}  // namespace

std::vector<std::string> DirectoryFiles(const std::string&) { return {}; }

Result<std::optional<SecurityDescriptor>> ReadSecurity(const std::string&) { return Unsupported(); }

std::string AccountName(const std::string& sid) { return sid; }

Result<std::vector<std::string>> AdministratorsMembers() { return Unsupported(); }

CheckSystem SystemCheck() {
  return CheckSystem{
      .read = ReadSecurity,
      .name = AccountName,
      .is_admin_member = [](std::string_view) -> Result<bool> { return Unsupported(); },
  };
}

}  // namespace quarnel::acl
