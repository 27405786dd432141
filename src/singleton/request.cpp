/*
 * Converts requests to and from JSON and merges the leader's collected batch. Encode writes a
 * Request through JSONObject. Decode runs Parse, which checks each member's JSON type, then checks
 * version, kind and paths. Merge folds all compress requests into one.
 */
#include "singleton/request.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/error.h"
#include "base/exception.h"
#include "base/json.h"
#include "base/utf.h"

namespace qv::singleton {

std::string Encode(const Request& req) {
  JSONObject o;
  // The version is written as stored, even when it is not kRequestVersion.
  o.Int("v", req.Version).Str("kind", req.Kind);
  if (req.Here) o.Bool("here", true);
  o.StrIfSet("dest", req.Dest).StrList("paths", req.Paths);
  return o.Text();
}

namespace {

using Json = nlohmann::json;

// Reads an optional member of the expected JSON type; null counts as absent.
template <class T, class Check>
Error ReadMember(const Json& obj, const char* key, Check is_type, T& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // is_type is a member test of Json such as is_string; out is left unchanged when the key is
  // absent or null.
  if (!((*it).*is_type)()) return Errorf("요청의 %q 값의 형식이 맞지 않다", key);
  out = it->template get<T>();
  return {};
}

Result<Request> Parse(std::string_view bytes) {
  // Parsing without exceptions: a malformed text comes back as a discarded value.
  const Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Errorf("요청이 올바른 JSON 이 아니다");
  if (!doc.is_object()) return Errorf("요청이 JSON 객체가 아니다");
  Request req;
  // Zero, not the current version, so a request without "v" fails Decode's version check.
  req.Version = 0;
  if (const auto it = doc.find("v"); it != doc.end() && !it->is_null()) {
    // Large unsigned numbers are integers too; read them apart so none wraps.
    const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= INT32_MAX
                                               : it->is_number_integer() && it->get<int64_t>() >= INT32_MIN &&
                                                     it->get<int64_t>() <= INT32_MAX;
    if (!fits) return Errorf("요청의 \"v\" 값이 올바른 형식 번호가 아니다");
    req.Version = it->get<int>();
  }
  if (Error err = ReadMember(doc, "kind", &Json::is_string, req.Kind)) return err;
  if (Error err = ReadMember(doc, "here", &Json::is_boolean, req.Here)) return err;
  if (Error err = ReadMember(doc, "dest", &Json::is_string, req.Dest)) return err;
  if (const auto it = doc.find("paths"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return Errorf("요청의 \"paths\" 값의 형식이 맞지 않다");
    for (const Json& p : *it) {
      // A single non-string element rejects the whole request; an empty array leaves Paths empty,
      // which Decode rejects.
      if (!p.is_string()) return Errorf("요청의 \"paths\" 값의 형식이 맞지 않다");
      req.Paths.push_back(p.get<std::string>());
    }
  }
  return req;
}

// Keeps the first of the paths whose lower-case forms are equal.
void Dedupe(std::vector<std::string>& paths) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (std::string& p : paths) {
    // The lower-case form is the key, so "A.zip" and "a.ZIP" count as one and the first seen is
    // kept.
    if (seen.insert(utf::ToLower(p)).second) kept.push_back(std::move(p));
  }
  paths = std::move(kept);
}

}  // namespace

const Error ErrNoMemory = NewError("singleton: 메모리가 모자라다");
const Error ErrInternal = NewError("singleton: 내부 오류");

Result<Request> Decode(std::string_view bytes) {
  // Parse runs inside CatchToError with ErrNoMemory and ErrInternal, so an exception thrown while
  // parsing comes back as an error.
  Result<Request> parsed = CatchToError(ErrNoMemory, ErrInternal, [&] { return Parse(bytes); });
  if (!parsed.ok()) return parsed.error();
  Request req = std::move(parsed).value();
  if (req.Version != kRequestVersion) {
    return Errorf("요청 형식이 %d 인데 이 판은 %d 만 읽는다", req.Version, kRequestVersion);
  }
  if (req.Kind != kKindExtract && req.Kind != kKindCompress) return Errorf("모르는 요청 종류다: %q", req.Kind);
  if (req.Paths.empty()) return Errorf("경로가 하나도 없는 요청이다");
  return req;
}

std::vector<Request> Merge(const std::vector<Request>& reqs) {
  std::vector<Request> out;
  out.reserve(reqs.size());
  // SIZE_MAX marks that no compress request has been seen yet.
  size_t merged = SIZE_MAX;  // index of the compress request in out
  for (const Request& r : reqs) {
    if (r.Kind == kKindCompress) {
      if (merged == SIZE_MAX) {
        merged = out.size();
        // The merged request is built fresh: it takes only the kind and the paths, so Here and
        // Dest of the compress requests are dropped.
        Request m;
        m.Kind = std::string(kKindCompress);
        out.push_back(std::move(m));
      }
      auto& paths = out[merged].Paths;
      paths.insert(paths.end(), r.Paths.begin(), r.Paths.end());
      continue;
    }
    out.push_back(r);
    // Other requests are copied whole; only their paths are deduplicated.
    Dedupe(out.back().Paths);
  }
  if (merged != SIZE_MAX) {
    auto& paths = out[merged].Paths;
    Dedupe(paths);
    std::vector<std::pair<std::string, std::string>> keyed;  // (lower-case form, path)
    keyed.reserve(paths.size());
    for (std::string& p : paths) keyed.emplace_back(utf::ToLower(p), std::move(p));
    // After Dedupe the lower-case keys are unique, so ["b.txt","A.txt","a.TXT"] becomes
    // ["b.txt","A.txt"] and then sorts to ["A.txt","b.txt"] by byte order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
  }
  return out;
}

}  // namespace qv::singleton
