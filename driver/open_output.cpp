#include "driver/open_output.h"

#include <cerrno>

#include "driver/arguments.h"

namespace {

constexpr const char* kNotRepositionable =
    "it cannot be repositioned to fill in its height (a pipe or terminal?)";

// Names the output and the reason it is refused.
class Refusal {
 public:
  explicit Refusal(RunMessages& messages) : messages_(messages) {}

  bool Refuse(const char* reason) {
    messages_.Complain("cannot write the %s to %s: %s", messages_.output_noun(),
                       messages_.output_name(), reason);
    return false;
  }
  bool CannotCreate(int error) {
    messages_.Complain("cannot create %s: %s", messages_.output_name(), ErrorText(error));
    return false;
  }

 private:
  RunMessages& messages_;
};

// Opens the named file, reporting why not. A path that names a FIFO
// without a reader fails with ENXIO, and so does a socket; a stream waits
// for the FIFO's reader instead, until it comes or an interrupt is caught.
bool OpenNamedFile(OutputFile& file, const char* path, bool stream, RunMessages& messages,
                   Refusal& refusal) {
  int error = file.Open(path);
  if (error == 0) return true;
  if (error == ENXIO && IsFifo(path)) {
    if (!stream) return refusal.Refuse(kNotRepositionable);
    error = file.OpenWaitingForReader(path);
    if (error == 0) return true;
    if (error == EINTR) {
      messages.Complain("interrupted while waiting for a reader of %s", messages.output_name());
      return false;
    }
  }
  // Where opening takes the lock: another run, or the file standard input
  // reads.
  if (error == EWOULDBLOCK) return refusal.Refuse("it is in use by another program");
  return refusal.CannotCreate(error);
}

// Standard output as the file: only a regular file can take the header's
// rewrite at its start; a stream goes anywhere but to a terminal.
bool OpenStandardOutput(OutputFile& file, bool stream, RunMessages& messages, Refusal& refusal) {
  if (const int error = file.OpenStandardOutput()) {
    messages.Complain("cannot write the %s to standard output: %s", messages.output_noun(),
                      ErrorText(error));
    return false;
  }
  if (!stream && !file.IsRegularFile()) return refusal.Refuse(kNotRepositionable);
  if (file.AppendsOnly() && file.IsRegularFile()) {
    return refusal.Refuse(stream ? "it is open for appending only (>>): a stream starts a file of "
                                   "its own"
                                 : "it is open for appending only (>>), so its height cannot be "
                                   "filled in");
  }
  return true;
}

}  // namespace

bool OpenOutput(OutputFile& file, const char* path, const RowFormat& format,
                const FileIdentity& input, RunMessages& messages) {
  Refusal refusal(messages);
  const bool stream = format.streams();
  const bool opened = IsStandardOutput(path) ? OpenStandardOutput(file, stream, messages, refusal)
                                             : OpenNamedFile(file, path, stream, messages, refusal);
  if (!opened) return false;
  // Devices are shared by nature: /dev/null may be input and output alike.
  if (!file.IsCharacterDevice()) {
    if (file.IsSameFileAs(kStdinDescriptor)) {
      return refusal.Refuse("it is the file standard input reads the samples from");
    }
    if (SameFile(file.Identity(), input))
      return refusal.Refuse("it is the file named as the input");
  }
  if (stream) {
    // Binary rows on a terminal help no one; a stream is for a program.
    if (file.IsTerminal())
      return refusal.Refuse("it is a terminal; pipe the stream into a program");
  } else if (const int error = file.CheckRepositionable()) {
    return refusal.Refuse(error == ESPIPE ? kNotRepositionable : ErrorText(error));
  }
  if (file.LockExclusive() == EWOULDBLOCK) return refusal.Refuse("another run is writing it");
  if (const int error = file.Truncate(0)) return refusal.CannotCreate(error);
  return true;
}
