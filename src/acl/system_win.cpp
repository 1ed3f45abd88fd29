// The Win32 glue of the check: security descriptors, account names, the Administrators group.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acl/system.h"
#include "common/path.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"
// After windows.h:
#include <aclapi.h>
#include <lm.h>
#include <sddl.h>

namespace quarnel::acl {
namespace {

constexpr path::Style kWindows = path::Style::kWindows;

// netapi32.dll, loaded the first time the members of Administrators are asked for: linked to the
// executable, it would be loaded at every start of quarnel.exe, the Ctrl+C helper's included,
// and Wine takes some 8 ms over it and what it brings along. Never unloaded.
struct NetApi {
  decltype(&::NetLocalGroupGetMembers) get_members = nullptr;
  decltype(&::NetApiBufferFree) free_buffer = nullptr;
  DWORD load_error = 0;
};

// The local static makes the load happen once, even if threads race to it. A failure is kept as
// well: later calls see the same `load_error` and do not try again.
const NetApi& LoadNetApi() {
  static const NetApi kApi = [] {
    NetApi api;
    const HMODULE module = ::LoadLibraryW(L"netapi32.dll");
    if (module == nullptr) {
      api.load_error = ::GetLastError();
      return api;
    }
    // GetProcAddress gives a FARPROC; the functions' own types are what the module holds.
    api.get_members = reinterpret_cast<decltype(&::NetLocalGroupGetMembers)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "NetLocalGroupGetMembers")));
    api.free_buffer = reinterpret_cast<decltype(&::NetApiBufferFree)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "NetApiBufferFree")));
    if (api.get_members == nullptr || api.free_buffer == nullptr) api.load_error = ::GetLastError();
    return api;
  }();
  return kApi;
}

// Lets win::UniqueHandle own a buffer allocated by netapi32, which has to be given back through
// NetApiBufferFree.
struct NetApiBufferTraits {
  using Type = void*;
  static Type Null() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { LoadNetApi().free_buffer(h); }
};
using NetApiBuffer = win::UniqueHandle<NetApiBufferTraits>;

// A path the system takes whatever its length: a long absolute one gets the "\\?\" prefix
// (the plan's paths are cleaned, as such a path must be).
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = win::Widen(path);
  // The length is measured after widening, since the limit counts UTF-16 units and not UTF-8
  // bytes. MAX_PATH (260) includes the terminating null, so 259 units still fit and 260 need the
  // prefix. A relative path is left alone because the prefix turns off the resolving it needs.
  if (wide.size() < MAX_PATH || !path::IsAbs(path, kWindows)) return wide;
  // Already in the "\\?\" or "\\.\" form; a second prefix would break it.
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  // A share needs the UNC form, with its own two backslashes dropped: "\\server\share\x" becomes
  // "\\?\UNC\server\share\x".
  if (wide.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

// An empty result means the SID could not be converted; callers must test for it, as no error is
// passed on.
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  const win::LocalMemory owned(text);
  return win::Narrow(text);
}

// The SID of an entry of the kinds a DACL grants or denies by; nullptr for other kinds.
// Conditional (callback) and object allow entries count as allow entries; their deny twins are
// left out, so that a condition never hides a grant.
PSID EntrySid(const ACE_HEADER* header, AceType& type) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      type = AceType::kAllow;
      // SidStart is the first word of a SID stored inside the entry itself. The pointer returned
      // leads into the DACL and is good only as long as the descriptor is.
      return const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->SidStart);
    case ACCESS_DENIED_ACE_TYPE:
      type = AceType::kDeny;
      return const_cast<DWORD*>(&reinterpret_cast<const ACCESS_DENIED_ACE*>(header)->SidStart);
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
      // The two GUIDs of an object entry are optional, and the SID follows directly after those
      // present. It starts at the place of ObjectType when neither flag is set, 16 bytes later
      // with one and 32 with both, so the struct's SidStart is right only in the last case.
      const BYTE* sid = reinterpret_cast<const BYTE*>(&ace->ObjectType);
      if ((ace->Flags & ACE_OBJECT_TYPE_PRESENT) != 0) sid += sizeof(GUID);
      if ((ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) sid += sizeof(GUID);
      type = AceType::kAllow;
      return const_cast<BYTE*>(sid);
    }
    default:
      return nullptr;
  }
}

// Converts the entries in DACL order, which FindExposure relies on to tell which denials come
// before a grant.
Result<std::vector<Ace>> Entries(PACL dacl) {
  std::vector<Ace> entries;
  entries.reserve(dacl->AceCount);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return win::LastError();
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    AceType type = AceType::kAllow;
    const PSID sid = EntrySid(header, type);
    if (sid == nullptr) continue;
    // The mask follows the header in every kind of entry.
    const ACCESS_MASK mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
    std::string text = SidText(sid);
    // One unreadable SID fails the whole DACL: leaving the entry out could hide a grant.
    if (text.empty())
      return Error("entry " + std::to_string(i) + " of the DACL holds no valid SID");
    entries.push_back({type, header->AceFlags, mask, std::move(text)});
  }
  return entries;
}

struct AccountLookup {
  std::wstring name;
  std::wstring domain;
  SID_NAME_USE use = SidTypeUnknown;
};

// Asks twice: the first call, without buffers, is expected to fail and give the sizes, the second
// fills the strings. An account that cannot be found fails the first call with another code and
// gives nullopt.
std::optional<AccountLookup> LookupSid(PSID sid) {
  DWORD name_size = 0, domain_size = 0;
  SID_NAME_USE use = SidTypeUnknown;
  ::LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size, &use);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || name_size == 0) return std::nullopt;
  std::wstring name(name_size, L'\0'), domain(domain_size, L'\0');
  if (!::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size,
                           &use)) {
    return std::nullopt;
  }
  // The first call's sizes include the terminating null, those of a successful second call do not.
  // For "Guest" that is 6, then 5, so the resize cuts the null off.
  name.resize(name_size);
  domain.resize(domain_size);
  return AccountLookup{std::move(name), std::move(domain), use};
}

// The SID of an account name; empty when it names none.
std::string LookupName(const std::wstring& name) {
  // Two calls as in LookupSid, with `sid_size` in bytes. The domain is not used, but the second
  // call wants a buffer for it.
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use = SidTypeUnknown;
  ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || sid_size == 0) return {};
  std::vector<BYTE> sid(sid_size);
  std::wstring domain(domain_size, L'\0');
  if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(),
                            &domain_size, &use)) {
    return {};
  }
  return SidText(sid.data());
}

// The Net functions return their status and do not set the last error, so the code is taken from
// `status`.
Error NetError(const char* call, NET_API_STATUS status) {
  return Error(std::string(call) + ": " + win::ErrorText(status), status);
}

// The members of `group` at NetLocalGroupGetMembers' `level` (0: SIDs, 3: names), whole.
Result<NetApiBuffer> GroupMembers(const std::wstring& group, DWORD level, DWORD& count) {
  const NetApi& api = LoadNetApi();
  if (api.get_members == nullptr) {
    return win::PrefixedError("loading netapi32.dll: ", api.load_error);
  }
  BYTE* buffer = nullptr;
  DWORD total = 0;
  const NET_API_STATUS status = api.get_members(nullptr, group.c_str(), level, &buffer,
                                                MAX_PREFERRED_LENGTH, &count, &total, nullptr);
  // Takes ownership before the status is looked at, so that a buffer handed out along with an
  // error is freed too.
  NetApiBuffer owned(buffer);
  if (status != NERR_Success) return NetError("NetLocalGroupGetMembers", status);
  return owned;
}

}  // namespace

// Lists the files directly in `dir`, as full paths. A directory that cannot be opened gives an
// empty list, just like one without files.
std::vector<std::string> DirectoryFiles(const std::string& dir) {
  std::vector<std::string> files;
  WIN32_FIND_DATAW data{};
  const win::FindHandle search(
      ::FindFirstFileExW(SystemPath(path::Join(dir, "*", kWindows)).c_str(), FindExInfoBasic, &data,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!search) return files;
  // The search has already put its first entry into `data`, so the body runs before FindNextFileW
  // is asked for another.
  do {
    // This also leaves out "." and "..", which are listed as directories.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      files.push_back(path::Join(dir, win::Narrow(data.cFileName), kWindows));
    }
  } while (::FindNextFileW(search.get(), &data));
  return files;
}

// Has three outcomes: an error, an empty optional when the path does not exist, or the owner and
// DACL as text SIDs and plain entries that no longer depend on system memory.
Result<std::optional<SecurityDescriptor>> ReadSecurity(const std::string& path) {
  std::wstring wide = SystemPath(path);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD code = ::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &sd);
  // `owner` and `dacl` point into this one block, so it must stay alive until both are converted.
  const win::LocalMemory owned(sd);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return std::optional<SecurityDescriptor>();
  }
  if (code != ERROR_SUCCESS) return win::ErrorFromCode(code);
  SecurityDescriptor model;
  if (owner != nullptr) {
    model.owner = SidText(owner);
    if (model.owner.empty()) return Error("the owner is no valid SID");
  }
  // A null DACL leaves `model.dacl` unset, which FindExposure takes as full access for Everyone. A
  // DACL with no entries becomes an empty vector, which grants nothing. The two must not be
  // merged.
  if (dacl != nullptr) {
    Result<std::vector<Ace>> entries = Entries(dacl);
    if (!entries.ok()) return entries.error();
    model.dacl = std::move(entries.value());
  }
  return std::optional<SecurityDescriptor>(std::move(model));
}

// Falls back to the SID's text whenever it cannot be parsed or looked up, so the caller has
// something to show in any case.
std::string AccountName(const std::string& sid) {
  PSID binary = nullptr;
  if (!::ConvertStringSidToSidW(win::Widen(sid).c_str(), &binary)) return sid;
  const win::LocalMemory owned(binary);
  const std::optional<AccountLookup> account = LookupSid(binary);
  if (!account) return sid;
  const bool bare = account->domain.empty() || account->use == SidTypeWellKnownGroup ||
                    sid.starts_with("S-1-5-32-");
  return win::Narrow(bare ? account->name : account->domain + L"\\" + account->name);
}

Result<std::vector<std::string>> AdministratorsMembers() {
  PSID admins = nullptr;
  if (!::ConvertStringSidToSidW(win::Widen(kAdministrators).c_str(), &admins)) {
    return win::LastError();
  }
  const win::LocalMemory owned(admins);
  // The group's name depends on the language of Windows, and NetLocalGroupGetMembers takes a name,
  // so it is looked up from the fixed SID.
  const std::optional<AccountLookup> group = LookupSid(admins);
  if (!group)
    return Error("LookupAccountSidW " + std::string(kAdministrators) + ": " +
                 win::LastError().text());

  std::vector<std::string> members;
  DWORD count = 0;
  Result<NetApiBuffer> sids = GroupMembers(group->name, 0, count);
  if (!sids.ok()) return sids.error();
  // `info0` and the SIDs it points to lie in the buffer owned by `sids`, which has to outlive the
  // loop.
  const auto* info0 = static_cast<const LOCALGROUP_MEMBERS_INFO_0*>(sids.value().get());
  for (DWORD i = 0; i < count; ++i) members.push_back(SidText(info0[i].lgrmi0_sid));
  // An empty list is not taken as final: the members are asked for once more by name. A group that
  // is really empty costs this second call and ends as an empty list.
  if (!members.empty()) return members;

  Result<NetApiBuffer> names = GroupMembers(group->name, 3, count);
  if (!names.ok()) return names.error();
  const auto* info3 = static_cast<const LOCALGROUP_MEMBERS_INFO_3*>(names.value().get());
  for (DWORD i = 0; i < count; ++i) {
    // Names that no longer lead to a SID are left out and do not fail the whole list.
    std::string sid = LookupName(info3[i].lgrmi3_domainandname);
    if (!sid.empty()) members.push_back(std::move(sid));
  }
  return members;
}

CheckSystem SystemCheck() {
  // Read at the first question, and kept for the checker's life.
  auto members = std::make_shared<std::optional<Result<std::vector<std::string>>>>();
  // The callback captures a shared pointer, so copies of it share one cached list.
  return CheckSystem{
      .read = ReadSecurity,
      .name = AccountName,
      .is_admin_member = [members](std::string_view sid) -> Result<bool> {
        // A failure is cached like a list, so each later question gets the same error without a
        // new attempt. The cache has no lock; questions must come one at a time.
        if (!*members) *members = AdministratorsMembers();
        const Result<std::vector<std::string>>& known = **members;
        if (!known.ok()) return known.error();
        // Compares SID text exactly against the direct members. A group inside Administrators
        // matches by its own SID, but the accounts in that group do not.
        return std::find(known.value().begin(), known.value().end(), sid) != known.value().end();
      },
  };
}

}  // namespace quarnel::acl
