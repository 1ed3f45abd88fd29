// Reading string values from Wine's registry.
#include "registry_win.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "win/windows.h"

namespace quarnel::service_host {
namespace {

// The key is deleted at the start too, since a failed ASSERT leaves the test before the deletion
// at its end.
TEST(RegistryRead, TakesOnlyStringValuesUnexpanded) {
  const wchar_t* path = L"Software\\quarnel-tests\\registry-read";
  ::RegDeleteKeyW(HKEY_CURRENT_USER, path);
  const wchar_t sz[] = L"5000";
  const wchar_t expand[] = L"%SystemRoot%\\x";
  // The space after \0 is needed: "\034" would be read as one octal character. The value is stored
  // with its full size, and reading must stop at the first NUL.
  const wchar_t with_nul[] = L"12\0 34";
  // The same number as in the string value, so a conversion to text would show up as "5000".
  const DWORD dword = 5000;
  // With its terminator this takes 602 bytes, so a reader with a small fixed buffer would fail on
  // it or cut it.
  const std::wstring longer(300, L'7');
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path, L"sz", REG_SZ, sz, sizeof(sz)), 0);
  ASSERT_EQ(
      ::RegSetKeyValueW(HKEY_CURRENT_USER, path, L"expand", REG_EXPAND_SZ, expand, sizeof(expand)),
      0);
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path, L"nul", REG_SZ, with_nul, sizeof(with_nul)),
            0);
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path, L"dword", REG_DWORD, &dword, sizeof(dword)),
            0);
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path, L"long", REG_SZ, longer.c_str(),
                              static_cast<DWORD>((longer.size() + 1) * sizeof(wchar_t))),
            0);
  EXPECT_EQ(ReadStringValue(HKEY_CURRENT_USER, path, L"sz"), "5000");
  EXPECT_EQ(ReadStringValue(HKEY_CURRENT_USER, path, L"expand"), "%SystemRoot%\\x");
  EXPECT_EQ(ReadStringValue(HKEY_CURRENT_USER, path, L"nul"), "12");
  EXPECT_EQ(ReadStringValue(HKEY_CURRENT_USER, path, L"long"), std::string(300, '7'));
  EXPECT_EQ(ReadStringValue(HKEY_CURRENT_USER, path, L"dword"), std::nullopt);
  EXPECT_EQ(ReadStringValue(HKEY_CURRENT_USER, path, L"missing"), std::nullopt);
  // A missing key gives the same answer as a missing value.
  EXPECT_EQ(ReadStringValue(HKEY_CURRENT_USER, L"Software\\quarnel-tests\\none", L"sz"),
            std::nullopt);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, path);
}

}  // namespace
}  // namespace quarnel::service_host
