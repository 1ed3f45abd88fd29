/*
 * Rethrows the current exception to read its text, so it must be called while one is being
 * handled: a bare throw otherwise terminates the program.
 */
#include "common/exception.h"

#include <exception>

namespace quarnel {

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace quarnel
