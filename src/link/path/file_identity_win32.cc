/*
 * Gets file identities from Windows for the check that a local file is not the serial device.
 * identity_of_path() opens a handle and passes it to identity_of(), and refuse_if_the_device()
 * compares two identities only when is_known() holds for both.
 */
#include "link/path/file_identity_win32.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/path/file_identity.h"
#include "link/path/wide_path_win32.h"

namespace vantrel {

file_identity identity_of(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return {};
  // A high half of 1 and a low half of 2 give 0x100000002.
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return {.device = info.dwVolumeSerialNumber, .inode = index};
}

file_identity identity_of_path(const std::string& path) {
  const std::optional<std::wstring> wide = wide_path(path);
  if (!wide || wide->empty()) return {};
  // No access asked: a file that another program holds open without sharing is still told.
  const HANDLE handle = CreateFileW(
      wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const file_identity identity = identity_of(handle);
  CloseHandle(handle);
  return identity;
}

bool is_known(const file_identity& identity) {
  // The identity of a COM port has device and inode 0, so only the character device flag marks it
  // as known.
  return identity.device != 0 || identity.inode != 0 || identity.character_device;
}

void refuse_if_the_device(std::string_view object, const file_identity& file,
                          const file_identity& device) {
  // Without this test two unknown identities would match, zero for zero, and an unrelated file
  // would be refused.
  if (is_known(file) && is_known(device)) refuse_the_device_itself(object, file, device);
}

}  // namespace vantrel
