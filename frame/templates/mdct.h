#ifndef MDCTGRAM_FRAME_TEMPLATES_MDCT_H_
#define MDCTGRAM_FRAME_TEMPLATES_MDCT_H_

// The frame's MDCT for an instruction set, V::kLanes floats at a time: the
// scalar kernel (scalar/kernels.cpp), many elements at once. Included by
// each set's kernels.cpp inside the set's namespace, compiled for that set,
// with V its traits (see instruction_set.h for what each operation does;
// prerequisites.h for how a set includes it).
//
// Every lane performs the operations of the scalar kernel on its operands,
// in the same order, so the results have the same bits.
//
//   pre-rotation   frame -> registers: fold, turn by e^(-i theta_j), and
//                  straight on through stages 512, 256 and 128 -> work
//   wide stages    half = 64 ... 8 lanes (none for 16 lanes), two stages per
//                  pass over the data
//   last stages    groups of 8 lanes elements in registers: half = 4, 2, 1
//                  lanes, then half < lanes inside blocks of 2 lanes
//   reversal       work[rev10(k)] by transposing tiles of lanes x lanes
//   post-rotation  redo the exchange, turn, scale, interleave even and odd
// With 4 lanes and shuffles (WithShuffles) the reversal does the exchange
// too, in place, once per pair of elements, and the post-rotation only
// turns, scales and interleaves (ReverseFourLanes).
//
// The sets that ask for two stages per pass (WithTwoStagesPerPass: 4 lanes,
// 16 registers) run the same butterflies in another schedule:
//   pre-rotation   frame -> work: the elements k and Q/2 - lanes - k, which
//                  fold the same frame vectors, side by side (each frame
//                  vector loaded once), and straight on through stage 512
//   wide stages    pairs half = 256/128, 64/32, 16/8
//   last stages    half = 4 on blocks of 8 elements, then the small stages
//                  inside them

#include "frame/instruction_set.h"
#include "frame/mdct_tables.h"
#include "frame/rounded_steps.h"

using mdct_kernels::kH;
using mdct_kernels::kQ;
using mdct_kernels::kShuffledSmallStage;
using mdct_kernels::PermutationTables;
using mdct_kernels::RotationTables;
using mdct_kernels::SplitWork;

template <class V>
struct Split {
  typename V::F re;
  typename V::F im;
};

template <class V>
inline void ButterflyOf(Split<V>& p, Split<V>& q, typename V::F wr, typename V::F wi) {
  Butterfly<V>(p.re, p.im, q.re, q.im, wr, wi);
}

template <class V>
inline typename V::F Gather2(const float* p, typename V::I index) {
  return V::Permute2(V::LoadU(p), index, V::LoadU(p + V::kLanes));
}

// Whether the kernels replace the 4-lane permutations by the shuffles that
// do the same (the sets with Reverse): a permutation of two vectors takes
// two in-lane permutes and a blend there, a shuffle one instruction. The
// tables' 4-lane permutations that have them:
//   even            0 2 4 6    EvenLanes(a, b)
//   odd_backwards   7 5 3 1    Reverse(OddLanes(a, b))
//   to_p, to_q[0]   0 1 4 5 / 2 3 6 7    PairsLow / PairsHigh(a, b)
//   to_natural      0 4 2 6 / 1 5 3 7    Pairs of the interleaved a and b
//   interleave      0 7 1 6 / 2 5 3 4    Interleave(a, Reverse(b))
// (path_test.cpp checks these values.)
template <class V>
constexpr bool WithShuffles() {
  return V::kLanes == 4 && instruction_set::HasReverse<V>::value;
}

// Whether the FFT runs in passes of at most two stages (see the top of the
// file): where the set has 16 registers, the eight elements that three stages
// combine (16 vectors) spill, and the spills and the twiddles reloaded from
// memory cost more than one more pass over the 8 KB of work.
template <class V>
constexpr bool WithTwoStagesPerPass() {
  if constexpr (instruction_set::HasTwoStagesPerPass<V>::value) {
    return V::kTwoStagesPerPass && WithShuffles<V>();
  } else {
    return false;
  }
}

// Element j = k takes x[Q-1-2k], x[Q+2k], x[3Q+2k], x[3Q-1-2k]; element
// j = Q/2 + k takes x[2k], x[2Q-1-2k], x[2Q+2k], x[4Q-1-2k]. The even and
// odd-backwards permutations gather each from two unaligned loads.
template <class V>
struct FrameGather {
  const float* x;
  typename V::I even;
  typename V::I odd_backwards;

  // x[at], x[at + 2], ... for kLanes values.
  typename V::F Even(int at) const {
    if constexpr (WithShuffles<V>()) return V::EvenLanes(V::LoadU(x + at), V::LoadU(x + at + 4));
    return Gather2<V>(x + at, even);
  }
  // x[end], x[end - 2], ... for kLanes values.
  typename V::F OddBackwards(int end) const {
    const float* first = x + end + 1 - 2 * V::kLanes;
    if constexpr (WithShuffles<V>()) {
      return V::Reverse(V::OddLanes(V::LoadU(first), V::LoadU(first + 4)));
    }
    return Gather2<V>(first, odd_backwards);
  }
};

template <class V>
inline Split<V> Permute2Split(const Split<V>& a, typename V::I index, const Split<V>& b) {
  return {V::Permute2(a.re, index, b.re), V::Permute2(a.im, index, b.im)};
}

// Transposes the 4 x 4 floats in each 128-bit chunk of four rows, in place:
// interleave pairs of rows, then pairs of pairs. Shuffles within a chunk are
// cheaper than permutes across the vector.
template <class V>
inline void TransposeChunks(typename V::F* row) {
  const typename V::F t0 = V::InterleaveLow(row[0], row[1]);
  const typename V::F t1 = V::InterleaveHigh(row[0], row[1]);
  const typename V::F t2 = V::InterleaveLow(row[2], row[3]);
  const typename V::F t3 = V::InterleaveHigh(row[2], row[3]);
  row[0] = V::PairsLow(t0, t2);
  row[1] = V::PairsHigh(t0, t2);
  row[2] = V::PairsLow(t1, t3);
  row[3] = V::PairsHigh(t1, t3);
}

// One tile of the bit reversal. With B = 2 lanes elements per block and
// M = 1024 / B blocks, rev10(B a + b) = M rev(b) + rev(a), so
//   reversed[M rev(c) + y] = work[B rev(y) + c]:
// a transpose of work with its rows taken in bit-reversed order and its
// columns c stored to bit-reversed rows. The rounds swap groups of lanes / 2,
// ..., 4 lanes between rows (the chunks of four); TransposeChunks finishes
// inside the chunks.
template <class V>
inline void TransposeTile(const PermutationTables& t, const float* from, float* to, int x0,
                          int y0) {
  constexpr int kL = V::kLanes;
  constexpr int kBlock = 2 * kL;
  constexpr int kBlocks = kQ / kBlock;
  constexpr int kChunkRounds = V::kSmallStages - 2;
  typename V::F v[kL];
#pragma GCC unroll 16
  for (int i = 0; i < kL; ++i) v[i] = V::Load(from + kBlock * t.block_reversed[y0 + i] + x0);
#pragma GCC unroll 4
  for (int round = 0; round < kChunkRounds; ++round) {
    const int size = (kL / 2) >> round;
    const typename V::I low = V::LoadIndex(t.swap_low[round]);
    const typename V::I high = V::LoadIndex(t.swap_high[round]);
#pragma GCC unroll 16
    for (int i = 0; i < kL; ++i) {
      if (i & size) continue;
      const typename V::F upper = v[i];
      v[i] = V::Permute2(upper, low, v[i + size]);
      v[i + size] = V::Permute2(upper, high, v[i + size]);
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < kL; i += 4) TransposeChunks<V>(v + i);
#pragma GCC unroll 16
  for (int j = 0; j < kL; ++j) V::Store(to + kBlocks * t.element_reversed[x0 + j] + y0, v[j]);
}

// The reordering's exchange for element k with its reversal r: both
// results are computed and the masks of k < r and k > r pick one.
template <class V>
inline typename V::F Exchanged(typename V::F here, typename V::F there, typename V::F below,
                               typename V::F above) {
  const typename V::F at_smaller = ExchangedAtSmaller<V>(here, there);
  const typename V::F at_larger = ExchangedAtLarger<V>(here, there);
  return V::Select(above, V::Select(below, here, at_smaller), at_larger);
}

// The bit reversal's tiles for 4 lanes, in pairs. With blocks of 8 elements
// (128 of them), tile (x0, y0) (x0 = 0 or 4, y0 = 0, 4, ... 124) holds the
// elements at + 256 rev2(j) + i, at = 128 (x0 / 4) + y0 (rows j, lanes i),
// and their reversals are the elements from + 256 rev2(i) + j,
// from = 8 rev7(y0) + x0: the rows of the tile at `from`, transposed. The
// reversal pairs the tiles (a tile's partner's partner is the tile itself):
// each pair is listed once (at < from), and apart from them the tiles that
// hold their own reversals (at == from), the only ones with elements k that
// are their own reversal.
struct FourLaneTiles {
  int pairs = 0;
  int at[64] = {};
  int from[64] = {};
  int own = 0;
  int own_at[64] = {};
};

constexpr int ReversedBits(int value, int bits) {
  int reversed = 0;
  for (int b = 0; b < bits; ++b) reversed |= ((value >> b) & 1) << (bits - 1 - b);
  return reversed;
}

constexpr FourLaneTiles PairedFourLaneTiles() {
  FourLaneTiles tiles;
  for (int x0 = 0; x0 < 8; x0 += 4) {
    for (int y0 = 0; y0 < kQ / 8; y0 += 4) {
      const int at = kQ / 8 * (x0 / 4) + y0;
      const int from = 8 * ReversedBits(y0, 7) + x0;
      if (at == from) {
        tiles.own_at[tiles.own++] = at;
      } else if (at < from) {
        tiles.at[tiles.pairs] = at;
        tiles.from[tiles.pairs] = from;
        ++tiles.pairs;
      }
    }
  }
  return tiles;
}

// Row j of a tile pair (at < from): lane i holds k = at + 256 rev2(j) + i
// and r = from + 256 rev2(i) + j. Where i != j their top two bits decide,
// k > r where rev2(j) > rev2(i); where i == j, at < from does, k < r. So
// the lanes with k > r are the same in every pair: a constant per row.
constexpr int FourLaneRowAbove(int row) {
  int lanes = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (ReversedBits(row, 2) > ReversedBits(lane, 2)) lanes |= 1 << lane;
  }
  return lanes;
}

// The reordering's exchange of the elements k (`here`, 4 lanes) and their
// reversals r (`there`), none of them its own, once for both: the element
// at the smaller index is a, the other b, each given the definition's
// result for its place. kAbove has bit l set where k > r.
template <class V, int kAbove>
inline void ExchangePartners(typename V::F here, typename V::F there, typename V::F* new_here,
                             typename V::F* new_there) {
  const typename V::F a = V::template BlendLanes<kAbove>(here, there);
  const typename V::F b = V::template BlendLanes<kAbove>(there, here);
  const typename V::F at_smaller = ExchangedAtSmaller<V>(a, b);
  const typename V::F at_larger = ExchangedAtLarger<V>(b, a);
  *new_here = V::template BlendLanes<kAbove>(at_smaller, at_larger);
  *new_there = V::template BlendLanes<kAbove>(at_larger, at_smaller);
}

// One pass of the kernel: the tables it reads and the split work arrays it
// writes, handed in by the caller.
template <class V>
class MdctPass {
  // A constant, not a call of MdctTables::ForLanes: see prerequisites.h.
  static constexpr int kPermutations = MdctTables::PermutationsIndex(V::kLanes);

 public:
  MdctPass(const MdctTables& tables, SplitWork& work)
      : rotations_(tables.rotations),
        permutations_(tables.permutations[kPermutations]),
        work_(work) {
    static_assert(instruction_set::ForMdct<V>());
  }

  // Coefficients 0 ... 1023 of the frame.
  void LowerHalf(const float* frame, float* out) { Transform<false>(frame, out); }

  // All 2048 coefficients of the frame: the same pass, with both halves of
  // the post-rotation.
  void Whole(const float* frame, float* out) { Transform<true>(frame, out); }

  // The phases on their own, for measuring them.
  void PreRotateAndFirstStages(const float* frame) {
    PreRotateAndFirstStages(permutations_, frame);
  }
  void MiddleStages() { MiddleFftStages(); }
  void LastStages() { LastStages(permutations_); }
  void Reverse() { Reverse(permutations_); }
  void PostRotate(float* out) { PostRotateBlocks<false>(permutations_, out); }

 private:
  template <bool kWhole>
  void Transform(const float* frame, float* out) {
    const PermutationTables& t = permutations_;
    PreRotateAndFirstStages(t, frame);
    MiddleFftStages();
    LastStages(t);
    Reverse(t);
    PostRotateBlocks<kWhole>(t, out);
  }

  Split<V> LoadSplit(int at) { return {V::Load(work_.re + at), V::Load(work_.im + at)}; }

  void StoreSplit(int at, const Split<V>& v) {
    V::Store(work_.re + at, v.re);
    V::Store(work_.im + at, v.im);
  }

  // Pre-rotated elements k ... k + lanes - 1.
  Split<V> PreRotatedLow(const FrameGather<V>& x, int k) {
    Split<V> z;
    PreRotateLow<V>(x.OddBackwards(kQ - 1 - 2 * k), x.Even(kQ + 2 * k), x.Even(3 * kQ + 2 * k),
                    x.OddBackwards(3 * kQ - 1 - 2 * k), V::Load(rotations_.cos_j + k),
                    V::Load(rotations_.sin_j + k), &z.re, &z.im);
    return z;
  }

  // Pre-rotated elements Q/2 + k ... Q/2 + k + lanes - 1.
  Split<V> PreRotatedHigh(const FrameGather<V>& x, int k) {
    const int j = kH + k;
    Split<V> z;
    PreRotateHigh<V>(x.Even(2 * k), x.OddBackwards(2 * kQ - 1 - 2 * k), x.Even(2 * kQ + 2 * k),
                     x.OddBackwards(4 * kQ - 1 - 2 * k), V::Load(rotations_.cos_j + j),
                     V::Load(rotations_.sin_j + j), &z.re, &z.im);
    return z;
  }

  // The two butterflies of stage `half` and the two of stage half/2 on the
  // elements at + {0, half/2, half, 3 half/2}, x0 ... x3.
  void TwoStagesOnQuarters(int half, int j, Split<V>& x0, Split<V>& x1, Split<V>& x2,
                           Split<V>& x3) {
    const int quarter = half / 2;
    ButterflyOf<V>(x0, x2, V::Load(rotations_.stage_wr + half + j),
                   V::Load(rotations_.stage_wi + half + j));
    ButterflyOf<V>(x1, x3, V::Load(rotations_.stage_wr + half + quarter + j),
                   V::Load(rotations_.stage_wi + half + quarter + j));
    const typename V::F wr = V::Load(rotations_.stage_wr + quarter + j);
    const typename V::F wi = V::Load(rotations_.stage_wi + quarter + j);
    ButterflyOf<V>(x0, x1, wr, wi);
    ButterflyOf<V>(x2, x3, wr, wi);
  }

  // The butterflies of stages half, half/2 and half/4 on the elements
  // at + m half/4 (m = 0 ... 7, at = block + j), in registers: each element is
  // loaded and stored once for the three stages.
  void ThreeStagesOnEighths(int half, int j, Split<V> (&x)[8]) {
    const int eighth = half / 4;
#pragma GCC unroll 8
    for (int m = 0; m < 4; ++m) {
      const int w = half + j + m * eighth;
      ButterflyOf<V>(x[m], x[m + 4], V::Load(rotations_.stage_wr + w),
                     V::Load(rotations_.stage_wi + w));
    }
#pragma GCC unroll 8
    for (int m = 0; m < 8; m += 4) {
#pragma GCC unroll 8
      for (int n = 0; n < 2; ++n) {
        const int w = half / 2 + j + n * eighth;
        ButterflyOf<V>(x[m + n], x[m + n + 2], V::Load(rotations_.stage_wr + w),
                       V::Load(rotations_.stage_wi + w));
      }
    }
    const typename V::F wr = V::Load(rotations_.stage_wr + eighth + j);
    const typename V::F wi = V::Load(rotations_.stage_wi + eighth + j);
#pragma GCC unroll 8
    for (int m = 0; m < 8; m += 2) ButterflyOf<V>(x[m], x[m + 1], wr, wi);
  }

  // Pre-rotation and the FFT's first three stages (half = Q/2, Q/4, Q/8): the
  // eight elements j + m Q/8 that a pass of the three stages combines are
  // pre-rotated straight into registers, so the work arrays are written once
  // for the four steps.
  void PreRotateAndFirstStages(const PermutationTables& t, const float* frame) {
    if constexpr (WithTwoStagesPerPass<V>()) {
      PreRotateAndFirstStage(frame);
      return;
    }
    const FrameGather<V> x{frame, V::LoadIndex(t.even), V::LoadIndex(t.odd_backwards)};
    constexpr int kEighth = kQ / 8;
    for (int j = 0; j < kEighth; j += V::kLanes) {
      MDCTGRAM_LOOP_BEGIN("pre_rotation");
      Split<V> z[8];
#pragma GCC unroll 8
      for (int m = 0; m < 4; ++m) {
        z[m] = PreRotatedLow(x, j + m * kEighth);
        z[m + 4] = PreRotatedHigh(x, j + m * kEighth);
      }
      ThreeStagesOnEighths(kQ / 2, j, z);
#pragma GCC unroll 8
      for (int m = 0; m < 8; ++m) StoreSplit(j + m * kEighth, z[m]);
      MDCTGRAM_LOOP_END("pre_rotation");
    }
  }

  // Eight frame floats from `at`, their even and their odd ones backwards
  // (the two ways the folds read the frame), from one pair of loads.
  struct FrameChunk {
    typename V::F even;           // x[at], x[at + 2], x[at + 4], x[at + 6]
    typename V::F odd_backwards;  // x[at + 7], x[at + 5], x[at + 3], x[at + 1]
  };
  static FrameChunk ChunkAt(const float* at) {
    const typename V::F a = V::LoadKept(at);
    const typename V::F b = V::LoadKept(at + 4);
    return {V::EvenLanes(a, b), V::OddLanesBackwards(a, b)};
  }

  // The fold's differences x1 - x2 of the two elements that the chunks first
  // and second hold: the one that takes first's odd floats backwards and
  // second's even ones, and the one that takes the other halves.
  static void FoldDifferences(const FrameChunk& first, const FrameChunk& second,
                              typename V::F* odd_first, typename V::F* even_first) {
    *odd_first = FoldDifference<V>(first.odd_backwards, second.even);
    *even_first = FoldDifference<V>(first.even, second.odd_backwards);
  }

  // Pre-rotation and the FFT's first stage (half = Q/2), two stages per pass
  // (WithTwoStagesPerPass). The low element k folds the odd floats of the
  // eight at Q - 8 - 2k, backwards, and the even ones at Q + 2k, 3Q + 2k;
  // the high element Q/2 - 4 - k folds the other halves of the same chunks.
  // So each pass takes the low and high elements k and m = Q/2 - 4 - k: each
  // frame vector is loaded once, and the two pairs of stage Q/2 (low k with
  // high k, low m with high m) are in registers.
  void PreRotateAndFirstStage(const float* x) {
    constexpr int kL = V::kLanes;
    static_assert(kL == 4, "the chunks of eight floats hold two elements' lanes");
    for (int k = 0; k < kH / 2; k += kL) {
      MDCTGRAM_LOOP_BEGIN("pre_rotation_pair");
      const int m = kH - kL - k;
      // The folds first, each pair of chunks used as it comes in (eight
      // vectors live, not sixteen), then the four turns, then the
      // butterflies: in that order the turns' chains overlap.
      typename V::F a_low_k;
      typename V::F a_high_m;
      FoldDifferences(ChunkAt(x + kQ - 8 - 2 * k), ChunkAt(x + kQ + 2 * k), &a_low_k, &a_high_m);
      const FrameChunk c = ChunkAt(x + 3 * kQ + 2 * k);
      const FrameChunk d = ChunkAt(x + 3 * kQ - 8 - 2 * k);
      const typename V::F b_low_k = FoldLowSum<V>(c.even, d.odd_backwards);
      const typename V::F b_high_m = FoldHighSum<V>(d.even, c.odd_backwards);
      typename V::F a_high_k;
      typename V::F a_low_m;
      FoldDifferences(ChunkAt(x + 2 * k), ChunkAt(x + 2 * kQ - 8 - 2 * k), &a_low_m, &a_high_k);
      const FrameChunk c2 = ChunkAt(x + 2 * kQ + 2 * k);
      const FrameChunk d2 = ChunkAt(x + 4 * kQ - 8 - 2 * k);
      const typename V::F b_high_k = FoldHighSum<V>(c2.even, d2.odd_backwards);
      const typename V::F b_low_m = FoldLowSum<V>(d2.even, c2.odd_backwards);
      Split<V> low_k;
      TurnLow<V>(a_low_k, b_low_k, V::Load(rotations_.cos_j + k), V::Load(rotations_.sin_j + k),
                 &low_k.re, &low_k.im);
      Split<V> high_m;
      TurnHigh<V>(a_high_m, b_high_m, V::Load(rotations_.cos_j + kH + m),
                  V::Load(rotations_.sin_j + kH + m), &high_m.re, &high_m.im);
      Split<V> high_k;
      TurnHigh<V>(a_high_k, b_high_k, V::Load(rotations_.cos_j + kH + k),
                  V::Load(rotations_.sin_j + kH + k), &high_k.re, &high_k.im);
      Split<V> low_m;
      TurnLow<V>(a_low_m, b_low_m, V::Load(rotations_.cos_j + m), V::Load(rotations_.sin_j + m),
                 &low_m.re, &low_m.im);
      ButterflyOf<V>(low_k, high_k, V::Load(rotations_.stage_wr + kH + k),
                     V::Load(rotations_.stage_wi + kH + k));
      StoreSplit(k, low_k);
      StoreSplit(kH + k, high_k);
      ButterflyOf<V>(low_m, high_m, V::Load(rotations_.stage_wr + kH + m),
                     V::Load(rotations_.stage_wi + kH + m));
      StoreSplit(m, low_m);
      StoreSplit(kH + m, high_m);
      MDCTGRAM_LOOP_END("pre_rotation_pair");
    }
  }

  // The FFT's last three stages, two stages per pass (WithTwoStagesPerPass):
  // on each block of 8 elements in two vectors, a = 0 1 2 3 and b = 4 5 6 7,
  // the stage with half = 4 (a against b), then the small stages by
  // interleaving, which pairs the partners and leaves the block in natural
  // order after two more shuffles:
  //   half 2   p = 0 4 1 5, q = 2 6 3 7   InterleaveLow/High(a, b)
  //   half 1   p = 0 2 4 6, q = 1 3 5 7   InterleaveLow/High(p, q)
  //   natural  0 1 2 3, 4 5 6 7           InterleaveLow/High(p, q)
  // (six shuffles per vector pair where the tables' order takes eight). The
  // twiddles are the same in every block: half = 2 takes its two twice each
  // (w0 w0 w1 w1, kept in registers); half = 4 and half = 1 (one twiddle in
  // every lane of the table's vector) are read as memory operands, so that
  // the four blocks' 16 vectors have the registers.
  void LastStagesOfBlocks(const PermutationTables& t) {
    constexpr int kL = V::kLanes;
    static_assert(kL == 4 && V::kSmallStages == 2, "blocks of two vectors of 4 lanes");
    constexpr int kChains = 4;  // blocks per pass, side by side
    const typename V::F wr2_pair = V::LoadU(rotations_.stage_wr + 2);
    const typename V::F wi2_pair = V::LoadU(rotations_.stage_wi + 2);
    const typename V::F wr2 = V::InterleaveLow(wr2_pair, wr2_pair);
    const typename V::F wi2 = V::InterleaveLow(wi2_pair, wi2_pair);
    for (int first = 0; first < kQ; first += 2 * kL * kChains) {
      MDCTGRAM_LOOP_BEGIN("last_stages_blocks");
      // Block n is x0[n] (its first 4 elements) and x1[n]; each step takes
      // the blocks side by side, so that their chains of latency overlap.
      Split<V> x0[kChains];
      Split<V> x1[kChains];
#pragma GCC unroll 8
      for (int n = 0; n < kChains; ++n) {
        x0[n] = LoadSplit(first + 2 * kL * n);
        x1[n] = LoadSplit(first + 2 * kL * n + kL);
        ButterflyOf<V>(x0[n], x1[n], V::Load(rotations_.stage_wr + 4),
                       V::Load(rotations_.stage_wi + 4));
      }
#pragma GCC unroll 8
      for (int n = 0; n < kChains; ++n) {
        InterleaveSplit(x0[n], x1[n]);
        ButterflyOf<V>(x0[n], x1[n], wr2, wi2);
      }
#pragma GCC unroll 8
      for (int n = 0; n < kChains; ++n) {
        InterleaveSplit(x0[n], x1[n]);
        ButterflyOf<V>(x0[n], x1[n], V::Load(t.wr[1]), V::Load(t.wi[1]));
        InterleaveSplit(x0[n], x1[n]);
        const int block = first + 2 * kL * n;
        StoreSplit(block, x0[n]);
        StoreSplit(block + kL, x1[n]);
      }
      MDCTGRAM_LOOP_END("last_stages_blocks");
    }
  }

  // a, b <- a0 b0 a1 b1, a2 b2 a3 b3, for the real and the imaginary parts.
  static void InterleaveSplit(Split<V>& a, Split<V>& b) {
    const Split<V> low = {V::InterleaveLow(a.re, b.re), V::InterleaveLow(a.im, b.im)};
    b = {V::InterleaveHigh(a.re, b.re), V::InterleaveHigh(a.im, b.im)};
    a = low;
  }

  // One wide stage: butterflies of `half` apart, kLanes neighbours at a time.
  void WideStage(int half) {
    for (int block = 0; block < kQ; block += 2 * half) {
      for (int j = 0; j < half; j += V::kLanes) {
        MDCTGRAM_LOOP_BEGIN("wide_stage");
        Split<V> p = LoadSplit(block + j);
        Split<V> q = LoadSplit(block + j + half);
        ButterflyOf<V>(p, q, V::Load(rotations_.stage_wr + half + j),
                       V::Load(rotations_.stage_wi + half + j));
        StoreSplit(block + j, p);
        StoreSplit(block + j + half, q);
        MDCTGRAM_LOOP_END("wide_stage");
      }
    }
  }

  // Stages `half` and half/2 on the four quarters of each block, so that each
  // element is loaded and stored once per two stages.
  void WideStagePair(int half) {
    const int quarter = half / 2;
    for (int block = 0; block < kQ; block += 2 * half) {
      for (int j = 0; j < quarter; j += V::kLanes) {
        MDCTGRAM_LOOP_BEGIN("wide_stage_pair");
        const int at = block + j;
        Split<V> x0 = LoadSplit(at);
        Split<V> x1 = LoadSplit(at + quarter);
        Split<V> x2 = LoadSplit(at + half);
        Split<V> x3 = LoadSplit(at + half + quarter);
        TwoStagesOnQuarters(half, j, x0, x1, x2, x3);
        StoreSplit(at, x0);
        StoreSplit(at + quarter, x1);
        StoreSplit(at + half, x2);
        StoreSplit(at + half + quarter, x3);
        MDCTGRAM_LOOP_END("wide_stage_pair");
      }
    }
  }

  // The FFT's last stages on groups of 8 lanes consecutive elements, loaded
  // once: the wide stages with half = 4, 2 and 1 lanes, then the small stages
  // inside each block of 2 lanes. The small stages of one block are a chain of
  // dependent operations; the four blocks of a group go through them side by
  // side so that their chains overlap.
  void LastStages(const PermutationTables& t) {
    if constexpr (WithTwoStagesPerPass<V>()) {
      LastStagesOfBlocks(t);
      return;
    }
    constexpr int kL = V::kLanes;
    constexpr int kStages = V::kSmallStages;
    constexpr int kChains = 4;  // blocks per group
    typename V::I to_p[kStages];
    typename V::I to_q[kStages];
    typename V::F wr[kStages];
    typename V::F wi[kStages];
    for (int stage = 0; stage < kStages; ++stage) {
      to_p[stage] = V::LoadIndex(t.to_p[stage]);
      to_q[stage] = V::LoadIndex(t.to_q[stage]);
      wr[stage] = V::Load(t.wr[stage]);
      wi[stage] = V::Load(t.wi[stage]);
    }
    const typename V::I natural_lo = V::LoadIndex(t.to_natural[0]);
    const typename V::I natural_hi = V::LoadIndex(t.to_natural[1]);
    for (int first = 0; first < kQ; first += 2 * kL * kChains) {
      MDCTGRAM_LOOP_BEGIN("last_stages");
      Split<V> x[2 * kChains];
#pragma GCC unroll 8
      for (int m = 0; m < 2 * kChains; ++m) x[m] = LoadSplit(first + kL * m);
      ThreeStagesOnEighths(4 * kL, 0, x);
      // Block n is x[2n] (its first lanes elements) and x[2n + 1].
#pragma GCC unroll 4
      for (int stage = 0; stage < kStages; ++stage) {
#pragma GCC unroll 4
        for (int n = 0; n < kChains; ++n) {
          Split<V> p;
          Split<V> q;
          if (WithShuffles<V>() && stage == 0) {
            p = {V::PairsLow(x[2 * n].re, x[2 * n + 1].re),
                 V::PairsLow(x[2 * n].im, x[2 * n + 1].im)};
            q = {V::PairsHigh(x[2 * n].re, x[2 * n + 1].re),
                 V::PairsHigh(x[2 * n].im, x[2 * n + 1].im)};
          } else if (kShuffledSmallStage[stage]) {
            p = {V::EvenLanes(x[2 * n].re, x[2 * n + 1].re),
                 V::EvenLanes(x[2 * n].im, x[2 * n + 1].im)};
            q = {V::OddLanes(x[2 * n].re, x[2 * n + 1].re),
                 V::OddLanes(x[2 * n].im, x[2 * n + 1].im)};
          } else {
            p = Permute2Split<V>(x[2 * n], to_p[stage], x[2 * n + 1]);
            q = Permute2Split<V>(x[2 * n], to_q[stage], x[2 * n + 1]);
          }
          ButterflyOf<V>(p, q, wr[stage], wi[stage]);
          x[2 * n] = p;
          x[2 * n + 1] = q;
        }
      }
#pragma GCC unroll 4
      for (int n = 0; n < kChains; ++n) {
        const int block = first + 2 * kL * n;
        if constexpr (WithShuffles<V>()) {
          StoreSplit(block, NaturalLow(x[2 * n], x[2 * n + 1]));
          StoreSplit(block + kL, NaturalHigh(x[2 * n], x[2 * n + 1]));
        } else {
          StoreSplit(block, Permute2Split<V>(x[2 * n], natural_lo, x[2 * n + 1]));
          StoreSplit(block + kL, Permute2Split<V>(x[2 * n], natural_hi, x[2 * n + 1]));
        }
      }
      MDCTGRAM_LOOP_END("last_stages");
    }
  }

  // to_natural's two permutations by shuffles (WithShuffles): a0 b0 a2 b2
  // and a1 b1 a3 b3.
  static typename V::F NaturalLow(typename V::F a, typename V::F b) {
    return V::PairsLow(V::InterleaveLow(a, b), V::InterleaveHigh(a, b));
  }
  static typename V::F NaturalHigh(typename V::F a, typename V::F b) {
    return V::PairsHigh(V::InterleaveLow(a, b), V::InterleaveHigh(a, b));
  }
  static Split<V> NaturalLow(const Split<V>& a, const Split<V>& b) {
    return {NaturalLow(a.re, b.re), NaturalLow(a.im, b.im)};
  }
  static Split<V> NaturalHigh(const Split<V>& a, const Split<V>& b) {
    return {NaturalHigh(a.re, b.re), NaturalHigh(a.im, b.im)};
  }

  // The even results of a block and the odd results of its mirror,
  // backwards, interleaved: the first vector's coefficients, then the
  // second's, by the tables' permutations (StoreByShuffles where the set
  // has shuffles).
  static void StoreInterleaved(float* out, typename V::F even, typename V::F odd,
                               typename V::I first, typename V::I second) {
    V::StoreU(out, V::Permute2(even, first, odd));
    V::StoreU(out + V::kLanes, V::Permute2(even, second, odd));
  }

  // The wide stages between the first three and the last ones: half = Q/16
  // down to 8 lanes, in pairs (none for 16 lanes).
  void MiddleFftStages() {
    if constexpr (WithTwoStagesPerPass<V>()) {
      // Halves 256, 64 and 16, each with its half/2: 4 lanes leave half = 4.
      for (int half = kQ / 4; half / 2 >= V::kLanes; half /= 4) WideStagePair(half);
      return;
    }
    constexpr int kLastWide = 8 * V::kLanes;
    int half = kQ / 16;
    for (; half / 2 >= kLastWide; half /= 4) WideStagePair(half);
    if (half >= kLastWide) WideStage(half);
  }

  // reversed[k] = work[rev10(k)]; for 4 lanes with shuffles, the exchange
  // in place instead (ReverseFourLanes).
  void Reverse(const PermutationTables& t) {
    constexpr int kL = V::kLanes;
    if constexpr (WithShuffles<V>()) {
      ReverseFourLanes();
      return;
    }
    for (int x0 = 0; x0 < 2 * kL; x0 += kL) {
      for (int y0 = 0; y0 < kQ / (2 * kL); y0 += kL) {
        MDCTGRAM_LOOP_BEGIN("reversal");
        TransposeTile<V>(t, work_.re, work_.reversed_re, x0, y0);
        TransposeTile<V>(t, work_.im, work_.reversed_im, x0, y0);
        MDCTGRAM_LOOP_END("reversal");
      }
    }
  }

  // The bit reversal and the reordering's exchanges for 4 lanes
  // (WithShuffles), in place, a pair of tiles at a time (FourLaneTiles):
  // the rows at `from` transposed are the partners of the rows at `at`,
  // each pair of elements is exchanged once, and the partners' new values
  // go back transposed. The rows lie 256 rev2(j) apart, constant
  // displacements shared by re and im. Afterwards work holds the reordered
  // elements and the post-rotation reads them as they are.
  void ReverseFourLanes() {
    static constexpr FourLaneTiles kTiles = PairedFourLaneTiles();
    for (int n = 0; n < kTiles.pairs; ++n) {
      MDCTGRAM_LOOP_BEGIN("reversal_pairs");
      const int at = kTiles.at[n];
      const int from = kTiles.from[n];
      ExchangeTilePair(work_.re + at, work_.re + from);
      ExchangeTilePair(work_.im + at, work_.im + from);
      MDCTGRAM_LOOP_END("reversal_pairs");
    }
    for (int n = 0; n < kTiles.own; ++n) {
      MDCTGRAM_LOOP_BEGIN("reversal_own");
      const int at = kTiles.own_at[n];
      ExchangeOwnTile(work_.re + at);
      ExchangeOwnTile(work_.im + at);
      MDCTGRAM_LOOP_END("reversal_own");
    }
  }

  static constexpr int kTileRows[4] = {0, kQ / 2, kQ / 4, 3 * kQ / 4};

  // ReverseFourLanes on a pair of tiles in one of the work arrays: the rows
  // at `at` and `from`. Which lanes hold k > r is fixed per row
  // (FourLaneRowAbove), so the blends take it as a constant.
  static void ExchangeTilePair(float* at, float* from) {
    typename V::F there[4];
    typename V::F here[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      there[i] = V::Load(from + kTileRows[i]);
      here[i] = V::Load(at + kTileRows[i]);
    }
    TransposeChunks<V>(there);
    ExchangePartners<V, FourLaneRowAbove(0)>(here[0], there[0], &here[0], &there[0]);
    ExchangePartners<V, FourLaneRowAbove(1)>(here[1], there[1], &here[1], &there[1]);
    ExchangePartners<V, FourLaneRowAbove(2)>(here[2], there[2], &here[2], &there[2]);
    ExchangePartners<V, FourLaneRowAbove(3)>(here[3], there[3], &here[3], &there[3]);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) V::Store(at + kTileRows[j], here[j]);
    TransposeChunks<V>(there);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) V::Store(from + kTileRows[i], there[i]);
  }

  // A tile that holds its own reversals (from == at): row j, lane i holds
  // k = at + 256 rev2(j) + i and r = at + 256 rev2(i) + j, so k > r in the
  // lanes of FourLaneRowAbove(j) as in a pair, and k == r on the diagonal,
  // i == j, which keeps its value. Each pair is met twice, and each element
  // takes its own result.
  static void ExchangeOwnTile(float* at) {
    typename V::F here[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) here[i] = V::Load(at + kTileRows[i]);
    typename V::F there[4] = {here[0], here[1], here[2], here[3]};
    TransposeChunks<V>(there);
    typename V::F exchanged[4];
    typename V::F partners[4];
    ExchangePartners<V, FourLaneRowAbove(0)>(here[0], there[0], &exchanged[0], &partners[0]);
    ExchangePartners<V, FourLaneRowAbove(1)>(here[1], there[1], &exchanged[1], &partners[1]);
    ExchangePartners<V, FourLaneRowAbove(2)>(here[2], there[2], &exchanged[2], &partners[2]);
    ExchangePartners<V, FourLaneRowAbove(3)>(here[3], there[3], &exchanged[3], &partners[3]);
    V::Store(at + kTileRows[0], V::template BlendLanes<1>(exchanged[0], here[0]));
    V::Store(at + kTileRows[1], V::template BlendLanes<2>(exchanged[1], here[1]));
    V::Store(at + kTileRows[2], V::template BlendLanes<4>(exchanged[2], here[2]));
    V::Store(at + kTileRows[3], V::template BlendLanes<8>(exchanged[3], here[3]));
  }

  // Elements k0 ... k0 + lanes - 1 after the FFT's reordering.
  Split<V> ReorderedBlock(int k0) {
    const typename V::F below = V::LoadMask(rotations_.k_below_r + k0);
    const typename V::F above = V::LoadMask(rotations_.k_above_r + k0);
    return {Exchanged<V>(V::Load(work_.re + k0), V::Load(work_.reversed_re + k0), below, above),
            Exchanged<V>(V::Load(work_.im + k0), V::Load(work_.reversed_im + k0), below, above)};
  }

  // out[2k] for the block's k.
  typename V::F EvenResults(const Split<V>& v, int k0) {
    return PostRotateEven<V>(v.re, v.im, V::Load(rotations_.cos_j + k0),
                             V::Load(rotations_.sin_j + k0), V::Broadcast(rotations_.scale_g));
  }

  // out[2047 - 2k] for the block's k.
  typename V::F OddResults(const Split<V>& v, int k0) {
    return PostRotateOdd<V>(v.re, v.im, V::Load(rotations_.cos_j + k0),
                            V::Load(rotations_.sin_j + k0), V::Broadcast(rotations_.scale_g));
  }

  // Coefficients 2 lanes t ... hold the even results of k-block t and the odd
  // results of the mirrored k-block, backwards; coefficients 0 ... 1023 come
  // from the even results of the lower k-blocks and the odd results of the
  // upper ones, coefficients 1024 ... 2047 (kWhole) from the even results of
  // the upper k-blocks and the odd results of the lower ones.
  template <bool kWhole>
  void PostRotateBlocks(const PermutationTables& t, float* out) {
    if constexpr (WithShuffles<V>()) {
      PostRotateFourLanes<kWhole>(out);
      return;
    }
    constexpr int kL = V::kLanes;
    constexpr int kBlocks = kQ / kL;
    const typename V::I first = V::LoadIndex(t.interleave[0]);
    const typename V::I second = V::LoadIndex(t.interleave[1]);
    for (int block = 0; block < kBlocks / 2; ++block) {
      MDCTGRAM_LOOP_BEGIN("post_rotation");
      const int mirror = kBlocks - 1 - block;
      const Split<V> lower = ReorderedBlock(block * kL);
      const Split<V> upper = ReorderedBlock(mirror * kL);
      const typename V::F even_lower = EvenResults(lower, block * kL);
      const typename V::F odd_upper = OddResults(upper, mirror * kL);
      StoreInterleaved(out + 2 * kL * block, even_lower, odd_upper, first, second);
      if constexpr (kWhole) {
        const typename V::F even_upper = EvenResults(upper, mirror * kL);
        const typename V::F odd_lower = OddResults(lower, block * kL);
        StoreInterleaved(out + 2 * kL * mirror, even_upper, odd_lower, first, second);
      }
      MDCTGRAM_LOOP_END("post_rotation");
    }
  }

  // StoreInterleaved by shuffles (WithShuffles): the even results
  // interleaved with the odd ones reversed.
  static void StoreByShuffles(float* out, typename V::F even, typename V::F odd) {
    const typename V::F backwards = V::Reverse(odd);
    V::StoreU(out, V::InterleaveLow(even, backwards));
    V::StoreU(out + V::kLanes, V::InterleaveHigh(even, backwards));
  }

  // PostRotateBlocks for 4 lanes (WithShuffles), on work as
  // ReverseFourLanes left it (reordered already), with the scale in a
  // register: a store to out could alias the tables, so a broadcast of
  // rotations_.scale_g in the loop would be a load per use.
  template <bool kWhole>
  void PostRotateFourLanes(float* out) {
    constexpr int kL = V::kLanes;
    constexpr int kBlocks = kQ / kL;
    const typename V::F g = V::Broadcast(rotations_.scale_g);
    for (int block = 0; block < kBlocks / 2; ++block) {
      MDCTGRAM_LOOP_BEGIN("post_rotation");
      const int k0 = block * kL;
      const int m0 = (kBlocks - 1 - block) * kL;
      const Split<V> lower = LoadSplit(k0);
      const Split<V> upper = LoadSplit(m0);
      const typename V::F c_lower = V::Load(rotations_.cos_j + k0);
      const typename V::F s_lower = V::Load(rotations_.sin_j + k0);
      const typename V::F c_upper = V::Load(rotations_.cos_j + m0);
      const typename V::F s_upper = V::Load(rotations_.sin_j + m0);
      const typename V::F even_lower = PostRotateEven<V>(lower.re, lower.im, c_lower, s_lower, g);
      const typename V::F odd_upper = PostRotateOdd<V>(upper.re, upper.im, c_upper, s_upper, g);
      StoreByShuffles(out + 2 * k0, even_lower, odd_upper);
      if constexpr (kWhole) {
        const typename V::F even_upper = PostRotateEven<V>(upper.re, upper.im, c_upper, s_upper, g);
        const typename V::F odd_lower = PostRotateOdd<V>(lower.re, lower.im, c_lower, s_lower, g);
        StoreByShuffles(out + 2 * m0, even_upper, odd_lower);
      }
      MDCTGRAM_LOOP_END("post_rotation");
    }
  }

  const RotationTables& rotations_;
  const PermutationTables& permutations_;
  SplitWork& work_;
};

#endif  // MDCTGRAM_FRAME_TEMPLATES_MDCT_H_
