#ifndef MDCTGRAM_FRAME_TEMPLATES_MDCT_FOUR_LANES_H_
#define MDCTGRAM_FRAME_TEMPLATES_MDCT_FOUR_LANES_H_

// The frame's MDCT for the sets with 4 lanes, shuffles and 16 registers
// (WithTwoStagesPerPass; set_kernels.h chooses it): the butterflies of the
// shared pass (mdct.h), each lane's operations the scalar kernel's in the
// same order, in another schedule, the FFT in passes of at most two stages:
//   pre-rotation   frame -> work: the elements k and Q/2 - lanes - k, which
//                  fold the same frame vectors, side by side (each frame
//                  vector loaded once), and straight on through stage 512
//   wide stages    pairs half = 256/128, 64/32, 16/8
//   last stages    half = 4 on blocks of 8 elements, then the small stages
//                  inside them by interleaving
//   reversal       in place, with the reordering's exchange, once per pair
//                  of elements
//   post-rotation  turn, scale, interleave even and odd
// Shuffles take the place of the shared pass's permutations by the tables.
// Included after mdct.h, which it builds on, inside the set's namespace.

#include "frame/templates/mdct.h"

// Whether the set has the 4-lane shuffles (Reverse, and BlendLanes with it)
// that this schedule uses where the shared pass permutes by the tables: a
// permutation of two vectors takes two in-lane permutes and a blend there,
// a shuffle one instruction. The tables' 4-lane permutations that have them
// (path_test.cpp checks these values):
//   even            0 2 4 6    EvenLanes(a, b)
//   odd_backwards   7 5 3 1    Reverse(OddLanes(a, b))
//   to_p, to_q[0]   0 1 4 5 / 2 3 6 7    PairsLow / PairsHigh(a, b)
//   to_natural      0 4 2 6 / 1 5 3 7    Pairs of the interleaved a and b
//   interleave      0 7 1 6 / 2 5 3 4    Interleave(a, Reverse(b))
// The pre-rotation reads the frame by the first two (ChunkAt), the
// post-rotation stores by the last (StoreByShuffles); the last stages pair
// their elements by interleaving instead (LastStagesOfBlocks).
template <class V>
constexpr bool WithShuffles() {
  return V::kLanes == 4 && instruction_set::HasReverse<V>::value;
}

// Whether the set runs the FFT in passes of at most two stages, in this
// schedule: where the set has 16 registers, the eight elements that three
// stages combine (16 vectors) spill, and the spills and the twiddles
// reloaded from memory cost more than one more pass over the 8 KB of work.
template <class V>
constexpr bool WithTwoStagesPerPass() {
  if constexpr (instruction_set::HasTwoStagesPerPass<V>::value) {
    return V::kTwoStagesPerPass && WithShuffles<V>();
  } else {
    return false;
  }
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

// One pass of the kernel in this schedule (see the top of the file).
template <class V>
class FourLaneMdctPass : MdctStages<V> {
  using Stages = MdctStages<V>;
  using Stages::LoadSplit;
  using Stages::permutations_;
  using Stages::rotations_;
  using Stages::StoreSplit;
  using Stages::WideStagePair;
  using Stages::work_;

 public:
  FourLaneMdctPass(const MdctTables& tables, SplitWork& work) : Stages(tables, work) {
    static_assert(WithTwoStagesPerPass<V>(), "4 lanes with shuffles and two stages per pass");
  }

  // Coefficients 0 ... 1023 of the frame.
  void LowerHalf(const float* frame, float* out) { Transform<false>(frame, out); }

  // All 2048 coefficients of the frame: the same pass, with both halves of
  // the post-rotation.
  void Whole(const float* frame, float* out) { Transform<true>(frame, out); }

 private:
  template <bool kWhole>
  void Transform(const float* frame, float* out) {
    const PermutationTables& t = permutations_;
    PreRotateAndFirstStage(frame);
    MiddleFftStages();
    LastStagesOfBlocks(t);
    ReverseFourLanes();
    PostRotateFourLanes<kWhole>(out);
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

  // Pre-rotation and the FFT's first stage (half = Q/2). The low element k
  // folds the odd floats of the eight at Q - 8 - 2k, backwards, and the even
  // ones at Q + 2k, 3Q + 2k; the high element Q/2 - 4 - k folds the other
  // halves of the same chunks. So each pass takes the low and high elements
  // k and m = Q/2 - 4 - k: each frame vector is loaded once, and the two
  // pairs of stage Q/2 (low k with high k, low m with high m) are in
  // registers.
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

  // The wide stages between the first and the last ones: halves 256, 64 and
  // 16, each with its half/2 (4 lanes leave half = 4).
  void MiddleFftStages() {
    for (int half = kQ / 4; half / 2 >= V::kLanes; half /= 4) WideStagePair(half);
  }

  // The FFT's last three stages: on each block of 8 elements in two vectors,
  // a = 0 1 2 3 and b = 4 5 6 7, the stage with half = 4 (a against b), then
  // the small stages by interleaving, which pairs the partners and leaves
  // the block in natural order after two more shuffles:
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

  // The bit reversal and the reordering's exchanges, in place, a pair of
  // tiles at a time (FourLaneTiles): the rows at `from` transposed are the
  // partners of the rows at `at`, each pair of elements is exchanged once,
  // and the partners' new values go back transposed. The rows lie
  // 256 rev2(j) apart, constant displacements shared by re and im.
  // Afterwards work holds the reordered elements and the post-rotation
  // reads them as they are.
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

  // The shared pass's StoreInterleaved by shuffles: the even results
  // interleaved with the odd ones reversed.
  static void StoreByShuffles(float* out, typename V::F even, typename V::F odd) {
    const typename V::F backwards = V::Reverse(odd);
    V::StoreU(out, V::InterleaveLow(even, backwards));
    V::StoreU(out + V::kLanes, V::InterleaveHigh(even, backwards));
  }

  // The post-rotation (as the shared pass's PostRotateBlocks) on work as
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
};

#endif  // MDCTGRAM_FRAME_TEMPLATES_MDCT_FOUR_LANES_H_
