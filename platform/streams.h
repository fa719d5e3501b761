#ifndef MDCTGRAM_PLATFORM_STREAMS_H_
#define MDCTGRAM_PLATFORM_STREAMS_H_

// The small layer over the operating system's streams and files. Every
// operation reports the bytes it moved and the system's error code, so that a
// short read or a full disk cannot pass unseen.

#include <cstddef>
#include <cstdint>
#include <string>

struct IoResult {
  size_t bytes;  // bytes moved
  int error;     // 0, or the system's error code of the failure that stopped it
};

// A stream of input bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Waits until `size` bytes have arrived; returns fewer only at the end of
  // the input (error 0) or on a read error (error set).
  virtual IoResult ReadBlock(unsigned char* dst, size_t size) = 0;
};

// A file written in order, with one rewrite at its start.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  // Appends at the end; a short count comes with its error.
  virtual IoResult Append(const unsigned char* data, size_t size) = 0;
  // Rewrites the first `size` bytes. Returns 0 or an error code.
  virtual int RewriteStart(const unsigned char* data, size_t size) = 0;
  // Cuts the file to `size` bytes. Returns 0 or an error code.
  virtual int Truncate(uint64_t size) = 0;
  // Returns 0 or an error code.
  virtual int Close() = 0;
};

// Standard input, read in blocks.
class StdinSource : public ByteSource {
 public:
  IoResult ReadBlock(unsigned char* dst, size_t size) override;
};

// The spectrogram file.
class OutputFile : public ImageSink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // Creates or truncates `path` for writing. Returns 0 or an error code.
  int Create(const char* path);
  // 0 if the file can be moved back to its start, else an error code (ESPIPE
  // for pipes and terminals).
  int CheckRepositionable() const;

  IoResult Append(const unsigned char* data, size_t size) override;
  int RewriteStart(const unsigned char* data, size_t size) override;
  int Truncate(uint64_t size) override;
  int Close() override;

 private:
  int fd_ = -1;
};

// Standard input in binary mode (the byte stream is passed through unchanged;
// nothing to do on POSIX systems).
void SetStdinBinaryMode();

// Makes sure descriptors 1 and 2 are open (on /dev/null if they were closed),
// so that no file opened later takes their place. Returns 0, or the error
// that standard input gives if it is closed.
int CheckStandardStreams();

bool StdinIsTerminal();

// Opens `path` for reading and keeps it open until the process ends. Whether
// it opens changes nothing.
void OpenAndKeep(const char* path);

// The system's text for an error code.
std::string ErrorText(int error);

#endif  // MDCTGRAM_PLATFORM_STREAMS_H_
