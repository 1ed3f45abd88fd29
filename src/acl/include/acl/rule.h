// Who can change a file or directory, over a small model of its security descriptor: the owner
// and the DACL's entries. Portable and pure; the Win32 glue (system.h) reads the model from the
// file system.
//
// A file or directory is exposed when its owner is not trusted, or when an allow entry that
// applies to the object itself (not inherit-only) grants a right that changes it to someone
// who is not trusted. Trusted are LocalSystem, Administrators, TrustedInstaller and the members
// of the local Administrators group (a question the caller answers). A NULL DACL gives Everyone
// full control.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::acl {

// ---- The model ---------------------------------------------------------------------------------

// Access rights of files and directories, with Windows' values.
inline constexpr std::uint32_t kWriteData = 0x2;       // FILE_WRITE_DATA, FILE_ADD_FILE
inline constexpr std::uint32_t kAppendData = 0x4;      // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
inline constexpr std::uint32_t kDeleteChild = 0x40;    // FILE_DELETE_CHILD
inline constexpr std::uint32_t kDelete = 0x10000;      // DELETE
inline constexpr std::uint32_t kWriteDac = 0x40000;    // WRITE_DAC
inline constexpr std::uint32_t kWriteOwner = 0x80000;  // WRITE_OWNER
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericRead = 0x80000000;
// FILE_ALL_ACCESS, and the generic rights as files map them (FILE_GENERIC_*).
inline constexpr std::uint32_t kFileAllAccess = 0x1f01ff;
inline constexpr std::uint32_t kFileGenericRead = 0x120089;
inline constexpr std::uint32_t kFileGenericWrite = 0x120116;
inline constexpr std::uint32_t kFileGenericExecute = 0x1200a0;

// The rights that change a file or directory: its data (or, of a directory, what it holds),
// its existence, its DACL or its owner. Writing attributes or extended attributes is not among
// them, nor is MAXIMUM_ALLOWED, which an access request asks for and no entry grants.
inline constexpr std::uint32_t kChangingRights =
    kWriteData | kAppendData | kDeleteChild | kDelete | kWriteDac | kWriteOwner;

// Entry flags, with Windows' values.
inline constexpr std::uint8_t kObjectInherit = 0x1;
inline constexpr std::uint8_t kContainerInherit = 0x2;
inline constexpr std::uint8_t kNoPropagateInherit = 0x4;
inline constexpr std::uint8_t kInheritOnly = 0x8;
inline constexpr std::uint8_t kInherited = 0x10;

// Well-known SIDs, in their string form.
inline constexpr char kLocalSystem[] = "S-1-5-18";
inline constexpr char kAdministrators[] = "S-1-5-32-544";
inline constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr char kEveryone[] = "S-1-1-0";
inline constexpr char kCreatorOwner[] = "S-1-3-0";
inline constexpr char kCreatorGroup[] = "S-1-3-1";
inline constexpr char kOwnerRights[] = "S-1-3-4";

enum class AceType { kAllow, kDeny };

// One entry of a DACL. The SID in its string form ("S-1-5-11").
struct Ace {
  AceType type = AceType::kAllow;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::string sid;

  friend bool operator==(const Ace&, const Ace&) = default;
};

struct SecurityDescriptor {
  std::string owner;                     // empty: the descriptor names none
  std::optional<std::vector<Ace>> dacl;  // std::nullopt: a NULL DACL

  friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// ---- The rule ----------------------------------------------------------------------------------

// Whether an account or group (a SID's string form) is a member of the local Administrators
// group.
using AdminMembership = std::function<bool(std::string_view sid)>;

// LocalSystem, Administrators, TrustedInstaller, or a member of Administrators.
bool IsTrusted(std::string_view sid, const AdminMembership& is_admin_member);

// The rights an entry's mask gives a file: the generic rights mapped as files map them.
std::uint32_t MapGenericRights(std::uint32_t mask);

// Someone who is not trusted and the rights of kChangingRights that the DACL gives them.
struct Grant {
  std::string sid;
  std::uint32_t rights = 0;

  friend bool operator==(const Grant&, const Grant&) = default;
};

struct Exposure {
  std::optional<std::string> owner;  // the owner, when it is not trusted
  std::vector<Grant> grants;         // in the order of each one's first entry

  friend bool operator==(const Exposure&, const Exposure&) = default;
};

// Who can change the object, std::nullopt when only the trusted can. Each allow entry that
// applies to the object counts with the changing rights of its mask (generic rights mapped),
// less those that a deny entry before it, for the same SID or for Everyone, takes from every
// member of that SID; deny entries count for nothing else, and inherit-only entries not at
// all. Entries of one SID add up. CREATOR OWNER and CREATOR GROUP in an entry that applies to
// the object match no one; OWNER RIGHTS stands for the owner. A NULL DACL gives Everyone full
// control.
std::optional<Exposure> FindExposure(const SecurityDescriptor& sd,
                                     const AdminMembership& is_admin_member);

// ---- Words for operators -----------------------------------------------------------------------

// The changing rights in words: "full control" for all of them; "modify" for write, append and
// delete without the DACL or the owner (with or without deleting children); otherwise, in this
// order and joined by ", ": "write" (write or append data; of a directory, add a file or a
// subdirectory), "delete", "delete children", "change permissions", "take ownership". Empty for
// none.
std::string RightsText(std::uint32_t rights);

// A SID's name for operators; the SID's string form when it has none.
using SidNamer = std::function<std::string(const std::string& sid)>;

// Who can change the object and how: "its owner DOMAIN\user" first when the owner is not
// trusted (with its rights in parentheses when entries give it some), then each grant,
// "Authenticated Users (modify)", joined by ", ".
std::string ChangedByText(const Exposure& exposure, const SidNamer& name);

}  // namespace quarnel::acl
