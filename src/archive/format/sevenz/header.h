// The parsed 7z header: pack streams, folders (coder graphs), the streams
// inside each folder and the file records, and the parser that builds them
// from header bytes.
//
// The parser trusts nothing it reads: a declared count that would be
// allocated up front must fit in 8 times the header bytes still unread and
// below 2^32, required counts must not be 0, lists read one element at a
// time start small and grow only as elements arrive, and bytes left over
// after the header are refused. Every failure wraps archive::ErrCorrupt.
//
// Pure functions over bytes; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv::archive::sevenz {

// Property ids of the header.
namespace nid {
inline constexpr uint8_t kEnd = 0x00;
inline constexpr uint8_t kHeader = 0x01;
inline constexpr uint8_t kArchiveProperties = 0x02;
inline constexpr uint8_t kAdditionalStreamsInfo = 0x03;
inline constexpr uint8_t kMainStreamsInfo = 0x04;
inline constexpr uint8_t kFilesInfo = 0x05;
inline constexpr uint8_t kPackInfo = 0x06;
inline constexpr uint8_t kUnpackInfo = 0x07;
inline constexpr uint8_t kSubStreamsInfo = 0x08;
inline constexpr uint8_t kSize = 0x09;
inline constexpr uint8_t kCRC = 0x0A;
inline constexpr uint8_t kFolder = 0x0B;
inline constexpr uint8_t kCodersUnpackSize = 0x0C;
inline constexpr uint8_t kNumUnpackStream = 0x0D;
inline constexpr uint8_t kEmptyStream = 0x0E;
inline constexpr uint8_t kEmptyFile = 0x0F;
inline constexpr uint8_t kAnti = 0x10;
inline constexpr uint8_t kName = 0x11;
inline constexpr uint8_t kCTime = 0x12;
inline constexpr uint8_t kATime = 0x13;
inline constexpr uint8_t kMTime = 0x14;
inline constexpr uint8_t kWinAttributes = 0x15;
inline constexpr uint8_t kComment = 0x16;
inline constexpr uint8_t kEncodedHeader = 0x17;
inline constexpr uint8_t kStartPos = 0x18;
inline constexpr uint8_t kDummy = 0x19;
}  // namespace nid

// One coder of a folder. In decoding terms its in-streams are what it reads
// (packed side) and its out-streams what it produces.
struct Coder {
  uint64_t method = 0;      // the id bytes as a big-endian number
  size_t method_size = 0;   // how many id bytes (0 is "Copy" with no bytes)
  uint64_t num_in = 1;
  uint64_t num_out = 1;
  std::string props;
};

// In-stream `in` of the folder reads out-stream `out`.
struct BindPair {
  uint64_t in = 0;
  uint64_t out = 0;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> binds;
  std::vector<uint64_t> packed;        // in-stream index fed by the folder's i-th pack stream
  std::vector<uint64_t> unpack_sizes;  // one per out-stream, in coder order
  std::optional<uint32_t> crc;         // of the main output
  uint64_t num_in_total = 0;
  uint64_t num_out_total = 0;

  // The out-stream no bind pair consumes: the folder's decoded data.
  uint64_t MainOut() const;
  uint64_t UnpackSize() const { return unpack_sizes.empty() ? 0 : unpack_sizes[MainOut()]; }
};

struct StreamsInfo {
  uint64_t pack_pos = 0;               // from the end of the 32-byte signature header
  std::vector<uint64_t> pack_sizes;
  std::vector<Folder> folders;
  // Streams inside each folder, their sizes (all folders, in order) and
  // CRCs (absent where none is recorded).
  std::vector<uint64_t> streams_per_folder;
  std::vector<uint64_t> stream_sizes;
  std::vector<std::optional<uint32_t>> stream_crcs;
};

struct FileRecord {
  std::string name;        // UTF-8
  bool has_stream = true;
  bool empty_file = false;  // a member without a stream that is a file, not a folder
  bool anti = false;
  std::optional<uint32_t> attrib;
  std::optional<uint64_t> ctime, atime, mtime;  // FILETIME ticks
};

struct Header {
  StreamsInfo main;
  std::vector<FileRecord> files;
};

// What the bytes after the start header are.
struct NextHeader {
  bool encoded = false;
  Header header;         // when !encoded
  StreamsInfo encoding;  // when encoded: where the real header is packed
};

// Parses the header block that the start header points to: a plain header
// or the description of an encoded one.
Result<NextHeader> ParseNextHeader(std::string_view bytes);
// Parses a decoded header; it must be plain (one level of encoding only).
Result<Header> ParseHeader(std::string_view bytes);

// The method id as its hex bytes ("030101"; "00" for the empty id).
std::string MethodHex(const Coder& c);

}  // namespace qv::archive::sevenz
