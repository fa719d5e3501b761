#include "driver/channel_source.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBytesPerSample = 2;

}  // namespace

ChannelSource::ChannelSource(ByteSource& input, const ChannelChoice& choice,
                             ChannelStorage& storage)
    : input_(input),
      choice_(choice),
      storage_(storage),
      frame_bytes_(kBytesPerSample * choice.channels),
      frames_left_(choice.limited ? choice.frame_limit : UINT64_MAX) {}

IoResult ChannelSource::ReadBlock(unsigned char* dst, size_t size) {
  const size_t wanted = size / kBytesPerSample;
  size_t got = 0;
  while (got < wanted) {
    got += TakeSamples(dst + got * kBytesPerSample, wanted - got);
    if (got < wanted && !Refill()) break;
  }
  return {got * kBytesPerSample, got < wanted ? error_ : 0};
}

bool ChannelSource::Refill() {
  if (ended_) return false;
  // Keep the part of a frame that the last read cut, at the front.
  const size_t kept = held_ - taken_;
  std::memmove(storage_.bytes, storage_.bytes + taken_, kept);
  held_ = kept;
  taken_ = 0;
  const size_t whole_frames = ChannelStorage::kBytes / frame_bytes_;
  size_t room = whole_frames * frame_bytes_ - kept;
  // Never read past the limit's last frame (the part kept is its first).
  if (frames_left_ <= whole_frames) room = static_cast<size_t>(frames_left_) * frame_bytes_ - kept;
  if (room == 0) {
    ended_ = true;
    return false;
  }
  const IoResult read = input_.ReadBlock(storage_.bytes + kept, room);
  held_ += read.bytes;
  // The frames now whole are read; the part of one stays uncounted.
  frames_left_ -= (kept + read.bytes) / frame_bytes_;
  if (read.bytes < room) {
    ended_ = true;
    error_ = read.error;
  }
  return read.bytes > 0;
}

size_t ChannelSource::TakeSamples(unsigned char* dst, size_t samples) {
  const size_t frames = std::min(samples, (held_ - taken_) / frame_bytes_);
  const unsigned char* from = storage_.bytes + taken_ + choice_.channel * kBytesPerSample;
  for (size_t i = 0; i < frames; ++i) {
    std::memcpy(dst + i * kBytesPerSample, from + i * frame_bytes_, kBytesPerSample);
  }
  taken_ += frames * frame_bytes_;
  return frames;
}
