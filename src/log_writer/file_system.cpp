// What File is on every system; the backends (file_system_posix.cpp, file_system_win.cpp) open,
// write and close it.
#include "log_writer/file_system.h"

#include <utility>

namespace quarnel::log_writer::fs {

File::File() = default;
File::File(NativePtr native, std::string path)
    : native_(std::move(native)), path_(std::move(path)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close().IgnoreError();
    native_ = std::move(o.native_);
    path_ = std::move(o.path_);
  }
  return *this;
}
File::~File() { Close().IgnoreError(); }

}  // namespace quarnel::log_writer::fs
