#ifndef MDCTGRAM_DRIVER_STANDARD_STREAMS_H_
#define MDCTGRAM_DRIVER_STANDARD_STREAMS_H_

// What a run of the program converts from and reports to: standard input,
// the progress line on standard error, and the system's clock.

#include "driver/converter.h"
#include "driver/messages.h"
#include "platform/signals.h"
#include "platform/streams.h"

// Standard input, with a warning when it starts like an audio file rather
// than raw samples: its header would become samples. The output and the
// status stay what they are. An interrupt in `interrupt` ends a wait.
class WarnedStdinSource : public ByteSource {
 public:
  WarnedStdinSource(const SignalRecord& interrupt, RunMessages& messages)
      : stdin_(interrupt), messages_(messages) {}
  IoResult ReadBlock(unsigned char* dst, size_t size) override;

 private:
  StdinSource stdin_;
  RunMessages& messages_;
  bool first_block_ = true;
};

// The progress line on standard error.
class StandardErrorProgress : public ProgressOutput {
 public:
  void Write(const char* text, size_t size) override;
  bool EndsLastLine() const override;
};

class SystemClock : public TickSource {
 public:
  uint32_t NowMs() override;
};

#endif  // MDCTGRAM_DRIVER_STANDARD_STREAMS_H_
