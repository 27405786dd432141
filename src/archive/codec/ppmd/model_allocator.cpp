// The allocator of the PPMd model's block: free lists of blocks by size in
// units, two allocation fronts (contexts from the top down, tables from below
// up) and the glueing of neighbouring free blocks. The encoder's model runs
// out of memory and restarts exactly when this one does, so every choice here
// is the encoder's.
#include <bit>

#include "archive/codec/ppmd/model_impl.h"

namespace qv::archive::codec::ppmd {

using detail::kNumIndexes;
using detail::kUnitSize;

void Model::Impl::SplitBlock(uint32_t ptr, unsigned old_indx, unsigned new_indx) {
  const unsigned nu = I2U(old_indx) - I2U(new_indx);
  ptr += U2B(I2U(new_indx));
  unsigned i = U2I(nu);
  if (I2U(i) != nu) {
    const unsigned k = I2U(--i);
    InsertNode(ptr + U2B(k), nu - k - 1);
  }
  InsertNode(ptr, i);
}

// Joins free blocks that lie next to each other, so that a large request can
// still be met after many small blocks were freed. Runs rarely (once every 255
// failed large requests).
void Model::Impl::GlueFreeBlocks() {
  // The list head is a node just past the end of the model's memory; the
  // block was allocated with room for it.
  const uint32_t head = align_offset + size;
  uint32_t n = head;
  glue_count = 255;

  // A doubly linked list of every free block, newest first.
  free_lists_held = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) {
    const unsigned nu = I2U(i);
    uint32_t next = free_list[i];
    free_list[i] = 0;
    while (next != 0) {
      const uint32_t node = next;
      next = Get32(node);
      Put32(node + 4, n);  // Next
      Put32(n + 8, node);  // Prev of the previous node
      n = node;
      Put16(node, 0);  // Stamp: free
      Put16(node + 2, nu);
    }
  }
  Put16(head, 1);
  Put32(head + 4, n);
  Put32(n + 8, head);
  // Free space between the two allocation fronts is not a block.
  if (lo_unit != hi_unit) Put16(lo_unit, 1);

  // Glue each block with the free blocks that follow it in memory.
  while (n != head) {
    const uint32_t node = n;
    uint32_t nu = Get16(node + 2);
    for (;;) {
      const uint32_t node2 = node + nu * kUnitSize;
      nu += Get16(node2 + 2);
      if (Get16(node2) != 0 || nu >= 0x10000) break;
      const uint32_t prev2 = Get32(node2 + 8), next2 = Get32(node2 + 4);
      Put32(prev2 + 4, next2);
      Put32(next2 + 8, prev2);
      Put16(node + 2, nu);
    }
    n = Get32(node + 4);
  }

  // Hand the glued blocks back to the free lists.
  for (n = Get32(head + 4); n != head;) {
    uint32_t node = n;
    const uint32_t next = Get32(node + 4);
    unsigned nu = Get16(node + 2);
    for (; nu > 128; nu -= 128, node += 128 * kUnitSize) InsertNode(node, kNumIndexes - 1);
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
      const unsigned k = I2U(--i);
      InsertNode(node + k * kUnitSize, nu - k - 1);
    }
    InsertNode(node, i);
    n = next;
  }
}

uint32_t Model::Impl::AllocUnitsRare(unsigned indx) {
  if (glue_count == 0) {
    GlueFreeBlocks();
    if (free_list[indx] != 0) return RemoveNode(indx);
  }
  // The smallest larger block; indx + 1 < 64, so the shift is defined.
  const uint64_t larger = free_lists_held & ~((uint64_t{2} << indx) - 1);
  if (larger == 0) {
    const uint32_t num_bytes = U2B(I2U(indx));
    glue_count--;
    if (units_start - text > num_bytes) {
      units_start -= num_bytes;
      return units_start;
    }
    return 0;
  }
  const auto i = static_cast<unsigned>(std::countr_zero(larger));
  const uint32_t ret = RemoveNode(i);
  SplitBlock(ret, i, indx);
  return ret;
}

uint32_t Model::Impl::AllocUnits(unsigned indx) {
  if (free_list[indx] != 0) return RemoveNode(indx);
  const uint32_t num_bytes = U2B(I2U(indx));
  if (num_bytes <= hi_unit - lo_unit) {
    const uint32_t ret = lo_unit;
    lo_unit += num_bytes;
    return ret;
  }
  return AllocUnitsRare(indx);
}

uint32_t Model::Impl::ShrinkUnits(uint32_t old_ptr, unsigned old_nu, unsigned new_nu) {
  const unsigned i0 = U2I(old_nu);
  const unsigned i1 = U2I(new_nu);
  if (i0 == i1) return old_ptr;
  if (free_list[i1] != 0) {
    const uint32_t ptr = RemoveNode(i1);
    CopyUnits(ptr, old_ptr, new_nu);
    InsertNode(old_ptr, i0);
    return ptr;
  }
  SplitBlock(old_ptr, i0, i1);
  return old_ptr;
}

}  // namespace qv::archive::codec::ppmd
