#include "internal.hpp"
namespace tintwerk::codecs::detail {
#define TW_STUB_DEC(n) Expected<DecodedImage> n(Bytes, const DecodeLimits&) { return unexpected(std::string(kErrNoDecoder)); }
#define TW_STUB_ENC(n) Expected<EncodedImage> n(const FlatImage&, const EncodeOptions&) { return unexpected(std::string(kErrNoEncoder)); }
TW_STUB_DEC(decodeGif) TW_STUB_DEC(decodeWebp) TW_STUB_DEC(decodeTiff)
TW_STUB_DEC(decodeExr) TW_STUB_DEC(decodeHeif)
TW_STUB_ENC(encodeGif) TW_STUB_ENC(encodeWebp) TW_STUB_ENC(encodeTiff)
TW_STUB_ENC(encodeExr) TW_STUB_ENC(encodeJxl)
}
