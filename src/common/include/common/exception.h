// What a thread boundary says of the exception it stopped.
#pragma once

#include <string>

namespace quarnel {

// The exception being handled, as a record's text says it: its what() for a std::exception,
// "an exception of unknown type" for anything else. Call it only inside a catch block.
std::string CurrentExceptionText();

}  // namespace quarnel
