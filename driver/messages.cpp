/*
 * Writes one run's messages to standard error from the object's fixed arrays, so reporting needs
 * no allocation. Complain builds a prefixed line in line_, while NameOutput and Shown escape names
 * into their own arrays through ShowName. Once Silence has been called, nothing is written.
 */
#include "driver/messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/streams.h"

void RunMessages::Complain(const char* format, ...) {
  if (!enabled_) return;
  constexpr char kPrefix[] = "mdctgram: ";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  std::memcpy(line_, kPrefix, kPrefixLength);
  std::va_list args;
  va_start(args, format);
  const int length =
      std::vsnprintf(line_ + kPrefixLength, sizeof line_ - kPrefixLength - 1, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf wrote at most sizeof line_ minus the prefix minus 2 characters, so the text is cut
  // to that length and the newline still lands inside line_.
  size_t end =
      kPrefixLength + std::min(static_cast<size_t>(length), sizeof line_ - kPrefixLength - 2);
  line_[end++] = '\n';
  WriteToStandardError(line_, end);
}

void RunMessages::Write(const char* text) {
  if (enabled_) WriteToStandardError(text, std::strlen(text));
}

void RunMessages::NameOutput(const char* name, bool is_standard_output, const char* noun) {
  ShowName(is_standard_output ? "standard output" : name, output_name_, sizeof output_name_);
  output_noun_ = noun;
}

const char* RunMessages::Shown(const char* argument) {
  return ShowName(argument, argument_name_, sizeof argument_name_);
}
