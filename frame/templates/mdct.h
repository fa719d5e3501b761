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
//
// The sets with 4 lanes, shuffles and 16 registers run the same butterflies
// in a schedule of their own (mdct_four_lanes.h, chosen in set_kernels.h).
// What both schedules share is here: the split elements and their
// butterflies, the tile transpose's shuffles, and MdctStages (the tables,
// the work arrays' loads and stores, the wide stages in pairs).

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

// Element j = k takes x[Q-1-2k], x[Q+2k], x[3Q+2k], x[3Q-1-2k]; element
// j = Q/2 + k takes x[2k], x[2Q-1-2k], x[2Q+2k], x[4Q-1-2k]. The even and
// odd-backwards permutations gather each from two unaligned loads, or the
// set's fixed shuffles where it has them (EvenOfPair, OddBackwardsOfPair).
template <class V>
struct FrameGather {
  static constexpr bool kByShuffles =
      instruction_set::HasEvenOfPair<V>::value && instruction_set::HasOddBackwardsOfPair<V>::value;
  const float* x;
  typename V::I even;
  typename V::I odd_backwards;

  // x[at], x[at + 2], ... for kLanes values.
  typename V::F Even(int at) const {
    if constexpr (kByShuffles) {
      return V::EvenOfPair(V::LoadU(x + at), V::LoadU(x + at + V::kLanes));
    } else {
      return Gather2<V>(x + at, even);
    }
  }
  // x[end], x[end - 2], ... for kLanes values.
  typename V::F OddBackwards(int end) const {
    const float* first = x + end + 1 - 2 * V::kLanes;
    if constexpr (kByShuffles) {
      return V::OddBackwardsOfPair(V::LoadU(first), V::LoadU(first + V::kLanes));
    } else {
      return Gather2<V>(first, odd_backwards);
    }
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

// What every schedule of the pass shares: the tables it reads and the split
// work arrays it writes, handed in by the caller, the work's loads and
// stores, and the wide stages in pairs.
template <class V>
class MdctStages {
  // A constant, not a call of MdctTables::ForLanes: see prerequisites.h.
  static constexpr int kPermutations = MdctTables::PermutationsIndex(V::kLanes);

 protected:
  MdctStages(const MdctTables& tables, SplitWork& work)
      : rotations_(tables.rotations),
        permutations_(tables.permutations[kPermutations]),
        work_(work) {
    static_assert(instruction_set::ForMdct<V>());
  }

  Split<V> LoadSplit(int at) { return {V::Load(work_.re + at), V::Load(work_.im + at)}; }

  void StoreSplit(int at, const Split<V>& v) {
    V::Store(work_.re + at, v.re);
    V::Store(work_.im + at, v.im);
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

  const RotationTables& rotations_;
  const PermutationTables& permutations_;
  SplitWork& work_;
};

// One pass of the kernel in the schedule above (see the top of the file).
template <class V>
class MdctPass : MdctStages<V> {
  using Stages = MdctStages<V>;
  using Stages::LoadSplit;
  using Stages::permutations_;
  using Stages::rotations_;
  using Stages::StoreSplit;
  using Stages::WideStagePair;
  using Stages::work_;

 public:
  MdctPass(const MdctTables& tables, SplitWork& work) : Stages(tables, work) {}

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

  // The FFT's last stages on groups of 8 lanes consecutive elements, loaded
  // once: the wide stages with half = 4, 2 and 1 lanes, then the small stages
  // inside each block of 2 lanes. The small stages of one block are a chain of
  // dependent operations; the four blocks of a group go through them side by
  // side so that their chains overlap.
  void LastStages(const PermutationTables& t) {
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
          if (kShuffledSmallStage[stage]) {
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
        StoreSplit(block, Permute2Split<V>(x[2 * n], natural_lo, x[2 * n + 1]));
        StoreSplit(block + kL, Permute2Split<V>(x[2 * n], natural_hi, x[2 * n + 1]));
      }
      MDCTGRAM_LOOP_END("last_stages");
    }
  }

  // The even results of a block and the odd results of its mirror,
  // backwards, interleaved: the first vector's coefficients, then the
  // second's, by the tables' permutations.
  static void StoreInterleaved(float* out, typename V::F even, typename V::F odd,
                               typename V::I first, typename V::I second) {
    V::StoreU(out, V::Permute2(even, first, odd));
    V::StoreU(out + V::kLanes, V::Permute2(even, second, odd));
  }

  // The wide stages between the first three and the last ones: half = Q/16
  // down to 8 lanes, in pairs (none for 16 lanes).
  void MiddleFftStages() {
    constexpr int kLastWide = 8 * V::kLanes;
    int half = kQ / 16;
    for (; half / 2 >= kLastWide; half /= 4) WideStagePair(half);
    if (half >= kLastWide) WideStage(half);
  }

  // reversed[k] = work[rev10(k)].
  void Reverse(const PermutationTables& t) {
    constexpr int kL = V::kLanes;
    for (int x0 = 0; x0 < 2 * kL; x0 += kL) {
      for (int y0 = 0; y0 < kQ / (2 * kL); y0 += kL) {
        MDCTGRAM_LOOP_BEGIN("reversal");
        TransposeTile<V>(t, work_.re, work_.reversed_re, x0, y0);
        TransposeTile<V>(t, work_.im, work_.reversed_im, x0, y0);
        MDCTGRAM_LOOP_END("reversal");
      }
    }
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
};

#endif  // MDCTGRAM_FRAME_TEMPLATES_MDCT_H_
