// The platform layer on Windows: the tick counter, the standard streams, the
// output file and the console's interrupts.
//
// Errors are reported as the C library's errno values (ENOENT, EACCES,
// ENOSPC, ...), translated from the system's codes, so that the rest of the
// program words its messages the same way on every system.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/signals.h"
#include "platform/startup.h"
#include "platform/streams.h"
#include "platform/ticks.h"
#include "platform/write_loop.h"

namespace {

HANDLE main_thread = nullptr;

// The exit status of a console process ended by Ctrl-C.
constexpr UINT kStatusControlCExit = 0xC000013A;

// A console event is answered from a thread of its own: the reading thread
// may be waiting in ReadFile, which only a cancellation wakes. The handler
// keeps cancelling for a while, since the reader may be just about to
// start its wait.
constexpr int kCancelAttempts = 100;
constexpr DWORD kCancelPauseMs = 20;

int ErrnoFromSystem(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_DIRECTORY:
      return EISDIR;
    default:
      return EIO;
  }
}

int LastErrno() {
  return ErrnoFromSystem(GetLastError());
}

HANDLE StandardHandle(int stream) {
  return GetStdHandle(stream == kStdinDescriptor
                          ? STD_INPUT_HANDLE
                          : (stream == kStderrDescriptor ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE));
}

bool Usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

HANDLE HandleOf(intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

// ReadFile and WriteFile move at most 2^32 - 1 bytes per call.
DWORD ChunkOf(size_t size) {
  return static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
}

// One WriteFile as a step of WriteEverything, at the file pointer or, where
// `at` is given, at its offset.
WriteStep WriteStepOf(HANDLE handle, const unsigned char* data, size_t size, OVERLAPPED* at) {
  DWORD written = 0;
  if (!WriteFile(handle, data, ChunkOf(size), &written, at)) return {0, LastErrno()};
  return {written, 0};
}

IoResult WriteAll(HANDLE handle, const unsigned char* data, size_t size) {
  return WriteEverything(data, size, [handle](const unsigned char* from, size_t count, size_t) {
    return WriteStepOf(handle, from, count, nullptr);
  });
}

// Writes at `offset` without looking at the file pointer (which moves).
int OverwriteAt(HANDLE file, uint64_t offset, const unsigned char* data, size_t size) {
  return WriteEverything(data, size,
                         [file, offset](const unsigned char* from, size_t count, size_t done) {
                           OVERLAPPED at = {};
                           const uint64_t position = offset + done;
                           at.Offset = static_cast<DWORD>(position & 0xffffffffu);
                           at.OffsetHigh = static_cast<DWORD>(position >> 32);
                           return WriteStepOf(file, from, count, &at);
                         })
      .error;
}

// Standard output or error, if its parent left it closed, on NUL. Whether
// it was closed.
bool OpenOnNulIfClosed(DWORD stream) {
  if (Usable(GetStdHandle(stream))) return false;
  const HANDLE nul =
      CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (nul != INVALID_HANDLE_VALUE) SetStdHandle(stream, nul);
  return true;
}

FileIdentity IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Usable(handle) || !GetFileInformationByHandle(handle, &info)) return {false, 0, 0};
  return {true, info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  RecordCaughtSignal(SIGINT);
  for (int attempt = 0; attempt < kCancelAttempts && main_thread != nullptr; ++attempt) {
    CancelSynchronousIo(main_thread);
    Sleep(kCancelPauseMs);
  }
  return TRUE;
}

}  // namespace

IoResult StdinSource::ReadBlock(unsigned char* dst, size_t size) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  size_t done = 0;
  while (done < size) {
    if (interrupt_ != 0) return {done, EINTR};
    DWORD got = 0;
    if (!ReadFile(input, dst + done, ChunkOf(size - done), &got, nullptr)) {
      const DWORD error = GetLastError();
      // A pipe whose writer has closed it has simply ended.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      if (error == ERROR_OPERATION_ABORTED) continue;  // cancelled by an interrupt
      return {done, ErrnoFromSystem(error)};
    }
    if (got == 0) break;
    done += got;
  }
  return {done, 0};
}

OutputFile::~OutputFile() {
  if (native_ != -1) CloseHandle(HandleOf(native_));
}

int OutputFile::Open(const char* path) {
  // Others may read the file while it is written, but not write it: a
  // second run opening the same output fails with a sharing violation.
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder named as the output.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return EISDIR;
    }
    return ErrnoFromSystem(error);
  }
  native_ = reinterpret_cast<intptr_t>(file);
  return 0;
}

int OutputFile::OpenWaitingForReader(const char* path) {
  return Open(path);  // named pipes open at once, without waiting
}

int OutputFile::CheckRepositionable() const {
  const HANDLE file = HandleOf(native_);
  LARGE_INTEGER here;
  here.QuadPart = 0;
  switch (GetFileType(file)) {
    case FILE_TYPE_DISK:
      return SetFilePointerEx(file, here, nullptr, FILE_CURRENT) ? 0 : ESPIPE;
    case FILE_TYPE_CHAR:
      return IsConsole(file) ? ESPIPE : 0;  // NUL and the like take anything
    default:
      return ESPIPE;  // pipes
  }
}

int OutputFile::OpenStandardOutput() {
  // A handle of its own, so that closing the image leaves standard output
  // open.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE own = nullptr;
  if (!Usable(output) || !DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), &own, 0,
                                          FALSE, DUPLICATE_SAME_ACCESS)) {
    return EBADF;
  }
  native_ = reinterpret_cast<intptr_t>(own);
  return 0;
}

FileIdentity OutputFile::Identity() const {
  return IdentityOfHandle(HandleOf(native_));
}

bool OutputFile::IsCharacterDevice() const {
  return GetFileType(HandleOf(native_)) == FILE_TYPE_CHAR;
}

bool OutputFile::IsRegularFile() const {
  return GetFileType(HandleOf(native_)) == FILE_TYPE_DISK;
}

bool OutputFile::IsTerminal() const {
  return IsConsole(HandleOf(native_));
}

bool OutputFile::AppendsOnly() const {
  return false;  // handles opened for appending only are not told apart here
}

FileIdentity IdentityOfStream(int stream) {
  return IdentityOfHandle(StandardHandle(stream));
}

int OutputFile::LockExclusive() {
  return 0;  // the sharing mode of Open already keeps other writers out
}

IoResult OutputFile::Append(const unsigned char* data, size_t size) {
  return WriteAll(HandleOf(native_), data, size);
}

int OutputFile::Overwrite(uint64_t offset, const unsigned char* data, size_t size) {
  const HANDLE file = HandleOf(native_);
  // A write at a given offset moves a synchronous handle's file pointer
  // too: it is put back, so that appending goes on at the end.
  LARGE_INTEGER none;
  none.QuadPart = 0;
  LARGE_INTEGER end;
  if (!SetFilePointerEx(file, none, &end, FILE_CURRENT)) return LastErrno();
  const int error = OverwriteAt(file, offset, data, size);
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && error == 0) return LastErrno();
  return error;
}

int OutputFile::Truncate(uint64_t size) {
  const HANDLE file = HandleOf(native_);
  if (GetFileType(file) != FILE_TYPE_DISK) return 0;  // devices keep nothing to cut
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return LastErrno();
  return SetEndOfFile(file) ? 0 : LastErrno();
}

int OutputFile::Close() {
  const HANDLE file = HandleOf(native_);
  native_ = -1;
  return CloseHandle(file) ? 0 : LastErrno();
}

void SetStdinBinaryMode() {
  _setmode(_fileno(stdin), _O_BINARY);
}

void EnlargeStdinPipe() {}

bool IsFifo(const char*) {
  return false;  // no FIFOs here; named pipes open without waiting
}

void CatchSignals(SignalRecord& record) {
  PointSignalsAt(record);
  if (main_thread != nullptr) return;  // a later run in the same process
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void EndBySignal(int) {
  ExitProcess(kStatusControlCExit);
}

// Console and pipe writes are not bounded here: a report to a full pipe
// waits for its reader.
void WriteToStandardError(const char* text, size_t size) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (Usable(error)) WriteAll(error, reinterpret_cast<const unsigned char*>(text), size);
}

StandardStreamsAtStart CheckStandardStreams() {
  // Handles are not numbered from 0, so a file opened later cannot take a
  // stream's place; NUL makes reports to a closed stream go nowhere.
  StandardStreamsAtStart streams;
  streams.stdout_closed = OpenOnNulIfClosed(STD_OUTPUT_HANDLE);
  OpenOnNulIfClosed(STD_ERROR_HANDLE);
  streams.stdin_error = Usable(GetStdHandle(STD_INPUT_HANDLE)) ? 0 : EBADF;
  return streams;
}

bool StdinIsTerminal() {
  return IsConsole(GetStdHandle(STD_INPUT_HANDLE));
}

bool StderrIsTerminal() {
  return IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

FileIdentity OpenAndKeep(const char* path) {
  // Never closed: the handle lives as long as the process.
  const HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return IdentityOfHandle(file);
}

uint32_t TickCountMs() {
  return GetTickCount();
}
