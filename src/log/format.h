// printf-style substitution for ErrErrf.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "log/log.h"

namespace quarnel::log {

// Each conversion takes the next argument: %v its default text (numbers in decimal, texts as
// they are, floats in their shortest form), %s a text, %d an integer, %q a text quoted with
// escapes, %t a boolean, %f a float with six decimals, %% a percent sign. Other text is
// copied. A conversion without an argument gives "%!d(MISSING)", an argument of the wrong
// kind "%!d(string=abc)", arguments left over "%!(EXTRA int=1, string=x)".
std::string Sprintf(std::string_view format, std::span<const FormatArg> args);

}  // namespace quarnel::log
