#ifndef MDCTGRAM_DRIVER_MESSAGES_H_
#define MDCTGRAM_DRIVER_MESSAGES_H_

// One run's messages on standard error, "mdctgram: ..." one line each, and
// the names they show. Made for each run, so that what one run decides
// (its output's name, that it stays silent) never reaches the next.
// Everything is formatted in the object's own fixed storage: a run that
// has made its output still reports on it when no memory is left to
// allocate.

#include <cstddef>

#include "driver/shown_name.h"

class RunMessages {
 public:
  RunMessages() = default;
  RunMessages(const RunMessages&) = delete;
  RunMessages& operator=(const RunMessages&) = delete;

  // Writes "mdctgram: " and the formatted text as one line, unless the run
  // is silent.
  __attribute__((format(printf, 2, 3))) void Complain(const char* format, ...);
  // Writes `text` as it is, unless the run is silent.
  void Write(const char* text);

  // Names the output for the messages that follow: `name` as shown
  // (escaped), or "standard output" for -, and `noun`, what the file is
  // ("image").
  void NameOutput(const char* name, bool is_standard_output, const char* noun);
  const char* output_name() const { return output_name_; }
  const char* output_noun() const { return output_noun_; }

  // `argument` as a message may show it; valid until the next call.
  const char* Shown(const char* argument);

  // Silences the run: standard error is the output file itself, and no
  // text may go among its rows.
  void Silence() { enabled_ = false; }
  bool enabled() const { return enabled_; }

 private:
  char line_[2 * kShownNameSize + 512] = {};
  char output_name_[kShownNameSize] = {};
  char argument_name_[kShownNameSize] = {};
  const char* output_noun_ = "output";
  bool enabled_ = true;
};

#endif  // MDCTGRAM_DRIVER_MESSAGES_H_
