#ifndef MDCTGRAM_DRIVER_ROW_FILE_WRITER_H_
#define MDCTGRAM_DRIVER_ROW_FILE_WRITER_H_

// Writes a file of rows in one format (row_format.h). The header goes out
// first, counting 0 rows. After every write of rows it is rewritten with the
// rows the file then holds (the rows first, then the header), so that a run
// killed at any moment leaves a header that counts whole rows present in
// the file, at most one write behind.
//
// A stream's header is never rewritten: the rows follow it, and its end
// mark follows them once the rows have ended as they should. A stream
// without its end mark was cut.

#include <cstdint>
#include <optional>

#include "driver/row_format.h"
#include "platform/streams.h"

class RowFileWriter {
 public:
  RowFileWriter(const RowFormat& format, ByteSink& file) : format_(format), file_(file) {}

  // Writes the header counting 0 rows. False after a write error.
  bool Begin();
  // Appends `count` rows of the format's size, then rewrites the header to
  // count them. False after a write error.
  bool AppendRows(const unsigned char* rows, int count);
  // Makes the header count the rows the file holds and closes it. After a
  // write error the file is first cut back to its whole rows; if the header
  // cannot be rewritten, the file is cut back to the rows that the last
  // header written counts. Returns the rows the header counts.
  //
  // A stream gets the end mark of `end` instead, unless `end` is empty (the
  // run failed) or a write failed: a file is then cut back to its whole
  // rows, and the stream ends without a mark. Returns the whole rows sent.
  uint64_t Finish(std::optional<StreamEnd> end);

  // The first error of the file, or 0.
  int error() const { return error_; }

 private:
  bool Append(const unsigned char* data, uint64_t size);
  bool WriteHeader(uint64_t rows);
  uint64_t FinishStream(uint64_t rows, std::optional<StreamEnd> end);
  // Cuts a file back to its first `size` bytes (devices and pipes keep
  // what they took).
  void CutTo(uint64_t size);
  uint64_t BytesOf(uint64_t rows) const { return format_.header_bytes + rows * format_.row_bytes; }
  void KeepFirstError(int error);

  const RowFormat& format_;
  ByteSink& file_;
  uint64_t file_bytes_ = 0;   // bytes the file holds
  uint64_t header_rows_ = 0;  // the rows of the last header written whole
  int error_ = 0;
};

#endif  // MDCTGRAM_DRIVER_ROW_FILE_WRITER_H_
