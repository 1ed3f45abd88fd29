// quarnel.exe as operators install it, read as Windows tools read it: its version resource says
// the project's version (QUARNEL_VERSION, from project(quarnel VERSION ...)), and it carries its
// application manifest.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture_win.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel {
namespace {

std::wstring QuarnelPath() { return win::Widen(test::ExeDir() + "\\quarnel.exe"); }

// An image loaded for its resources only: none of its code runs.
struct LibraryTraits {
  using Type = HMODULE;
  static Type Null() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::FreeLibrary(h); }
};

std::string Dotted(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
                unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
  return text;
}

// The value at `key` of a version resource, as UTF-8; "" when it has none.
std::string VersionText(const std::vector<char>& info, const std::wstring& key) {
  void* value = nullptr;
  UINT units = 0;
  if (!::VerQueryValueW(info.data(), key.c_str(), &value, &units) || units == 0) return "";
  return win::Narrow(std::wstring(static_cast<const wchar_t*>(value), units - 1));
}

TEST(QuarnelImage, ItsVersionResourceSaysTheProjectsVersion) {
  DWORD unused = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(QuarnelPath().c_str(), &unused);
  ASSERT_NE(size, 0u) << win::ErrorText(::GetLastError());
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(QuarnelPath().c_str(), 0, size, info.data()))
      << win::ErrorText(::GetLastError());

  void* value = nullptr;
  UINT bytes = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &value, &bytes));
  ASSERT_EQ(bytes, sizeof(VS_FIXEDFILEINFO));
  const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(Dotted(fixed.dwFileVersionMS, fixed.dwFileVersionLS), QUARNEL_VERSION ".0");
  EXPECT_EQ(Dotted(fixed.dwProductVersionMS, fixed.dwProductVersionLS), QUARNEL_VERSION ".0");

  // The texts, in the language and code page that the resource names for them.
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &bytes));
  ASSERT_GE(bytes, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t table[32];
  std::swprintf(table, 32, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  EXPECT_EQ(VersionText(info, std::wstring(table) + L"FileVersion"), QUARNEL_VERSION);
  EXPECT_EQ(VersionText(info, std::wstring(table) + L"ProductVersion"), QUARNEL_VERSION);
  EXPECT_EQ(VersionText(info, std::wstring(table) + L"ProductName"), "quarnel");
  EXPECT_EQ(VersionText(info, std::wstring(table) + L"FileDescription"), QUARNEL_DESCRIPTION);
  EXPECT_EQ(VersionText(info, std::wstring(table) + L"OriginalFilename"), "quarnel.exe");
}

TEST(QuarnelImage, ItCarriesItsManifestForWindows10And11AsInvoker) {
  const win::UniqueHandle<LibraryTraits> image(::LoadLibraryExW(
      QuarnelPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(image) << win::ErrorText(::GetLastError());
  // Id 1 is the manifest that Windows reads when it starts the process.
  const HRSRC found = ::FindResourceW(image.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr) << win::ErrorText(::GetLastError());
  const HGLOBAL loaded = ::LoadResource(image.get(), found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(image.get(), found));
  EXPECT_NE(manifest.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker")"), std::string::npos)
      << manifest;
}

}  // namespace
}  // namespace quarnel
