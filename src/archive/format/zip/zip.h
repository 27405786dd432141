// The ZIP format: reading ZIP and ZIP64 archives, also split sets and
// archives behind a prefix (self-extracting programs), with members stored
// or compressed by any registered codec, encrypted with ZipCrypto or WinZip
// AES; writing ZIP and ZIP64 archives with stored and deflated members
// (writer.h).
//
// `Register` adds the format "zip" to the global registry at start-up
// (after the codecs, which members are decoded and encoded with).
// `NewReader` opens an archive directly; on success the reader owns the
// input, on failure the input stays the caller's.
//
// Thread safety: a reader's Entries and Format may be called from any
// thread; Open from several at once (FormatInfo::ConcurrentOpen). Each
// member stream belongs to the one caller that opened it.
#pragma once

#include "archive/input.h"
#include "archive/options.h"
#include "archive/format/zip/writer.h"
#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/result.h"

namespace qv::archive::zip {

// "zip: 메모리가 부족하다": what a hook reports instead of letting an
// allocation failure leave the module.
extern const Error ErrNoMemory;
// "zip: 내부 오류": wrapped around the text of any other exception a hook
// catches.
extern const Error ErrInternal;

// "zip: LZMA 속성 구간이 규격과 다르다": an LZMA member whose header is not
// the 4-byte version and size followed by 5 property bytes.
extern const Error ErrLZMAProps;

Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o);

// The registration record of the format.
archive::Format FormatRecord();

// Registers FormatRecord() with the global registry.
void Register();

}  // namespace qv::archive::zip
