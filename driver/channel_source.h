#ifndef MDCTGRAM_DRIVER_CHANNEL_SOURCE_H_
#define MDCTGRAM_DRIVER_CHANNEL_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "platform/streams.h"

// The most channels an interleaved input may have (--channel K/N).
constexpr uint32_t kMaxChannels = 64;
// The largest --frames COUNT: the most sample frames a run could ever read.
constexpr uint64_t kMaxSampleFrames = UINT64_MAX / (2 * kMaxChannels);

// Which samples of the input a run converts: channel `channel` (0-based) of
// `channels` interleaved 16-bit channels, and at most `frame_limit` sample
// frames (one sample of every channel), or every frame where there is no
// limit. Where neither is chosen the input is taken as it is, an odd last
// byte included.
struct ChannelChoice {
  uint32_t channel = 0;
  uint32_t channels = 1;
  bool picked = false;   // --channel was given
  bool limited = false;  // --frames was given
  uint64_t frame_limit = 0;

  bool TakesEverything() const { return !picked && !limited; }
};

// The interleaved bytes of one read of `input`, fixed in size: give it
// static storage. It holds whole sample frames of up to kMaxChannels
// channels, and the bytes of one frame cut in two by a read.
struct ChannelStorage {
  static constexpr size_t kBytes = size_t{1} << 18;
  alignas(64) unsigned char bytes[kBytes];
};

// One channel of interleaved input, as the mono samples of that channel:
// reads `input` a buffer at a time and hands on the two bytes of channel K
// of each whole sample frame, up to the frame limit; then ends as at the
// end of the input (bytes after the limit are never read). A partial sample
// frame at the end of the input is dropped. A read error ends it with what
// the whole frames before it held.
class ChannelSource : public ByteSource {
 public:
  ChannelSource(ByteSource& input, const ChannelChoice& choice, ChannelStorage& storage);
  IoResult ReadBlock(unsigned char* dst, size_t size) override;

 private:
  // Reads more interleaved bytes behind the part of a frame kept; false
  // once the input or the limit has ended.
  bool Refill();
  // Copies the channel's samples of the whole frames held, at most
  // `samples`, to `dst`; returns how many.
  size_t TakeSamples(unsigned char* dst, size_t samples);

  ByteSource& input_;
  const ChannelChoice choice_;
  ChannelStorage& storage_;
  size_t frame_bytes_;
  size_t held_ = 0;       // bytes in the buffer
  size_t taken_ = 0;      // of them, bytes of frames already handed on
  uint64_t frames_left_;  // frames still to be read from the input
  bool ended_ = false;    // the input or the limit has ended
  int error_ = 0;         // the input's read error, once it came
};

#endif  // MDCTGRAM_DRIVER_CHANNEL_SOURCE_H_
