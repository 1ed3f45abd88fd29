// The check's view of the real system: security descriptors by GetNamedSecurityInfoW, names by
// LookupAccountSidW, the members of the local Administrators group by NetLocalGroupGetMembers,
// the files of a directory by FindFirstFileExW.
// Only the Windows build reads them; elsewhere every read fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "acl/check.h"
#include "acl/rule.h"
#include "common/error.h"

namespace quarnel::acl {

// ReadSecurity, AccountName, and membership in the local Administrators group, whose members
// are read once, at the first question, and kept.
CheckSystem SystemCheck();

// The files of a directory, not its subdirectories, as full paths (a ListFiles); none when it
// cannot be listed.
std::vector<std::string> DirectoryFiles(const std::string& dir);

// The owner and DACL of a file or directory; std::nullopt when it does not exist (nor does
// its directory). Errors: the system's text ("Access is denied."), with its code.
Result<std::optional<SecurityDescriptor>> ReadSecurity(const std::string& path);

// The account or group's name: "DOMAIN\name", or the name alone for a well-known group and a
// group of BUILTIN ("Everyone", "Authenticated Users", "Users"); the SID's string form when it
// has none (LookupAccountSidW fails).
std::string AccountName(const std::string& sid);

// The SIDs of the members of the local Administrators group (found by its well-known SID,
// whatever its name), as NetLocalGroupGetMembers gives them. Where it names no member's SID
// (level 0, as under Wine), the members' names (level 3), each looked up.
Result<std::vector<std::string>> AdministratorsMembers();

}  // namespace quarnel::acl
