#include "archive/detect.h"

#include <algorithm>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/inputs.h"
#include "archive/volume_set.h"
#include "base/utf.h"

namespace qv::archive {

namespace {

bool hasTailMagic(const Format& f) {
  return std::any_of(f.Magics.begin(), f.Magics.end(), [](const Magic& m) { return m.Offset < 0; });
}

// The lower-cased text after the last "." of the name's last element; empty
// when there is none. It only decides whether extensions count at all:
// matching itself is Format::MatchesExtension, so "tar.gz" counts too.
std::string ExtensionOf(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') {
      return utf::AsciiLower(name.substr(i));
    }
  }
  return {};
}

// Each format keeps one candidate of its own with its best score; an equal
// score keeps the reason found first.
void Record(std::vector<Candidate>& found, const Format& f, int confidence, std::string reason) {
  for (Candidate& c : found) {
    if (c.Format.Name == f.Name) {
      if (confidence > c.Confidence) {
        c.Confidence = confidence;
        c.Reason = std::move(reason);
      }
      return;
    }
  }
  found.push_back(Candidate{f, confidence, std::move(reason), 0});
}

// zstd's skippable frames (the LZ4 frame format shares them): a magic from
// 0x184D2A50 to 0x184D2A5F, a 4-byte length, then that many bytes.
constexpr uint32_t kSkippableMagic = 0x184D2A50;
constexpr uint32_t kSkippableMask = 0xFFFFFFF0;
constexpr size_t kSkippableHeader = 8;

// Where the first frame after the skippable frames that open the head
// begins; 0 when the head opens with none, or when they run past it.
size_t AfterSkippableFrames(std::string_view head) {
  size_t at = 0;
  while (head.size() - at >= kSkippableHeader && (LE32(head.data() + at) & kSkippableMask) == kSkippableMagic) {
    const uint64_t length = LE32(head.data() + at + 4);
    if (length > head.size() - at - kSkippableHeader) return 0;
    at += kSkippableHeader + static_cast<size_t>(length);
  }
  return at;
}

}  // namespace

std::string headSnippet(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const size_t n = std::min<size_t>(bytes.size(), 16);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::vector<Candidate> scanSFX(Input& in, const std::vector<Format>& formats) {
  std::vector<Candidate> found;
  Result<std::string> head = peek(in, 2);
  if (!head.ok() || head->size() < 2 || head->compare(0, 2, "MZ") != 0) return found;
  auto* ra = dynamic_cast<io::ReaderAt*>(&in);
  const int64_t size = in.Size();
  if (ra == nullptr || size <= 0) return found;

  const size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), kSFXScanLimit));
  std::string image(want, '\0');
  const io::IoResult got = ra->ReadAt({reinterpret_cast<std::byte*>(image.data()), want}, 0);
  if (got.n == 0 && got.err && got.err != io::ErrEOF) return found;
  image.resize(got.n);

  for (const Format& f : formats) {
    if (!f.OpenReader || hasTailMagic(f)) continue;
    for (const Magic& m : f.Magics) {
      if (m.Offset != 0 || m.Mask || m.Bytes.size() < 6) continue;
      // Byte 0 is the executable's own "MZ"; hits may overlap.
      size_t from = 1;
      for (int hits = 0; hits < 4; ++hits) {
        const size_t at = image.find(m.Bytes, from);
        if (at == std::string::npos) break;
        found.push_back(Candidate{f, kConfidenceEmbedded,
                                  Sprintf("실행 파일 안 오프셋 %d 에서 %s 시그니처 발견 (SFX)", at, f.Name),
                                  static_cast<int64_t>(at)});
        from = at + 1;
      }
    }
  }
  return found;
}

Result<std::vector<Candidate>> Detect(Input& in) { return Detect(in, GlobalRegistry()); }

Result<std::vector<Candidate>> Detect(Input& in, const Registry& registry) {
  Result<std::string> head = peek(in, kDetectHead);
  if (!head.ok()) return Errorf("archive: 앞부분을 읽을 수 없음: %w", head.error());
  if (head->empty()) return Errorf("%w: 빈 파일", ErrUnknownFormat);

  const std::string name = in.Name();
  const std::string ext = ExtensionOf(name);
  const std::vector<Format> formats = registry.AllFormats();

  const size_t skipped = AfterSkippableFrames(*head);
  std::vector<Candidate> found;
  for (const Format& f : formats) {
    if (!f.OpenReader) continue;
    const bool ext_match = !ext.empty() && f.MatchesExtension(name);
    for (const Magic& m : f.Magics) {
      int confidence = 0;
      std::string reason;
      if (m.Offset == 0 && m.AfterSkippableFrames && skipped > 0) {
        if (!m.Match(std::string_view(*head).substr(skipped))) continue;
        confidence = kConfidenceSignature;
        reason = Sprintf("건너뛰는 프레임 뒤 오프셋 %d 에서 %s 시그니처 일치", skipped, f.Name);
      } else if (m.Offset < 0) {
        // The tail signature's mask is not used: it is searched for, not
        // compared at one place.
        Result<std::string> tail = peekTail(in, kTailWindow);
        if (!tail.ok() || tail->rfind(m.Bytes) == std::string::npos) continue;
        confidence = kConfidenceTailSignature;
        reason = Sprintf("꼬리에서 %s 시그니처 발견", f.Name);
      } else {
        Result<std::string> at = peekAt(in, m.Offset, m.Bytes.size());
        if (!at.ok() || !m.Match(*at)) continue;
        confidence = kConfidenceSignature;
        reason = Sprintf("오프셋 %d 에서 %s 시그니처 일치", m.Offset, f.Name);
      }
      if (ext_match) {
        confidence = kConfidenceSignatureAndExtension;
        reason += " (확장자 일치)";
      }
      Record(found, f, confidence, std::move(reason));
    }
  }

  // Embedded archives stand beside the format's own candidate: one format
  // may appear both ways.
  std::vector<Candidate> embedded = scanSFX(in, formats);
  found.insert(found.end(), std::make_move_iterator(embedded.begin()), std::make_move_iterator(embedded.end()));

  if (found.empty() && !ext.empty()) {
    for (const Format& f : formats) {
      if (f.OpenReader && f.MatchesExtension(name)) {
        Record(found, f, kConfidenceExtension, Sprintf("확장자 .%s 로 추정 (시그니처 미확인)", ext));
      }
    }
  }

  if (found.empty()) return MakeError<ErrUndetected>(name, headSnippet(*head));
  std::stable_sort(found.begin(), found.end(),
                   [](const Candidate& a, const Candidate& b) { return a.Confidence > b.Confidence; });
  return found;
}

Result<ReaderPtr> Open(const Context& ctx, InputPtr in, ReadOptions options) {
  return Open(ctx, std::move(in), std::move(options), GlobalRegistry());
}

Result<ReaderPtr> Open(const Context& ctx, InputPtr in, ReadOptions options, const Registry& registry) {
  Result<std::vector<Candidate>> candidates = Detect(*in, registry);
  if (!candidates.ok()) return candidates.error();

  const std::shared_ptr<SeekableInput> seekable = std::dynamic_pointer_cast<SeekableInput>(in);
  Error first_failure;
  for (const Candidate& c : *candidates) {
    if (c.Format.NeedsSeek && !seekable) {
      if (!first_failure) first_failure = Errorf("%w: %s", ErrNeedsSeek, c.Format.Name);
      continue;
    }
    if (seekable) {
      Result<int64_t> rewound = seekable->Seek(0, io::Whence::kStart);
      if (!rewound.ok()) return rewound.error();
    }
    InputPtr source = in;
    if (c.Offset > 0) {
      if (!seekable) continue;  // a window needs positional reads
      source = newOffsetInput(seekable, c.Offset);
    }
    Result<ReaderPtr> reader = c.Format.OpenReader(ctx, source, options);
    if (reader.ok()) return reader;
    // The caller asks for a password and tries again: later candidates
    // would only hide why this one failed.
    if (Is(reader.error(), ErrPasswordRequired) || Is(reader.error(), ErrWrongPassword)) return reader.error();
    if (!first_failure) first_failure = Errorf("%s: %w", c.Format.Name, reader.error());
    // A window made here is dropped, not closed: closing it would close `in`.
  }
  if (first_failure) return first_failure;
  return ErrUnknownFormat;
}

Result<ReaderPtr> OpenPath(const Context& ctx, std::string_view path, ReadOptions options) {
  return OpenPath(ctx, path, std::move(options), GlobalRegistry());
}

Result<ReaderPtr> OpenPath(const Context& ctx, std::string_view path, ReadOptions options, const Registry& registry,
                           vfs::FileSystem& fs) {
  Result<SeekableInputPtr> source = openPathInput(path, fs);
  if (!source.ok()) return source.error();
  Result<ReaderPtr> reader = Open(ctx, *source, std::move(options), registry);
  if (!reader.ok()) {
    (*source)->Close();
    return reader.error();
  }
  return reader;
}

}  // namespace qv::archive
