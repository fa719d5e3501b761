#include "driver/row_file_writer.h"

bool RowFileWriter::Begin() {
  unsigned char header[kLargestHeaderBytes];
  format_.write_header(0, header);
  return Append(header, format_.header_bytes);
}

bool RowFileWriter::AppendRows(const unsigned char* rows, int count) {
  if (!Append(rows, static_cast<uint64_t>(count) * format_.row_bytes)) return false;
  if (format_.streams()) return true;
  // The rows are in the file before the header counts them.
  return WriteHeader((file_bytes_ - format_.header_bytes) / format_.row_bytes);
}

bool RowFileWriter::Append(const unsigned char* data, uint64_t size) {
  const IoResult result = file_.Append(data, size);
  file_bytes_ += result.bytes;
  KeepFirstError(result.error);
  return result.error == 0;
}

bool RowFileWriter::WriteHeader(uint64_t rows) {
  unsigned char header[kLargestHeaderBytes];
  format_.write_header(rows, header);
  const int error = file_.Overwrite(0, header, format_.header_bytes);
  KeepFirstError(error);
  if (error == 0) header_rows_ = rows;
  return error == 0;
}

void RowFileWriter::KeepFirstError(int error) {
  if (error_ == 0) error_ = error;
}

void RowFileWriter::CutTo(uint64_t size) {
  if (size != file_bytes_ && file_.Truncate(size) == 0) file_bytes_ = size;
}

uint64_t RowFileWriter::Finish(std::optional<StreamEnd> end) {
  const bool has_header = file_bytes_ >= format_.header_bytes;
  const uint64_t rows = has_header ? (file_bytes_ - format_.header_bytes) / format_.row_bytes : 0;
  if (format_.streams()) return FinishStream(rows, end);
  // A partial header is no file of rows: cut it away with any partial row.
  CutTo(has_header ? BytesOf(rows) : 0);
  uint64_t counted = 0;
  if (has_header) {
    if (rows == header_rows_ || WriteHeader(rows)) {
      counted = rows;
    } else {
      // The header on disk still counts the rows of the last write it
      // followed: the file is cut back to agree with it.
      const uint64_t kept = BytesOf(header_rows_);
      if (file_.Truncate(kept) == 0) file_bytes_ = kept;
      counted = header_rows_;
    }
  }
  KeepFirstError(file_.Close());
  return counted;
}

uint64_t RowFileWriter::FinishStream(uint64_t rows, std::optional<StreamEnd> end) {
  const bool has_header = file_bytes_ >= format_.header_bytes;
  if (error_ == 0 && end.has_value()) {
    unsigned char trailer[kLargestTrailerBytes];
    format_.write_trailer(*end, rows, trailer);
    Append(trailer, format_.trailer_bytes);
  }
  // After a failed write, a partial row or end mark is cut away: the file
  // ends at its last whole row, as a stream that was cut.
  if (error_ != 0) CutTo(has_header ? BytesOf(rows) : 0);
  KeepFirstError(file_.Close());
  return rows;
}
