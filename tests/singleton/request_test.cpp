/*
 * Tests the request wire format and batching. Encode writes keys in a fixed order and drops empty
 * optional fields. Decode reverses it and rejects bad input with one message, picked by a fixed
 * order of checks. Merge joins compress requests and drops paths that differ only in case. Two
 * tests use outside references and skip when these are missing: python3 reads the encoded bytes as
 * an independent JSON reader, and the system's Unicode character table checks utf::ToLower.
 */
#include "singleton/request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/utf.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::singleton {
namespace {

// Sets only the fields these tests vary. An empty dest is left out by Encode, so the default keeps
// it off the wire.
Request Req(std::string_view kind, std::vector<std::string> paths, bool here = false, std::string dest = "") {
  Request r;
  r.Kind = std::string(kind);
  r.Here = here;
  r.Dest = std::move(dest);
  r.Paths = std::move(paths);
  return r;
}

TEST(Request, EncodeOrdersKeysAndLeavesOutEmptyOnes) {
  // here is written only when true and dest only when non-empty. The single backslash in each path
  // comes out as two in the JSON text.
  EXPECT_EQ(Encode(Req(kKindExtract, {"C:\\a.zip"}, true)),
            R"({"v":1,"kind":"extract","here":true,"paths":["C:\\a.zip"]})");
  EXPECT_EQ(Encode(Req(kKindExtract, {"a.zip"}, false, "D:\\out")),
            R"({"v":1,"kind":"extract","dest":"D:\\out","paths":["a.zip"]})");
  // An empty path list is still written, as [], unlike the empty optional fields.
  EXPECT_EQ(Encode(Req(kKindCompress, {})), R"({"v":1,"kind":"compress","paths":[]})");
}

TEST(Request, RoundTripsThroughDecode) {
  // The cases cover Korean text and characters JSON must escape, a quote and a control byte among
  // them. Each must survive Encode then Decode unchanged.
  const Request cases[] = {
      Req(kKindExtract, {"a.zip"}, true),
      Req(kKindExtract, {"한글 폴더\\압축.zip", "b.7z"}, false, "E:\\받은 파일"),
      Req(kKindCompress, {"x", "<y>&z", "\"q\"", "\x1b[31m"}),
  };
  for (const Request& want : cases) {
    Result<Request> got = Decode(Encode(want));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got.value(), want) << Encode(want);
  }
}

TEST(Request, PythonReadsWhatWeWrite) {
  if (!testutil::FindTool("python3")) GTEST_SKIP() << "python3 not available";
  testutil::TempDir dir;
  const std::string path = (dir.path() / "req.json").string();
  std::ofstream(path, std::ios::binary) << Encode(Req(kKindExtract, {"가.zip", "b<c>.zip"}, false, "D:\\x"));
  // object_pairs_hook=list keeps the keys in file order, so the printed repr checks the key order
  // as well as the values.
  const testutil::RunResult r = testutil::Shell(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\"), object_pairs_hook=list); "
      "print(repr(d))' " + path);
  ASSERT_EQ(r.exit, 0) << r.out;
  // 'D:\\\\x' is Python's repr of one backslash. The Korean name printing as itself shows it
  // decoded to the same text.
  EXPECT_EQ(r.out, "[('v', 1), ('kind', 'extract'), ('dest', 'D:\\\\x'), ('paths', ['가.zip', 'b<c>.zip'])]\n");
}

// A missing v reads as 0 and a missing kind as empty, so both fail the version or kind check
// instead of a separate missing-key check. Version is checked before kind, and kind before paths.
// A v that is a string or too large is reported as not a version number.
TEST(Request, DecodeChecksInOrder) {
  struct Case {
    const char* in;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"v":1,"kind":"extract","paths":["a"]})", ""},
      {R"({"v":1,"kind":"compress","paths":["a"],"future":{"x":[1]}})", ""},  // unknown keys ignored
      {R"({"paths":["a"],"kind":"extract","v":1})", ""},                      // any key order
      {R"({"v":2,"kind":"extract","paths":["a"]})", "요청 형식이 2 인데 이 판은 1 만 읽는다"},
      {R"({"kind":"extract","paths":["a"]})", "요청 형식이 0 인데 이 판은 1 만 읽는다"},
      {R"({"v":1,"kind":"Extract","paths":["a"]})", "모르는 요청 종류다: \"Extract\""},
      {R"({"v":1,"paths":["a"]})", "모르는 요청 종류다: \"\""},
      {R"({"v":1,"kind":"extract","paths":[]})", "경로가 하나도 없는 요청이다"},
      {R"({"v":1,"kind":"extract"})", "경로가 하나도 없는 요청이다"},
      {R"({"v":2,"kind":"bogus"})", "요청 형식이 2 인데 이 판은 1 만 읽는다"},  // version is checked first
      {R"({"v":"1","kind":"extract","paths":["a"]})", "요청의 \"v\" 값이 올바른 형식 번호가 아니다"},
      {R"({"v":18446744073709551615,"kind":"extract","paths":["a"]})", "요청의 \"v\" 값이 올바른 형식 번호가 아니다"},
      {R"({"v":1,"kind":7,"paths":["a"]})", "요청의 \"kind\" 값의 형식이 맞지 않다"},
      {R"({"v":1,"kind":"extract","here":"yes","paths":["a"]})", "요청의 \"here\" 값의 형식이 맞지 않다"},
      {R"({"v":1,"kind":"extract","paths":"a"})", "요청의 \"paths\" 값의 형식이 맞지 않다"},
      {R"({"v":1,"kind":"extract","paths":[1]})", "요청의 \"paths\" 값의 형식이 맞지 않다"},
      {R"([1,2])", "요청이 JSON 객체가 아니다"},
      {R"({"v":1,)", "요청이 올바른 JSON 이 아니다"},
      {"", "요청이 올바른 JSON 이 아니다"},
  };
  for (const Case& c : cases) {
    Result<Request> r = Decode(c.in);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.error) << c.in;
    }
  }
}

TEST(Merge, JoinsCompressRequestsAndDedupesWithoutCase) {
  const std::vector<Request> got =
      Merge({Req(kKindCompress, {"b", "A"}), Req(kKindExtract, {"x.zip", "X.ZIP"}), Req(kKindCompress, {"a", "c"})});
  // Paths from every compress request are joined in the first one's place and ordered without
  // regard to case (A, b, c). The first spelling met is kept, so "A" wins over the later "a". The
  // extract request keeps its place and loses only its duplicate X.ZIP.
  const std::vector<Request> want = {Req(kKindCompress, {"A", "b", "c"}), Req(kKindExtract, {"x.zip"})};
  EXPECT_EQ(got, want);

  // The two extract requests stay apart. The compress requests join where the first one, q's,
  // stood, so four requests become three.
  const std::vector<Request> four = Merge({Req(kKindExtract, {"1.zip"}, true), Req(kKindCompress, {"q"}),
                                           Req(kKindExtract, {"2.zip"}, false, "D"), Req(kKindCompress, {"p"})});
  const std::vector<Request> three = {Req(kKindExtract, {"1.zip"}, true), Req(kKindCompress, {"p", "q"}),
                                      Req(kKindExtract, {"2.zip"}, false, "D")};
  EXPECT_EQ(four, three);
  EXPECT_TRUE(Merge({}).empty());
}

TEST(Merge, LowerCaseIsUnicodes) {
  // Each pair differs only in case; the first met stays.
  const std::vector<Request> got = Merge({Req(kKindCompress, {"\xC4\xB0stanbul", "istanbul", "\xCE\x9F\xCE\xA3",
                                                              "\xCE\xBF\xCF\x83", "\xEF\xBC\xA1", "\xEF\xBD\x81",
                                                              "한글", "한글"})});
  // The eight paths are four pairs, so a single request of four paths remains.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Paths,
            (std::vector<std::string>{"\xC4\xB0stanbul", "\xCE\x9F\xCE\xA3", "한글", "\xEF\xBC\xA1"}));
}

// Every simple lower-case pair of Unicode's own table maps as the table says.
TEST(Merge, LowerCaseFollowsUnicodeData) {
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  if (!in) GTEST_SKIP() << "unicode-data not installed";
  std::string line;
  int pairs = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ';');) f.push_back(x);
    // Field 13 is the simple lowercase mapping. Lines with fewer fields or no mapping are skipped.
    if (f.size() < 14 || f[13].empty()) continue;
    std::string upper, lower;
    // Code points are hex in the file, so they are parsed in base 16 and encoded as UTF-8 before
    // lowering.
    utf::AppendRune(upper, static_cast<char32_t>(std::stoul(f[0], nullptr, 16)));
    utf::AppendRune(lower, static_cast<char32_t>(std::stoul(f[13], nullptr, 16)));
    EXPECT_EQ(utf::ToLower(upper), lower) << f[0];
    ++pairs;
  }
  // Requiring more than 1000 pairs keeps a truncated or differently laid out file from passing
  // with almost nothing checked.
  EXPECT_GT(pairs, 1000);
}

}  // namespace
}  // namespace qv::singleton
