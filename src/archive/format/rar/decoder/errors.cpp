/*
 * Defines the RAR decoder's fixed errors, each built once with NewError and a set message; other
 * code returns these or wraps them (for example through %w in Errorf) to report encryption,
 * signature, method, checksum and size problems.
 */
#include "archive/format/rar/decoder/decoder.h"

namespace qv::archive::rar {

const Error ErrArchiveEncrypted = NewError("rar: 헤더가 암호화되어 있다");
const Error ErrMemberEncrypted = NewError("rar: 항목이 암호화되어 있다");
const Error ErrBadPassword = NewError("rar: 암호 검증값이 맞지 않는다");
const Error ErrNoSignature = NewError("rar: RAR 시그니처가 없다");
const Error ErrDictionaryTooLarge = NewError("rar: 사전이 상한보다 크다");
const Error ErrUnsupportedMethod = NewError("rar: 지원하지 않는 압축 방식");
const Error ErrUnknownMethod = NewError("rar: 알 수 없는 압축 방식");
const Error ErrChecksum = NewError("rar: 검사값이 맞지 않는다");
const Error ErrShortData = NewError("rar: 데이터가 기록된 크기보다 짧다");

}  // namespace qv::archive::rar
