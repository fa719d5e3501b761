#ifndef MDCTGRAM_PLATFORM_STREAMS_H_
#define MDCTGRAM_PLATFORM_STREAMS_H_

// The small layer over the operating system's streams and files. Every
// operation reports the bytes it moved and the system's error code, so that a
// short read or a full disk cannot pass unseen. (signals.h has the
// interrupts, startup.h the repair of closed standard streams.)

#include <csignal>
#include <cstddef>
#include <cstdint>

struct IoResult {
  size_t bytes;  // bytes moved
  int error;     // 0, or the system's error code of the failure that stopped it
};

// The standard streams, by number.
constexpr int kStdinDescriptor = 0;
constexpr int kStdoutDescriptor = 1;
constexpr int kStderrDescriptor = 2;

// What makes a file the same file whatever names lead to it: the device (or
// volume) and the file's number on it. Unknown where the file could not be
// looked at.
struct FileIdentity {
  bool known;
  uint64_t device;
  uint64_t file;
};

// True if both are known and name the same file: the same number on the
// same device.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

// The identity of the file open on standard stream `stream`.
FileIdentity IdentityOfStream(int stream);

// A stream of input bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Waits until `size` bytes have arrived; returns fewer only at the end of
  // the input (error 0) or on a read error (error set).
  virtual IoResult ReadBlock(unsigned char* dst, size_t size) = 0;
};

// A seekable output of bytes: written in order, with earlier bytes
// rewritten in place.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends at the end; a short count comes with its error.
  virtual IoResult Append(const unsigned char* data, size_t size) = 0;
  // Rewrites `size` bytes at `offset`, which lie within what was appended.
  // Returns 0 or an error code.
  virtual int Overwrite(uint64_t offset, const unsigned char* data, size_t size) = 0;
  // Cuts the output to `size` bytes. Returns 0 or an error code.
  virtual int Truncate(uint64_t size) = 0;
  // Returns 0 or an error code.
  virtual int Close() = 0;
};

// Standard input, read in blocks. A slow or non-blocking stream is waited
// for; an interrupt recorded in `interrupt` (see CatchSignals in signals.h)
// ends the wait at once, returning what has arrived with the error EINTR.
class StdinSource : public ByteSource {
 public:
  explicit StdinSource(const volatile std::sig_atomic_t& interrupt) : interrupt_(interrupt) {}
  IoResult ReadBlock(unsigned char* dst, size_t size) override;

 private:
  const volatile std::sig_atomic_t& interrupt_;
};

// A file named on the command line, opened for writing.
class OutputFile : public ByteSink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // Opens `path` for writing, creating it if needed, without truncating it
  // and without waiting (a FIFO with no reader fails with ENXIO). Returns 0
  // or an error code.
  int Open(const char* path);
  // Opens the FIFO `path` for writing, waiting until a reader opens it too;
  // a caught interrupt ends the wait with EINTR. Returns 0 or an error code.
  int OpenWaitingForReader(const char* path);
  // Takes standard output as the file, without closing the stream itself.
  // Returns 0 or an error code.
  int OpenStandardOutput();
  // 0 if the file can be moved back to its start, else an error code (ESPIPE
  // for pipes and terminals).
  int CheckRepositionable() const;
  FileIdentity Identity() const;
  // True if the file is the one open on standard stream `stream`.
  bool IsSameFileAs(int stream) const { return SameFile(Identity(), IdentityOfStream(stream)); }
  // True if the file is a character device: writing to it destroys nothing
  // that could be read from it (/dev/null).
  bool IsCharacterDevice() const;
  bool IsRegularFile() const;
  // True if the file is a terminal (a console on Windows).
  bool IsTerminal() const;
  // True if every write goes to the end whatever the position (opened for
  // appending, as by the shell's >>): its header could not be rewritten.
  bool AppendsOnly() const;
  // Takes an exclusive advisory lock on a regular file without waiting;
  // EWOULDBLOCK if another process holds one. Released when the file is
  // closed. Devices are not locked. (Where the system locks files as it
  // opens them, Open itself fails with EWOULDBLOCK instead.)
  int LockExclusive();

  IoResult Append(const unsigned char* data, size_t size) override;
  int Overwrite(uint64_t offset, const unsigned char* data, size_t size) override;
  int Truncate(uint64_t size) override;
  int Close() override;

 private:
  intptr_t native_ = -1;  // the system's descriptor or handle
};

// Standard input in binary mode: the byte stream is passed through
// unchanged (no line-end translation, no end-of-file character).
void SetStdinBinaryMode();

// Where standard input is a pipe whose capacity can be raised (Linux), asks
// for a larger one, so that a producer fills it in fewer, larger pieces and
// each block of input costs fewer wake-ups. Changes nothing else.
void EnlargeStdinPipe();

// True if `path` names a FIFO (used to explain an open that fails with ENXIO).
bool IsFifo(const char* path);

// Writes `size` bytes to standard error as far as it takes them at once:
// what goes there is a report, never the result, so nothing waits for it.
// What a full pipe, a stopped terminal or a terminal that would stop this
// background process (stty tostop) cannot take now is dropped, and failures
// are ignored. The stream's file status flags are left as they are (other
// processes share them).
void WriteToStandardError(const char* text, size_t size);

bool StderrIsTerminal();

bool StdinIsTerminal();

// Opens `path` for reading and keeps it open until the process ends. Whether
// it opens changes nothing. Returns the identity of the file the path names
// (unknown if there is none).
FileIdentity OpenAndKeep(const char* path);

// The system's text for an error code, from fixed storage.
const char* ErrorText(int error);

#endif  // MDCTGRAM_PLATFORM_STREAMS_H_
