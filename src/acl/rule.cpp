/*
 * Works out from a security descriptor who, besides trusted accounts, can change a file or
 * directory, and puts the answer into words. FindExposure walks the DACL in order, maps generic
 * rights to file rights, subtracts what earlier deny entries took, and gathers the rest by SID.
 * ChangedByText turns the resulting Exposure into one line, with RightsText naming the rights.
 */
#include "acl/rule.h"

#include <algorithm>
#include <utility>

namespace quarnel::acl {
namespace {

// The rights that deny entries met so far take from every member of a SID.
class Denials {
 public:
  void Add(const std::string& sid, std::uint32_t rights) {
    for (auto& [denied_sid, denied] : denied_) {
      if (denied_sid == sid) {
        denied |= rights;
        return;
      }
    }
    denied_.emplace_back(sid, rights);
  }
  // What they take from every member of `sid`: its own denials and Everyone's.
  std::uint32_t Of(const std::string& sid) const {
    std::uint32_t rights = 0;
    for (const auto& [denied_sid, denied] : denied_) {
      // Denials of other groups are not counted, since a member of `sid` need not belong to them.
      // A grant may thus be reported that some members cannot use in full.
      if (denied_sid == sid || denied_sid == kEveryone) rights |= denied;
    }
    return rights;
  }

 private:
  std::vector<std::pair<std::string, std::uint32_t>> denied_;
};

void AddGrant(std::vector<Grant>& grants, const std::string& sid, std::uint32_t rights) {
  const auto it =
      std::find_if(grants.begin(), grants.end(), [&](const Grant& g) { return g.sid == sid; });
  if (it != grants.end()) {
    it->rights |= rights;
  } else {
    grants.push_back({sid, rights});
  }
}

// The SID an entry that applies to the object stands for; empty when it matches no one.
const std::string& EntrySid(const Ace& ace, const SecurityDescriptor& sd) {
  // Static, because the function returns a reference that must stay valid after it returns.
  static const std::string kNoOne;
  // The owner may be empty, in which case the caller skips the entry.
  if (ace.sid == kOwnerRights) return sd.owner;
  if (ace.sid == kCreatorOwner || ace.sid == kCreatorGroup) return kNoOne;
  return ace.sid;
}

}  // namespace

bool IsTrusted(std::string_view sid, const AdminMembership& is_admin_member) {
  if (sid == kLocalSystem || sid == kAdministrators || sid == kTrustedInstaller) return true;
  // Without a membership callback, just the three fixed SIDs count as trusted.
  return is_admin_member && is_admin_member(sid);
}

std::uint32_t MapGenericRights(std::uint32_t mask) {
  // The generic bits are cleared and replaced by the file rights they stand for; specific bits
  // already in the mask are kept. Without this, a mask of kGenericAll alone would lose everything
  // when FindExposure cuts it to kChangingRights.
  std::uint32_t rights = mask & ~(kGenericAll | kGenericExecute | kGenericWrite | kGenericRead);
  if ((mask & kGenericAll) != 0) rights |= kFileAllAccess;
  if ((mask & kGenericExecute) != 0) rights |= kFileGenericExecute;
  if ((mask & kGenericWrite) != 0) rights |= kFileGenericWrite;
  if ((mask & kGenericRead) != 0) rights |= kFileGenericRead;
  return rights;
}

std::optional<Exposure> FindExposure(const SecurityDescriptor& sd,
                                     const AdminMembership& is_admin_member) {
  Exposure exposure;
  // By default an owner may rewrite the DACL, so an untrusted one is an exposure even if no entry
  // grants it anything.
  if (!sd.owner.empty() && !IsTrusted(sd.owner, is_admin_member)) exposure.owner = sd.owner;
  // No DACL at all means full access for everyone. A DACL without entries is the opposite: the
  // loop below finds nothing and no grant is reported.
  if (!sd.dacl) {
    exposure.grants.push_back({kEveryone, kChangingRights});
    return exposure;
  }
  Denials denials;
  for (const Ace& ace : *sd.dacl) {
    // An inherit-only entry applies to children created later, not to this object.
    if ((ace.flags & kInheritOnly) != 0) continue;
    const std::string& sid = EntrySid(ace, sd);
    if (sid.empty()) continue;
    const std::uint32_t rights = MapGenericRights(ace.mask) & kChangingRights;
    if (ace.type == AceType::kDeny) {
      denials.Add(sid, rights);
      continue;
    }
    // Only denials met before this entry count, as Windows reads entries in order. If Everyone is
    // denied kDelete first, a later grant of kWriteData | kDelete leaves kWriteData; with the two
    // entries swapped, both rights stay.
    const std::uint32_t left = rights & ~denials.Of(sid);
    if (left != 0 && !IsTrusted(sid, is_admin_member)) AddGrant(exposure.grants, sid, left);
  }
  if (!exposure.owner && exposure.grants.empty()) return std::nullopt;
  return exposure;
}

std::string RightsText(std::uint32_t rights) {
  rights &= kChangingRights;
  if (rights == kChangingRights) return "full control";
  constexpr std::uint32_t kModify = kWriteData | kAppendData | kDelete;
  // kDeleteChild does not prevent "modify" and is then not mentioned. With kWriteDac or
  // kWriteOwner the rights are listed one by one instead, so that the power over permissions
  // shows.
  if ((rights & kModify) == kModify && (rights & (kWriteDac | kWriteOwner)) == 0) return "modify";
  static constexpr std::pair<std::uint32_t, const char*> kWords[] = {
      {kWriteData | kAppendData, "write"}, {kDelete, "delete"},
      {kDeleteChild, "delete children"},   {kWriteDac, "change permissions"},
      {kWriteOwner, "take ownership"},
  };
  std::string text;
  for (const auto& [bits, word] : kWords) {
    // One bit of a pair is enough: kAppendData alone reads "write".
    if ((rights & bits) == 0) continue;
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

std::string ChangedByText(const Exposure& exposure, const SidNamer& name) {
  std::string text;
  const auto add = [&](const std::string& part, const std::uint32_t* rights) {
    if (!text.empty()) text += ", ";
    text += part;
    if (rights != nullptr) text += " (" + RightsText(*rights) + ")";
  };
  // Finds the owner's own grant, so that the owner is named once, with its rights. Without an
  // owner nothing matches, `owner_grant` is end(), and the loop below skips no grant.
  const auto owner_grant =
      std::find_if(exposure.grants.begin(), exposure.grants.end(),
                   [&](const Grant& g) { return exposure.owner && g.sid == *exposure.owner; });
  if (exposure.owner) {
    add("its owner " + name(*exposure.owner),
        owner_grant != exposure.grants.end() ? &owner_grant->rights : nullptr);
  }
  for (auto it = exposure.grants.begin(); it != exposure.grants.end(); ++it) {
    if (it != owner_grant) add(name(it->sid), &it->rights);
  }
  return text;
}

}  // namespace quarnel::acl
