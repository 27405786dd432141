// The ZIP writer: a ZIP or ZIP64 archive on a plain sequential byte sink,
// members stored or deflated. Workers compress members in parallel, each
// into a buffer of its own (member_buffer.h); one collector writes them to
// the sink strictly in the order they were added, so the archive is the same
// byte for byte whatever the number of threads.
//
// Ownership: the caller owns the sink, which must outlive the writer; Close
// completes the archive but never closes or commits the sink. A writer
// destroyed without Close stops its threads and deletes its spill files
// without completing the archive.
//
// Threads: Add and Close belong to one caller thread. OnError, OnAdded and
// the SourceOpeners are called from the writer's own threads (never from
// Add's caller): OnError one call at a time, OnAdded only from the
// collector, in output order. Size belongs to the caller thread, after Close.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/options.h"
#include "archive/reader.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

class Writer final : public archive::Writer, public archive::KeepingWriter {
 public:
  struct Impl;
  explicit Writer(std::unique_ptr<Impl> impl);
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues one entry and returns before it is compressed; blocks while the
  // queues are full. A bad path, a file without a source or a stored name
  // too long for ZIP is refused here (an ErrEntry with the step "add");
  // failures of the data go to OnError later.
  Error Add(const Context& ctx, const Entry& entry, SourceOpener open) override;
  // Writes the bytes before the old archive's first member (a
  // self-extractor's program) and takes its comment and its members' stored
  // records. Only before the first Add.
  Error KeepFrom(const Context& ctx, archive::Reader& old) override;
  // Add with the member's stored name bytes, attributes, times, extra fields
  // and comment as the old archive has them, and its compressed bytes,
  // method, flags, CRC-32 and sizes copied as they are: nothing is decoded or
  // compressed, whatever the method or the encryption. Only the local header
  // is made again (its ZIP64 field for the new offset, and the sizes in place
  // of a data descriptor but for ZipCrypto, whose check byte needs the
  // descriptor's flag).
  Error AddKept(const Context& ctx, const Entry& entry) override;
  // Add, with the member `old` listed copied in its place when the input
  // fails under skip: nothing of a failed input reaches the sink, as every
  // member is compressed before the collector writes it.
  Error AddReplacing(const Context& ctx, const Entry& entry, SourceOpener open, const Entry& old) override;
  // Waits for every queued entry, then writes the central directory and the
  // end records. Cancellation, or any failure that stopped the writer, is
  // returned instead and no central directory is written. Later calls return
  // the first call's result; every spill file is gone when it returns.
  Error Close() override;
  // Bytes handed to the sink; call it after Close (until then some may
  // still wait in the output buffer, which a failed run never writes).
  int64_t Size() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Checks the options (no sink, volumes and passwords are refused; the codec
// must be store or deflate, the name encoding a known one), sizes the
// workers by the memory budget and starts them.
Result<std::unique_ptr<Writer>> NewWriter(const Context& ctx, io::Writer* out, WriteOptions o);

}  // namespace qv::archive::zip
