// Starts that hand handles to a child, for the Windows files of this library.
#pragma once

#include <mutex>

namespace quarnel::process {

// Held from making a child's handles inheritable until they are closed again. The handle list
// of a start keeps every other inheritable handle of the daemon out of that child; where the
// list is dropped (Wine, for a batch file), a child would inherit the handles of any other start
// in progress, and hold another child's pipes open: one start at a time has inheritable handles.
std::mutex& InheritableHandlesLock();

}  // namespace quarnel::process
