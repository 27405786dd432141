// The 7z methods that no library runs inside 7z coder chains: PPMd variant H
// with the 7z range coder, the branch-call filters (x86 BCJ, PowerPC, ARM,
// ARM64, SPARC), BCJ2 and Delta.
//
// Each constructor takes ownership of its input stream(s) and returns a stream
// of decoded bytes; closing it closes the inputs. Filters end where their
// input ends; PPMd and BCJ2 end after exactly `out_size` bytes. Damaged input
// fails reads with an error wrapping archive::ErrCorrupt, and a bad property
// fails the constructor with an error wrapping ErrCorrupt too. A returned
// stream belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/io.h"
#include "base/result.h"

namespace qv::archive::sevenz::coders {

// 7z method ids, as the big-endian number of their id bytes.
inline constexpr uint64_t kMethodDelta = 0x03;
inline constexpr uint64_t kMethodX86 = 0x03030103;
inline constexpr uint64_t kMethodBcj2 = 0x0303011B;
inline constexpr uint64_t kMethodPowerPc = 0x03030205;
inline constexpr uint64_t kMethodArm = 0x03030501;
inline constexpr uint64_t kMethodArm64 = 0x0A;
inline constexpr uint64_t kMethodSparc = 0x03030805;
inline constexpr uint64_t kMethodPpmd = 0x030401;

// PPMd properties: the model order (2-64) and its memory (32-bit little
// endian). A model asking for more than `memory_ceiling` bytes is refused
// before anything is allocated (an error wrapping ErrNotSupported).
Result<io::ReadCloserPtr> NewPpmdDecoder(std::span<const std::byte> props, io::ReadCloserPtr in, uint64_t out_size,
                                         uint64_t memory_ceiling);

// The memory a PPMd decoder with these properties allocates, so the container
// can weigh it against its ceiling first.
Result<uint64_t> PpmdMemory(std::span<const std::byte> props);

// One of the branch-call filters above by method id. x86, PowerPC, ARM and
// SPARC take no properties; ARM64 takes none or a 4-byte start address.
// Other ids give ErrUnsupportedCodec naming the method.
Result<io::ReadCloserPtr> NewBranchDecoder(uint64_t method_id, std::span<const std::byte> props, io::ReadCloserPtr in);

// Delta: one property byte, the distance minus one (1-256).
Result<io::ReadCloserPtr> NewDeltaDecoder(std::span<const std::byte> props, io::ReadCloserPtr in);

// BCJ2: in[0] the main stream, in[1] the call targets, in[2] the jump
// targets, in[3] the range-coded selector bits. An input that ends before
// `out_size` bytes are made fails as damaged.
Result<io::ReadCloserPtr> NewBcj2Decoder(std::array<io::ReadCloserPtr, 4> in, uint64_t out_size);

}  // namespace qv::archive::sevenz::coders
