// The block layouts of one volume: the RAR 1.5-4 blocks and the RAR 5
// headers, read into the member headers and data places they describe.
// Internal to the decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/rar/decoder/decoder.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::archive::rar {

inline constexpr std::string_view kMagic4("Rar!\x1A\x07\x00", 7);
inline constexpr std::string_view kMagic5("Rar!\x1A\x07\x01\x00", 8);
// Headers above this size are refused rather than read into memory.
inline constexpr int64_t kMaxHeaderSize = 2 << 20;

// One file header as found in one volume.
struct FileBlock {
  MemberHeader h;               // packed_size: this volume's part only
  bool from_previous = false;   // data continues from the previous volume
  bool to_next = false;         // data continues in the next volume
  int64_t data_offset = 0;      // where this part's packed bytes start
  // The header failed its check, but its own sizes led to a block that
  // passed: only the data's checksum can vouch for the member.
  bool header_damaged = false;
  // Bytes were passed over in front of this block: whatever a solid stream
  // carried through them is lost.
  bool after_gap = false;
};

// What one volume holds.
struct VolumeScan {
  int generation = 0;           // 4 or 5
  bool is_volume = false;       // part of a multi-volume set
  bool first_volume = false;    // says so itself (RAR 3+ and RAR 5)
  int64_t volume_number = -1;   // from 0; -1 when not recorded
  bool new_naming = false;      // .partN.rar rather than .rNN
  bool solid = false;
  bool more_volumes = false;    // its end block says another volume follows
  bool has_end = false;
  std::vector<FileBlock> files;
  // Where the blocks stop short of the volume's end: a header cut or not
  // valid, a block whose data runs past the end, or a volume that ends
  // without the end block it needs. `files` holds the blocks before it.
  // Empty when the volume reads to its end; else wraps archive::ErrCorrupt.
  Error damage;
  bool data_cut = false;  // the damage cut the data of files.back()
  // Bytes were passed over after the last file block: a member may have
  // begun in them and gone on into the next volume.
  bool tail_gap = false;
  // Damage the scan read past: a header that failed its check, and the
  // bytes passed over to the next header that passed (each wraps
  // archive::ErrCorrupt). `files` holds what lay on either side.
  std::vector<Error> read_past;
};

// Where the signature starts: 0, or within the first MiB (a self-extracting
// program in front); -1 when none is found.
struct Signature {
  int64_t offset = -1;
  int generation = 0;
};
Result<Signature> FindSignature(VolumeFile& f);

// Reads the blocks after the signature up to the end block or the end of the
// file. Damage ends the scan with the blocks before it and the damage noted
// in the result; other failures are errors. Encrypted headers are
// decrypted with the password; without one they give ErrArchiveEncrypted,
// and so does a first header that does not decrypt to a valid one (a wrong
// password); a RAR 5 check value that does not match gives ErrBadPassword.
Result<VolumeScan> ScanRar4(VolumeFile& f, int64_t start, const Secret& password);
Result<VolumeScan> ScanRar5(VolumeFile& f, int64_t start, const Secret& password);

// The result of a scan that `err` ended: the blocks before it with the damage
// noted when err is damage (wraps archive::ErrCorrupt), else err itself.
Result<VolumeScan> KeepBeforeDamage(VolumeScan vs, Error err);

// The mode word of a member (archive/entry.h) from its host and attributes.
uint32_t ModeWord(const MemberHeader& h);

// The unpacking of the compact Unicode name encoding of RAR 1.5-4 headers:
// `ascii` is the part before the zero byte, `enc` the part after it.
std::string DecodeRar4Unicode(std::string_view ascii, std::string_view enc);

}  // namespace qv::archive::rar
