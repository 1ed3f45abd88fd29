// The rule of who can change a file or directory, over descriptors as Windows and Wine give them.
#include "acl/rule.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quarnel::acl {
namespace {

constexpr char kAuthenticatedUsers[] = "S-1-5-11";
constexpr char kUsers[] = "S-1-5-32-545";
constexpr char kGuests[] = "S-1-5-32-546";
constexpr char kWineUser[] =
    "S-1-5-21-0-0-0-1000";                // the prefix's user, a member of Administrators
constexpr char kAnonymous[] = "S-1-5-7";  // Wine's owner of another Unix user's file
constexpr char kDomainUser[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr char kUnknown[] = "S-1-5-21-1-2-3-4242";
constexpr std::uint32_t kModify = 0x1301bf;             // icacls M
constexpr std::uint32_t kReadExecute = 0x1200a9;        // icacls RX
// kModify with one more bit, 0x40, the right to delete children: 0x1301bf | 0x40 = 0x1301ff. Both
// are worded "modify".
constexpr std::uint32_t kWineWorldWritable = 0x1301ff;  // o+w
constexpr std::uint8_t kOiCi = kObjectInherit | kContainerInherit;

// A SID without a name comes back unchanged, so the expected texts can hold the SID itself, as the
// row for kUnknown does.
std::string Name(const std::string& sid) {
  static const std::map<std::string, std::string> kNames = {
      {kAuthenticatedUsers, "Authenticated Users"},
      {kUsers, "Users"},
      {kGuests, "Guests"},
      {kEveryone, "Everyone"},
      {kWineUser, "VM\\root"},
      {kAnonymous, "ANONYMOUS LOGON"},
      {kDomainUser, "CORP\\alice"},
  };
  const auto it = kNames.find(sid);
  return it != kNames.end() ? it->second : sid;
}

// Makes kWineUser the one SID in these tests that is trusted through membership; the others are
// trusted by their own SID or not at all.
bool IsAdminMember(std::string_view sid) { return sid == kWineUser; }

Ace Allow(const char* sid, std::uint32_t mask, std::uint8_t flags = 0) {
  return {AceType::kAllow, flags, mask, sid};
}
Ace Deny(const char* sid, std::uint32_t mask, std::uint8_t flags = 0) {
  return {AceType::kDeny, flags, mask, sid};
}

// What a folder that an administrator creates directly under C:\ inherits from the root.
std::vector<Ace> UnderDriveRoot() {
  // All four entries are inherited and none is inherit-only, so each applies to the folder itself.
  // Only the last exposes it: the first two belong to trusted SIDs, and Users may merely read and
  // execute.
  return {
      Allow(kAdministrators, kFileAllAccess, kOiCi | kInherited),
      Allow(kLocalSystem, kFileAllAccess, kOiCi | kInherited),
      Allow(kUsers, kReadExecute, kOiCi | kInherited),
      Allow(kAuthenticatedUsers, kModify, kOiCi | kInherited),
  };
}

// Wine's descriptor of a file from its Unix mode, here 0644 (0755 for a directory: OI|CI).
std::vector<Ace> WineDefault(std::uint32_t everyone = kReadExecute, std::uint8_t flags = 0) {
  // Whether the file is exposed depends on `everyone`: the first two entries are for LocalSystem
  // and for the user that IsAdminMember accepts. `flags` goes on all three entries, and kOiCi
  // without kInheritOnly still leaves them applying to the directory itself.
  return {Allow(kLocalSystem, kFileAllAccess, flags), Allow(kWineUser, kFileAllAccess, flags),
          Allow(kEveryone, everyone, flags)};
}

// Each row is one descriptor and the exact words expected for it, so the rows fix three things
// together: who counts as exposed, with which rights, and in what order they are named. Untrusted
// owners come first, then the other SIDs in the order of their first entry that counts.
TEST(Rule, WhoCanChangeIt) {
  struct Case {
    const char* what;
    // Owner, then DACL. A DACL with no entries has to be written std::vector<Ace>{}: a bare {}
    // would make an empty optional, which is the NULL DACL and means the opposite, full control
    // for Everyone instead of nothing for anyone.
    SecurityDescriptor sd;
    std::string want;  // ChangedByText; empty: not exposed
  };
  // Entries are taken in order, and a deny entry takes rights only from allow entries that come
  // after it. Denying write and append data (0x2 | 0x4) ahead of kModify leaves 0x1301bf - 0x6 =
  // 0x1301b9. Of that, DELETE (0x10000) is the one right that changes anything, hence "Users
  // (delete)". Denying Everyone 0x130116, generic write and delete, leaves just 0xa9, reading and
  // executing, hence no finding. In the reverse order the allow entry has already given its rights
  // and nothing is taken away.
  const Case cases[] = {
      {"a folder under C:\\: the inherited Authenticated Users Modify entry applies to it",
       {kAdministrators, UnderDriveRoot()},
       "Authenticated Users (modify)"},
      {"a script in it inherits the entry without OI/CI",
       {kAdministrators, std::vector{Allow(kAdministrators, kFileAllAccess, kInherited),
                                     Allow(kAuthenticatedUsers, kModify, kInherited)}},
       "Authenticated Users (modify)"},
      {"the same entry inherit-only: for what the folder will hold, not for the folder",
       {kAdministrators,
        std::vector{Allow(kAdministrators, kFileAllAccess, kOiCi),
                    Allow(kAuthenticatedUsers, kModify, kOiCi | kInheritOnly | kInherited)}},
       ""},
      {"a locked-down layout (icacls /inheritance:r, Administrators and SYSTEM F, Users RX)",
       {kAdministrators, std::vector{Allow(kAdministrators, kFileAllAccess, kOiCi),
                                     Allow(kLocalSystem, kFileAllAccess, kOiCi),
                                     Allow(kUsers, kReadExecute, kOiCi)}},
       ""},
      {"C:\\Program Files: TrustedInstaller owns it, Users read and execute",
       {kTrustedInstaller,
        std::vector{Allow(kTrustedInstaller, kFileAllAccess), Allow(kLocalSystem, kFileAllAccess),
                    Allow(kAdministrators, kFileAllAccess), Allow(kUsers, kReadExecute),
                    Allow(kCreatorOwner, kGenericAll, kOiCi | kInheritOnly),
                    Allow(kUsers, kGenericRead | kGenericExecute, kOiCi | kInheritOnly)}},
       ""},
      {"CREATOR OWNER applying to the object matches no one",
       {kAdministrators, std::vector{Allow(kCreatorOwner, kFileAllAccess)}},
       ""},
      {"a NULL DACL gives Everyone full control",
       {kAdministrators, std::nullopt},
       "Everyone (full control)"},
      {"an empty DACL gives no one anything", {kAdministrators, std::vector<Ace>{}}, ""},
      {"an owner that is not trusted",
       {kDomainUser, std::vector{Allow(kLocalSystem, kFileAllAccess)}},
       "its owner CORP\\alice"},
      {"an owner that is not trusted, with rights of its own entry, and OWNER RIGHTS for it",
       {kDomainUser, std::vector{Allow(kDomainUser, kWriteData), Allow(kOwnerRights, kDelete),
                                 Allow(kUsers, kWriteDac)}},
       "its owner CORP\\alice (write, delete), Users (change permissions)"},
      {"no owner in the descriptor", {"", std::vector{Allow(kLocalSystem, kFileAllAccess)}}, ""},
      {"Wine's default: the prefix's user owns it, SYSTEM and the user full, Everyone read",
       {kWineUser, WineDefault()},
       ""},
      {"Wine's default directory", {kWineUser, WineDefault(kReadExecute, kOiCi)}, ""},
      {"Wine, o+w: Everyone write",
       {kWineUser, WineDefault(kWineWorldWritable)},
       "Everyone (modify)"},
      {"Wine, another Unix user's file: ANONYMOUS LOGON owns it",
       {kAnonymous, std::vector{Allow(kLocalSystem, kFileAllAccess),
                                Allow(kAnonymous, kFileAllAccess), Allow(kEveryone, kReadExecute)}},
       "its owner ANONYMOUS LOGON (full control)"},
      {"a deny entry before the allow entry of the same SID takes its rights",
       {kAdministrators,
        std::vector{Deny(kUsers, kWriteData | kAppendData), Allow(kUsers, kModify)}},
       "Users (delete)"},
      {"a deny entry for Everyone takes them from every SID",
       {kAdministrators, std::vector{Deny(kEveryone, kFileGenericWrite | kDelete),
                                     Allow(kAuthenticatedUsers, kModify)}},
       ""},
      {"a deny entry after the allow entry comes too late",
       {kAdministrators, std::vector{Allow(kUsers, kModify), Deny(kUsers, kFileAllAccess)}},
       "Users (modify)"},
      {"a deny entry for another SID takes nothing from this one",
       {kAdministrators, std::vector{Deny(kGuests, kFileAllAccess), Allow(kUsers, kModify)}},
       "Users (modify)"},
      {"an inherit-only deny entry takes nothing",
       {kAdministrators,
        std::vector{Deny(kUsers, kFileAllAccess, kOiCi | kInheritOnly), Allow(kUsers, kModify)}},
       "Users (modify)"},
      {"deny entries alone expose nothing",
       {kAdministrators, std::vector{Deny(kUsers, kFileAllAccess), Deny(kEveryone, kGenericAll)}},
       ""},
      {"generic rights are mapped",
       {kAdministrators, std::vector{Allow(kUsers, kGenericWrite), Allow(kGuests, kGenericAll)}},
       "Users (write), Guests (full control)"},
      {"reading, executing, attributes and MAXIMUM_ALLOWED change nothing",
       {kAdministrators, std::vector{Allow(kUsers, kReadExecute | 0x110 | kGenericRead),
                                     Allow(kGuests, 0x02000000)}},
       ""},
      {"the trusted may do anything",
       {kAdministrators,
        std::vector{Allow(kAdministrators, kGenericAll), Allow(kLocalSystem, kFileAllAccess),
                    Allow(kTrustedInstaller, kFileAllAccess), Allow(kWineUser, kFileAllAccess)}},
       ""},
      {"entries of one SID add up, in the order of its first entry",
       {kAdministrators, std::vector{Allow(kUsers, kWriteData), Allow(kEveryone, kWriteOwner),
                                     Allow(kUsers, kDelete | kDeleteChild)}},
       "Users (write, delete, delete children), Everyone (take ownership)"},
      {"an unknown SID by its string form",
       {kAdministrators, std::vector{Allow(kUnknown, kDeleteChild)}},
       "S-1-5-21-1-2-3-4242 (delete children)"},
      {"several of them",
       {kAdministrators, std::vector{Allow(kAuthenticatedUsers, kModify, kInherited),
                                     Allow(kEveryone, kFileGenericWrite, kInherited)}},
       "Authenticated Users (modify), Everyone (write)"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message. The checks in the loop are EXPECTs, so one wrong row
    // does not hide those after it.
    SCOPED_TRACE(c.what);
    // No exposure at all is an empty optional, which the next line compares as the empty text.
    const std::optional<Exposure> exposure = FindExposure(c.sd, IsAdminMember);
    EXPECT_EQ(exposure ? ChangedByText(*exposure, Name) : "", c.want);
  }
}

TEST(Rule, TheOwnerIsTrustedOnlyAsAMemberOfAdministrators) {
  const SecurityDescriptor wine{kWineUser, WineDefault()};
  // Same descriptor, but now nobody is a member, so the owner loses the only ground on which it
  // was trusted.
  const AdminMembership nobody = [](std::string_view) { return false; };
  const std::optional<Exposure> exposure = FindExposure(wine, nobody);
  ASSERT_TRUE(exposure.has_value());
  // The entry grants kFileAllAccess, but the exposure holds only the part of it that can change
  // something, kChangingRights. LocalSystem is missing because it is trusted, Everyone because it
  // can only read and execute.
  EXPECT_EQ(*exposure, (Exposure{kWineUser, {{kWineUser, kChangingRights}}}));
  // The cut-down mask still reads as "full control": RightsText looks at the changing rights
  // alone.
  EXPECT_EQ(ChangedByText(*exposure, Name), "its owner VM\\root (full control)");
  EXPECT_FALSE(FindExposure(wine, IsAdminMember).has_value());
  // With no membership function given, LocalSystem is trusted by its SID, while a SID that would
  // need the membership answer is not trusted.
  EXPECT_TRUE(IsTrusted(kLocalSystem, AdminMembership{}));
  EXPECT_FALSE(IsTrusted(kWineUser, AdminMembership{}));
}

TEST(Rule, RightsInWords) {
  // The rows fix when rights are summed up in one word and when they are listed. Write with delete
  // is "modify", and deleting children adds nothing to that. Once a right over permissions joins
  // in, short of full control, the parts are spelled out: "write, delete, change permissions".
  // Appending alone already counts as "write", and a mask that only reads and executes gives the
  // empty text.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {kFileAllAccess, "full control"},
      {kChangingRights, "full control"},
      {kModify, "modify"},
      {kModify | kDeleteChild, "modify"},
      {kWriteData | kAppendData | kDelete | kWriteDac, "write, delete, change permissions"},
      {kFileGenericWrite, "write"},
      {kAppendData, "write"},
      {kDelete, "delete"},
      {kDeleteChild, "delete children"},
      {kWriteDac, "change permissions"},
      {kWriteOwner, "take ownership"},
      {kWriteDac | kWriteOwner, "change permissions, take ownership"},
      {kReadExecute, ""},
  };
  for (const auto& [rights, want] : cases) {
    // Prints the mask in hex, the form in which the constants above are written.
    EXPECT_EQ(RightsText(rights), want) << std::hex << rights;
  }
}

TEST(Rule, GenericRightsMapAsFilesMapThem) {
  EXPECT_EQ(MapGenericRights(kGenericAll), kFileAllAccess);
  // Only the generic bit is replaced; a specific right beside it, here kDelete, is kept.
  EXPECT_EQ(MapGenericRights(kGenericWrite | kDelete), kFileGenericWrite | kDelete);
  // 0x120089 for reading and 0x1200a0 for executing share their standard rights, so together they
  // make 0x1200a9, the value of kReadExecute.
  EXPECT_EQ(MapGenericRights(kGenericRead | kGenericExecute), 0x1200a9u);
  // A mask without generic bits passes through unchanged, so mapping a mask that is already mapped
  // does no harm.
  EXPECT_EQ(MapGenericRights(kModify), kModify);
}

}  // namespace
}  // namespace quarnel::acl
